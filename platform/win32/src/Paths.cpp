/*
 * Answers path questions and edits paths in place for callers that use the Win32 shell calls on a
 * POSIX system. Both "/" and "\\" are recognised when looking for a file name or extension, while
 * names that start with two backslashes keep the backslash as separator when joined. The editing
 * calls build the new text in a string first and store it only when it fits MAX_PATH, so the
 * caller's buffer must have room for MAX_PATH characters. Module lookups use the dynamic loader
 * and /proc/self/exe, and the folder helpers cut the file name off their result.
 */
#include "win32/Paths.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

#include "UncHandle.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool Exists(const std::string& name, bool directoryOnly) {
    // Network names are asked about through their own lookup, because stat() knows only the
    // mounted file system.
    if (win32::IsUncName(name)) {
        const DWORD attributes = win32::UncAttributes(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        return !directoryOnly || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    struct stat st {};
    // stat() follows symbolic links, so a link whose target is gone counts as missing.
    if (::stat(name.c_str(), &st) != 0) return false;
    return !directoryOnly || S_ISDIR(st.st_mode);
}

// Folds "." and ".." lexically; `root` (a leading "/" or "\\") is kept and
// never climbed above.
std::wstring Canonical(const std::wstring& path, wchar_t separator) {
    // The root is set aside before splitting, so a ".." can only remove a collected part:
    // "/a/b/../c/" leaves the parts a and c and gives "/a/c/".
    std::wstring root;
    std::size_t start = 0;
    if (path.rfind(L"\\\\", 0) == 0) {
        root = L"\\\\";
        start = 2;
    } else if (!path.empty() && path[0] == L'/') {
        root = L"/";
        start = 1;
    }
    std::vector<std::wstring> parts;
    std::size_t pos = start;
    // The "<=" lets the last part be taken when no separator follows it; an empty part, from a
    // doubled or closing separator, is dropped below.
    while (pos <= path.size()) {
        std::size_t next = path.find(separator, pos);
        if (next == std::wstring::npos) next = path.size();
        const std::wstring part = path.substr(pos, next - pos);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::wstring out = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    // A closing separator is put back only when parts remain, since a bare root already ends in
    // one.
    const bool trailing = !path.empty() && path.back() == separator && !parts.empty();
    if (trailing) out += separator;
    return out;
}

template <class Char>
bool StoreInMaxPath(const std::basic_string<Char>& text, Char* out) {
    // The terminating zero counts towards the limit. On failure the output is left untouched,
    // which matters because callers pass the same buffer they read the path from.
    if (text.size() + 1 > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    text.copy(out, text.size());
    out[text.size()] = Char(0);
    return true;
}

// Index of the extension's point in the last component, or npos.
template <class Char>
std::size_t ExtensionStart(const std::basic_string<Char>& path) {
    // The last point counts only when no separator comes after it: in "/a.d/file" the point is at
    // 2 and the last separator at 4, so there is no extension.
    const std::size_t dot = path.find_last_of(Char('.'));
    if (dot == std::basic_string<Char>::npos) return dot;
    const std::size_t slash = path.find_last_of(std::basic_string<Char>{Char('/'), Char('\\')});
    if (slash != std::basic_string<Char>::npos && slash > dot) return std::basic_string<Char>::npos;
    return dot;
}

std::string ModulePath(HMODULE hModule) {
    // A null handle means the running program. readlink() adds no terminating zero, so the string
    // is built from the returned length; a failure gives an empty string.
    if (hModule == nullptr) {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    link_map* map = nullptr;
    // The handle must be one the dynamic loader gave out, because dlinfo() reads the loader's
    // record for it.
    if (::dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
    return map->l_name;
}

template <class Char>
DWORD CopyModuleName(const std::basic_string<Char>& name, Char* out, DWORD nSize) {
    if (name.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (out == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The name fits only when there is also room for the zero. With 10 characters and nSize 10,
    // the code below stores 9 and a zero, returns 10 and sets ERROR_INSUFFICIENT_BUFFER; with
    // nSize 11 it stores all and returns 10 with ERROR_SUCCESS. The last error is therefore what
    // tells the two apart.
    if (name.size() < nSize) {
        name.copy(out, name.size());
        out[name.size()] = Char(0);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(name.size());
    }
    name.copy(out, nSize - 1);
    out[nSize - 1] = Char(0);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

std::wstring FolderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return {};
    // For a file directly under the root, such as "/prog", the slash itself is kept, so the folder
    // is "/" and not an empty string.
    return Utf8ToWide(file.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

BOOL PathFileExistsW(LPCWSTR pszPath) { return pszPath && Exists(WideToUtf8(pszPath), false) ? TRUE : FALSE; }
BOOL PathFileExistsA(LPCSTR pszPath) { return pszPath && Exists(pszPath, false) ? TRUE : FALSE; }
BOOL PathIsDirectoryW(LPCWSTR pszPath) { return pszPath && Exists(WideToUtf8(pszPath), true) ? TRUE : FALSE; }

BOOL PathIsURLW(LPCWSTR pszPath) {
    if (pszPath == nullptr) return FALSE;
    std::size_t n = 0;
    while (pszPath[n] != L'\0' && (std::iswalnum(static_cast<wint_t>(pszPath[n])) || pszPath[n] == L'+' ||
                                   pszPath[n] == L'-' || pszPath[n] == L'.'))
        ++n;
    return n >= 2 && pszPath[n] == L':' && std::iswalpha(static_cast<wint_t>(pszPath[0])) ? TRUE : FALSE;
}

BOOL PathIsUNCW(LPCWSTR pszPath) { return pszPath && pszPath[0] == L'\\' && pszPath[1] == L'\\' ? TRUE : FALSE; }

BOOL PathIsRelativeW(LPCWSTR pszPath) {
    // An empty or null path counts as relative; only a leading "/" or a pair of backslashes makes
    // a path absolute.
    if (pszPath == nullptr || pszPath[0] == L'\0') return TRUE;
    return pszPath[0] == L'/' || PathIsUNCW(pszPath) ? FALSE : TRUE;
}

BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    if (pszPath == nullptr || pszMore == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both texts are copied before the result is written back over pszPath. Joining "/data" and
    // "../x" gives "/data/../x", which Canonical folds to "/x".
    const std::wstring base(pszPath);
    const wchar_t separator = PathIsUNCW(pszPath) ? L'\\' : kPathSeparator;
    std::wstring more(pszMore);
    while (!more.empty() && more[0] == separator) more.erase(0, 1);  // appended, never a new root
    std::wstring joined = base;
    if (!joined.empty() && joined.back() != separator && !more.empty()) joined += separator;
    joined += more;
    return StoreInMaxPath(Canonical(joined, separator), pszPath) ? TRUE : FALSE;
}

LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
    if (pszPath == nullptr) return nullptr;
    // A separator at the very end starts no new name, so "a/b/" gives "b/". The result points into
    // the caller's own text, which PathRemoveFileSpecW relies on to find its cut.
    const wchar_t* name = pszPath;
    for (const wchar_t* p = pszPath; *p != L'\0'; ++p)
        if (IsSeparator(*p) && p[1] != L'\0') name = p + 1;
    return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
    if (pszPath == nullptr) return nullptr;
    const std::wstring path(pszPath);
    const std::size_t dot = ExtensionStart(path);
    // Without an extension the result points at the terminating zero, so callers can compare or
    // append without a null check.
    return const_cast<LPWSTR>(pszPath + (dot == std::wstring::npos ? path.size() : dot));
}

void PathRemoveExtensionW(LPWSTR pszPath) {
    if (pszPath == nullptr) return;
    const std::size_t dot = ExtensionStart(std::wstring(pszPath));
    if (dot != std::wstring::npos) pszPath[dot] = L'\0';
}

void PathRemoveExtensionA(LPSTR pszPath) {
    if (pszPath == nullptr) return;
    const std::size_t dot = ExtensionStart(std::string(pszPath));
    if (dot != std::string::npos) pszPath[dot] = '\0';
}

BOOL PathAddExtensionW(LPWSTR pszPath, LPCWSTR pszExt) {
    if (pszPath == nullptr) return FALSE;
    const std::wstring path(pszPath);
    // A path that has an extension is left as it is, and that counts as success.
    if (ExtensionStart(path) != std::wstring::npos) return TRUE;
    return StoreInMaxPath(path + (pszExt ? pszExt : L".exe"), pszPath) ? TRUE : FALSE;
}

BOOL PathAddExtensionA(LPSTR pszPath, LPCSTR pszExt) {
    if (pszPath == nullptr) return FALSE;
    const std::string path(pszPath);
    if (ExtensionStart(path) != std::string::npos) return TRUE;
    return StoreInMaxPath(path + (pszExt ? pszExt : ".exe"), pszPath) ? TRUE : FALSE;
}

BOOL PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt) {
    if (pszPath == nullptr || pszExt == nullptr) return FALSE;
    std::wstring path(pszPath);
    const std::size_t dot = ExtensionStart(path);
    // Only the old extension is cut, not its absence reported: a path without one simply gets
    // pszExt appended.
    if (dot != std::wstring::npos) path.resize(dot);
    return StoreInMaxPath(path + pszExt, pszPath) ? TRUE : FALSE;
}

BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (pszPath == nullptr) return FALSE;
    LPWSTR name = PathFindFileNameW(pszPath);
    // No separator comes before the name here. A bare file name is emptied, while an empty path or
    // a lone root has nothing to remove.
    if (name == pszPath) {
        if (*name == L'\0' || IsSeparator(*name)) return FALSE;
        *name = L'\0';
        return TRUE;
    }
    LPWSTR cut = name - 1;  // the separator before the name
    if (cut == pszPath) ++cut;  // keep the root "/"
    const bool changed = *cut != L'\0';
    *cut = L'\0';
    return changed ? TRUE : FALSE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return CopyModuleName(Utf8ToWide(ModulePath(hModule)), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    return CopyModuleName(ModulePath(hModule), lpFilename, nSize);
}

std::wstring GetProgramFolder() { return FolderOf(ModulePath(nullptr)); }

std::wstring GetModuleFolderOf(const void* address) {
    Dl_info info{};
    // dladdr() returns zero on failure, the opposite of dlinfo() above.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string file = info.dli_fname;
    if (file.find('/') == std::string::npos) file = ModulePath(nullptr);  // the program itself
    return FolderOf(file);
}
