#include "com/Registration.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "com/Guid.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

// A registration file is small; anything larger is not one of ours.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;
constexpr char kHeader[] = "# CLSID\tlibrary\tdescription\n";

std::atomic<bool> g_perUser{false};

struct Line {
    GUID clsid;
    std::string text;  // the whole line, kept as read
};

fs::path UserDataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;  // relative values are ignored, as the XDG rules say
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local/share";
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir) / ".local/share";
    return {};
}

// Reads the class lines of a file; malformed lines are dropped.
std::vector<Line> ReadLines(const fs::path& file) {
    std::vector<Line> lines;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFileBytes || ec) return lines;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        size_t tab = text.find('\t');
        GUID clsid{};
        if (tab == std::string::npos || !bpcom::GuidFromString(std::string_view(text).substr(0, tab), &clsid)) continue;
        lines.push_back({clsid, text});
    }
    return lines;
}

std::string LibraryOf(const Line& line) {
    size_t first = line.text.find('\t');
    size_t second = line.text.find('\t', first + 1);
    return line.text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

class FileLock {
public:
    explicit FileLock(const fs::path& lockFile) {
        m_fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Rewrites the file with `lines` in one rename.
HRESULT WriteLines(const fs::path& file, const std::vector<Line>& lines, mode_t mode) {
    fs::path temp = file;
    temp += ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return E_ACCESSDENIED;
    std::string content = kHeader;
    for (const Line& line : lines) content += line.text + "\n";
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return E_FAIL;
    }
    return S_OK;
}

// Applies `change` to the lines of `file` under the lock.
template <typename Change>
HRESULT UpdateFile(const fs::path& file, Change change) {
    if (file.empty()) return E_FAIL;
    std::error_code ec;
    bool user = file.parent_path() == bpcom::RegistrationFile(bpcom::RegistrationScope::User, {}).parent_path();
    fs::create_directories(file.parent_path(), ec);
    if (ec) return E_ACCESSDENIED;
    if (user) fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
    fs::path lockPath = file;
    lockPath += ".lock";
    FileLock lock(lockPath);
    if (!lock.Held()) return E_ACCESSDENIED;
    std::vector<Line> lines = ReadLines(file);
    change(lines);
    return WriteLines(file, lines, user ? 0600 : 0644);
}

}  // namespace

namespace bpcom {

fs::path RegistrationFile(RegistrationScope scope, const fs::path& module) {
    if (scope == RegistrationScope::User) {
        fs::path data = UserDataHome();
        return data.empty() ? fs::path() : data / "Corvath/BrevantPlayer/registry";
    }
    return (module.parent_path().parent_path() / "lib/BrevantPlayer/registry").lexically_normal();
}

fs::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    fs::path path = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname) : path;
}

fs::path ProgramPath() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

HRESULT RegisterClassInFile(const fs::path& file, REFCLSID clsid, const fs::path& library, const std::wstring& description) {
    const std::string libraryText = library.string();
    const std::string descriptionText = WideToUtf8(description);
    if (!library.is_absolute()) return E_INVALIDARG;
    for (const std::string* field : {&libraryText, &descriptionText}) {
        if (field->find_first_of("\t\r\n") != std::string::npos) return E_INVALIDARG;
    }
    Line entry{clsid, GuidToString(clsid) + "\t" + libraryText + "\t" + descriptionText};
    return UpdateFile(file, [&](std::vector<Line>& lines) {
        std::erase_if(lines, [&](const Line& line) { return line.clsid == clsid; });
        lines.push_back(entry);
    });
}

HRESULT UnregisterClassInFile(const fs::path& file, REFCLSID clsid) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return S_OK;
    return UpdateFile(file, [&](std::vector<Line>& lines) {
        std::erase_if(lines, [&](const Line& line) { return line.clsid == clsid; });
    });
}

HRESULT FindClassInFile(const fs::path& file, REFCLSID clsid, fs::path* library) {
    if (!library) return E_POINTER;
    for (const Line& line : ReadLines(file)) {
        if (line.clsid != clsid) continue;
        fs::path path = LibraryOf(line);
        if (!path.is_absolute()) continue;  // never resolved against the working folder
        *library = path;
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT LookUpClass(REFCLSID clsid, fs::path* library) {
    fs::path user = RegistrationFile(RegistrationScope::User, {});
    if (!user.empty() && SUCCEEDED(FindClassInFile(user, clsid, library))) return S_OK;
    return FindClassInFile(RegistrationFile(RegistrationScope::Machine, ProgramPath()), clsid, library);
}

void SetPerUserRegistration(bool perUser) { g_perUser = perUser; }
bool PerUserRegistration() { return g_perUser; }

HRESULT RegisterServer(REFCLSID clsid, const std::wstring& description, const void* addressInModule) {
    fs::path module = ModulePathOf(addressInModule);
    if (module.empty()) return SELFREG_E_CLASS;
    RegistrationScope scope = g_perUser ? RegistrationScope::User : RegistrationScope::Machine;
    HRESULT hr = RegisterClassInFile(RegistrationFile(scope, module), clsid, module, description);
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

HRESULT UnregisterServer(REFCLSID clsid, const void* addressInModule) {
    fs::path module = ModulePathOf(addressInModule);
    if (module.empty()) return SELFREG_E_CLASS;
    RegistrationScope scope = g_perUser ? RegistrationScope::User : RegistrationScope::Machine;
    HRESULT hr = UnregisterClassInFile(RegistrationFile(scope, module), clsid);
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

}  // namespace bpcom
