/*
 * Keeps text files that map class ids to library paths, one tab-separated line per class, for the
 * user or for the machine. Changes go through UpdateFile, which locks, reads, edits and replaces
 * the file in one rename. Lookups take no lock: the rename lets them see either the old file or
 * the new one. LookUpClass asks the user's file before the machine's, while RegisterServer and
 * UnregisterServer pick one by the per-user switch, which must be set before they are called.
 */
#include "com/Registration.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "com/Guid.h"
#include "win32/InstalledLocation.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

// A registration file is small; anything larger is not one of ours.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;
// Starts with #, so ParseRegistrationText skips it as a comment.
constexpr char kHeader[] = "# CLSID\tlibrary\tdescription\n";

std::atomic<bool> g_perUser{false};

fs::path UserDataHome() { return fs::path(WideToUtf8(GetLocalAppDataFolder())); }

std::vector<bpcom::RegisteredClass> ReadClasses(const fs::path& file) {
    std::error_code ec;
    // A missing or oversized file gives an empty list, just as an empty file does.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxFileBytes || ec) return {};
    std::ifstream in(file, std::ios::binary);
    // The buffer caps the read even if the file grows after the size check; gcount then gives the
    // length really read.
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return bpcom::ParseRegistrationText(text);
}

class FileLock {
public:
    explicit FileLock(const fs::path& lockFile) {
        // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
        m_fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // flock waits until another holder is done. If it fails, the descriptor is closed and
        // reset, so Held needs just one test.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock() {
        // Closing the descriptor also drops the lock.
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Rewrites the file with `classes` in one rename.
HRESULT WriteClasses(const fs::path& file, const std::vector<bpcom::RegisteredClass>& classes, mode_t mode) {
    fs::path temp = file;
    // The temporary file lies beside the target because rename replaces a file in one step only
    // within one file system. The process id keeps two processes from sharing a name.
    temp += ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return E_ACCESSDENIED;
    const std::string content = bpcom::FormatRegistrationText(classes);
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // `ok` stands last so that fsync and close still run after a failed write. Syncing before the
    // rename keeps a crash from leaving the final name on unwritten data.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return E_FAIL;
    }
    return S_OK;
}

// Applies `change` to the classes of `file` under the lock.
template <typename Change>
HRESULT UpdateFile(const fs::path& file, Change change) {
    if (file.empty()) return E_FAIL;
    std::error_code ec;
    // The user's file is recognised by its folder. That folder is limited to its owner and the
    // file is created with 0600; other files get 0644.
    bool user = file.parent_path() == bpcom::RegistrationFile(bpcom::RegistrationScope::User, {}).parent_path();
    fs::create_directories(file.parent_path(), ec);
    if (ec) return E_ACCESSDENIED;
    if (user) fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
    // The lock needs a file of its own: the rename replaces the registration file, and a lock on
    // the old one would not stop a process that opens the new one.
    fs::path lockPath = file;
    lockPath += ".lock";
    FileLock lock(lockPath);
    if (!lock.Held()) return E_ACCESSDENIED;
    // Read after the lock is taken, or two processes registering at once could each write back a
    // list without the other's class.
    std::vector<bpcom::RegisteredClass> classes = ReadClasses(file);
    change(classes);
    return WriteClasses(file, classes, user ? 0600 : 0644);
}

}  // namespace

namespace bpcom {

// Lines that are malformed are skipped one by one, so a bad entry does not hide the good ones.
std::vector<RegisteredClass> ParseRegistrationText(std::string_view text) {
    std::vector<RegisteredClass> classes;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; then the whole rest is consumed and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t first = line.find('\t');
        if (first == std::string_view::npos) continue;
        size_t second = line.find('\t', first + 1);
        RegisteredClass entry{};
        if (!GuidFromString(line.substr(0, first), &entry.clsid)) continue;
        // With a braced id, the first tab is at 38. If the path is /a/b.so, the second tab is at
        // 46, and 46 - 38 - 1 gives its 7 characters. Without a second tab the path runs to the
        // end of the line and the description stays empty.
        entry.library = std::string(line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                           : second - first - 1));
        if (second != std::string_view::npos) entry.description = std::string(line.substr(second + 1));
        // Never resolved against the working folder.
        if (entry.library.empty() || entry.library[0] != '/') continue;
        classes.push_back(std::move(entry));
    }
    return classes;
}

