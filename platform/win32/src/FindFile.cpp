/*
 * Lists folder entries that match a wildcard pattern. FindFirstFileW reads the whole folder at
 * once, stores the matches in a FindObject and returns the first; FindNextFileW then hands out the
 * rest from that stored list, so later changes to the folder do not show. FindClose releases the
 * list with its handle.
 */
#include "win32/FindFile.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/Handle.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

#include "KernelObject.h"

namespace win32 {
namespace {

// A finished listing, handed out one entry at a time.
class FindObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;  // guarded by KernelLock
    std::size_t next = 0;
};

// FILETIME counts 100 ns units from 1601, so seconds are scaled by 10000000, nanoseconds divided
// by 100, and the offset to 1970 added. One second and 500 ns after the Unix epoch adds 10000005
// to that offset.
FILETIME ToFileTime(const timespec& t) {
    const long long ticks = (static_cast<long long>(t.tv_sec) * 10000000LL) + t.tv_nsec / 100 + 116444736000000000LL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32)};
}

bool Describe(const std::string& folder, const std::string& name, WIN32_FIND_DATAW& data) {
    const std::wstring wide = Utf8ToWide(name);
    // A name that does not fit cFileName with its terminator is left out of the listing rather
    // than cut short.
    if (wide.size() + 1 > MAX_PATH) return false;
    struct stat st {};
    // stat follows links, so an entry describes the link's target, and a link whose target is
    // missing is skipped.
    if (::stat((folder + "/" + name).c_str(), &st) != 0) return false;
    data = WIN32_FIND_DATAW{};
    if (S_ISDIR(st.st_mode))
        data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    else
        data.dwFileAttributes = (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    data.ftCreationTime = ToFileTime(st.st_ctim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    const auto size = static_cast<ULONGLONG>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    wide.copy(data.cFileName, wide.size());
    data.cFileName[wide.size()] = L'\0';
    return true;
}

bool Matches(const std::string& pattern, const std::string& name) {
    // By Win32 custom "*.*" means every name, but fnmatch would demand a dot in it.
    if (pattern == "*" || pattern == "*.*") return true;
    // Case is ignored, and a backslash in the pattern is an ordinary character.
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

}  // namespace
}  // namespace win32

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string full = WideToUtf8(lpFileName);
    const std::size_t slash = full.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string pattern = slash == std::string::npos ? full : full.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<win32::FindObject>();
    while (const dirent* entry = ::readdir(dir)) {
        WIN32_FIND_DATAW data;
        if (win32::Matches(pattern, entry->d_name) && win32::Describe(folder, entry->d_name, data))
            find->entries.push_back(data);
    }
    ::closedir(dir);
    // No handle exists yet, so the caller has nothing to close.
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0];
    // Entry 0 has just been returned, so FindNextFileW starts with entry 1.
    find->next = 1;
    return win32::InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = win32::LookupHandleAs<win32::FindObject>(hFindFile);
    if (!find || lpFindFileData == nullptr) {
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Keeps two threads using the same handle from receiving the same entry.
    std::lock_guard<std::mutex> guard(win32::KernelLock());
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    // Checks the type first, so that a file or event handle passed here is refused and stays open.
    if (!win32::LookupHandleAs<win32::FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hFindFile);
}
