#include "win32/KnownFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/Errors.h"
#include "win32/InstalledLocation.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

#include "Unsupported.h"

namespace {

constexpr char kVendorAndProduct[] = "/Corvath/BrevantPlayer";
// The account record's text when the system does not say how much it needs.
constexpr size_t kAccountRecordBytes = 16384;

// The user's home: HOME when it is an absolute path, else the account's own.
// Never a shared folder such as /tmp, where another user could have made the
// folders first (or links in their place) and read or swap the downloaded
// evidence: without a home, "" and no folder.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> text(suggested > 0 ? size_t(suggested) : kAccountRecordBytes);
    struct passwd account {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &account, text.data(), text.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// An XDG variable when it holds an absolute path, else home + fallback; ""
// when there is neither.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = Home();
    return home.empty() ? home : home + fallback;
}

// Creates every missing folder of `path`; the new ones get `mode`, existing
// ones keep theirs.
bool MakeFolders(const std::string& path, mode_t mode) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProductFolderPath(const char* variable, const char* fallback) {
    const std::string base = XdgFolder(variable, fallback);
    return base.empty() ? base : base + kVendorAndProduct;
}

std::wstring ProductFolder(const char* variable, const char* fallback) {
    const std::string folder = ProductFolderPath(variable, fallback);
    if (folder.empty()) return std::wstring();
    return MakeFolders(folder, 0700) ? Utf8ToWide(folder) : std::wstring();
}

std::string HomeSubfolder(const char* name) {
    const std::string home = Home();
    if (home.empty()) return home;
    const std::string folder = home + "/" + name;
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : home;
}

}  // namespace

std::wstring GetLocalAppDataFolder() { return Utf8ToWide(XdgFolder("XDG_DATA_HOME", "/.local/share")); }

std::wstring GetRecordingCacheFolder() {
    const std::wstring folder = ProductFolder("XDG_CACHE_HOME", "/.cache");
    // Downloaded evidence stays private to the user even in a folder that
    // existed before with wider rights.
    if (!folder.empty()) ::chmod(WideToUtf8(folder).c_str(), 0700);
    return folder;
}

std::wstring GetProgramDataFolder() {
    // An installed program never writes into its prefix's bin/ folder, which
    // an uninstall would leave holding the user's files.
    if (ProgramRunsFromInstalledLocation()) return GetRecordingCacheFolder();
    const std::wstring program = GetProgramFolder();
    if (!program.empty() && ::access(WideToUtf8(program).c_str(), W_OK | X_OK) == 0) return program;
    return GetRecordingCacheFolder();
}

std::wstring GetSettingsFolder() { return ProductFolder("XDG_CONFIG_HOME", "/.config"); }

std::wstring GetLogFolder() { return ProductFolder("XDG_STATE_HOME", "/.local/state"); }

std::wstring LogFolderPath() { return Utf8ToWide(ProductFolderPath("XDG_STATE_HOME", "/.local/state")); }

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
    if (pszPath == nullptr) return E_INVALIDARG;
    const bool create = csidl & CSIDL_FLAG_CREATE;
    std::string folder;
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_LOCAL_APPDATA: folder = XdgFolder("XDG_DATA_HOME", "/.local/share"); break;
    case CSIDL_APPDATA: folder = XdgFolder("XDG_CONFIG_HOME", "/.config"); break;
    case CSIDL_PERSONAL: folder = HomeSubfolder("Documents"); break;
    case CSIDL_MYPICTURES: folder = HomeSubfolder("Pictures"); break;
    default: win32::ReportUnsupported("SHGetFolderPathW", "this folder id"); return E_NOTIMPL;
    }
    if (folder.empty()) return E_FAIL;
    if (create && !MakeFolders(folder, 0700)) return E_FAIL;
    const std::wstring wide = Utf8ToWide(folder);
    if (wide.size() + 1 > MAX_PATH) return E_FAIL;
    wide.copy(pszPath, wide.size());
    pszPath[wide.size()] = L'\0';
    return S_OK;
}