// Writes what ParseRegistrationText reads, without escaping. It relies on RegisterClassInFile to
// keep tabs and line breaks out of the fields.
std::string FormatRegistrationText(const std::vector<RegisteredClass>& classes) {
    std::string text = kHeader;
    for (const RegisteredClass& entry : classes)
        text += GuidToString(entry.clsid) + "\t" + entry.library + "\t" + entry.description + "\n";
    return text;
}

fs::path RegistrationFile(RegistrationScope scope, const fs::path& module) {
    if (scope == RegistrationScope::User) {
        fs::path data = UserDataHome();
        return data.empty() ? fs::path() : data / "Corvath/BrevantPlayer/registry";
    }
    // An installed library lies in the library folder itself; a program in a
    // bin/ folder and the libraries of a build tree find it beside theirs.
    const fs::path folder = module.parent_path().lexically_normal();
    const fs::path library(kInstalledLibraryFolder);
    // Compares the last two folder names. If kInstalledLibraryFolder were lib/app,
    // /usr/lib/app/a.so would match and use /usr/lib/app/registry, and a program at /usr/bin/app
    // would reach the same file through the line below.
    if (folder.filename() == library.filename() && folder.parent_path().filename() == library.parent_path())
        return folder / "registry";
    return (folder.parent_path() / library / "registry").lexically_normal();
}

fs::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    // Links are resolved, so the real location of the library is what gets registered. If that
    // fails, the loader's own name for it is used.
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
    // ParseRegistrationText drops entries whose path is not absolute, so one is refused here
    // before it is written.
    if (!library.is_absolute()) return E_INVALIDARG;
    for (const std::string* field : {&libraryText, &descriptionText}) {
        if (field->find_first_of("\t\r\n") != std::string::npos) return E_INVALIDARG;
    }
    return UpdateFile(file, [&](std::vector<RegisteredClass>& classes) {
        // The old entry goes first, so a class has one line and registering again replaces its
        // path and description.
        std::erase_if(classes, [&](const RegisteredClass& entry) { return entry.clsid == clsid; });
        classes.push_back({clsid, libraryText, descriptionText});
    });
}

HRESULT UnregisterClassInFile(const fs::path& file, REFCLSID clsid) {
    std::error_code ec;
    // Returns early so that removing from a file that does not exist creates no folder, lock or
    // empty file.
    if (!fs::exists(file, ec)) return S_OK;
    return UpdateFile(file, [&](std::vector<RegisteredClass>& classes) {
        std::erase_if(classes, [&](const RegisteredClass& entry) { return entry.clsid == clsid; });
    });
}

// The first matching line wins, and *library is left unchanged when there is none.
HRESULT FindClassInFile(const fs::path& file, REFCLSID clsid, fs::path* library) {
    if (!library) return E_POINTER;
    for (const RegisteredClass& entry : ReadClasses(file)) {
        if (entry.clsid != clsid) continue;
        *library = entry.library;
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT LookUpClass(REFCLSID clsid, fs::path* library) {
    fs::path user = RegistrationFile(RegistrationScope::User, {});
    // Any failure with the user's file, not just a missing class, falls through to the machine's
    // file.
    if (!user.empty() && SUCCEEDED(FindClassInFile(user, clsid, library))) return S_OK;
    // The machine's file is located from the running program, not from the library that asks.
    return FindClassInFile(RegistrationFile(RegistrationScope::Machine, ProgramPath()), clsid, library);
}

void SetPerUserRegistration(bool perUser) { g_perUser = perUser; }
bool PerUserRegistration() { return g_perUser; }

// `addressInModule` may be any address inside the library being registered; it is used to find
// that library's file on disk.
HRESULT RegisterServer(REFCLSID clsid, const std::wstring& description, const void* addressInModule) {
    fs::path module = ModulePathOf(addressInModule);
    if (module.empty()) return SELFREG_E_CLASS;
    RegistrationScope scope = g_perUser ? RegistrationScope::User : RegistrationScope::Machine;
    HRESULT hr = RegisterClassInFile(RegistrationFile(scope, module), clsid, module, description);
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

// Edits only the file of the current scope, so the per-user switch must be as it was at
// registration. Otherwise the entry stays in the other file and the call can still return S_OK.
HRESULT UnregisterServer(REFCLSID clsid, const void* addressInModule) {
    fs::path module = ModulePathOf(addressInModule);
    if (module.empty()) return SELFREG_E_CLASS;
    RegistrationScope scope = g_perUser ? RegistrationScope::User : RegistrationScope::Machine;
    HRESULT hr = UnregisterClassInFile(RegistrationFile(scope, module), clsid);
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

}  // namespace bpcom
