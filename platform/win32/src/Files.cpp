/*
 * Provides the wide-character and 64-bit C runtime file calls on top of the standard C library and
 * POSIX. Names become UTF-8 and modes become narrow strings before they are passed on. Opening a
 * share name goes to the share client, while removing, renaming or changing the mode of one fails
 * with EACCES. Errors are reported through errno.
 */
#include "win32/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "win32/Strings.h"

#include "UncHandle.h"

namespace {

// Drops the text flag "t", which standard fopen modes do not have: "rt" becomes "r" and "w+t"
// becomes "w+". The narrowing cast loses nothing because ValidMode has already limited the mode to
// a few ASCII letters and "+".
std::string NarrowMode(const wchar_t* mode) {
    std::string narrow;
    for (const wchar_t* m = mode; *m != L'\0'; ++m)
        if (*m != L't') narrow += static_cast<char>(*m);
    return narrow;
}

// Shares are only ever read: nothing removes, renames or changes a file there,
// nor a local file that happens to carry a share name.
bool IsShareName(const wchar_t* name) { return name[0] == L'\\' && name[1] == L'\\'; }

// Accepts r, w or a followed by any mix of +, b and t. "r+b" passes; an empty mode or "r,
// ccs=UTF-8" is refused.
bool ValidMode(const wchar_t* mode) {
    if (mode == nullptr || (*mode != L'r' && *mode != L'w' && *mode != L'a')) return false;
    for (const wchar_t* m = mode + 1; *m != L'\0'; ++m)
        if (*m != L'+' && *m != L'b' && *m != L't') return false;
    return true;
}

}  // namespace

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    if (filename == nullptr || !ValidMode(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string name = WideToUtf8(filename);
    // Share names go to the share client, never to a local file of that name.
    if (win32::IsUncName(name)) return win32::OpenUncStream(name, NarrowMode(mode));
    return std::fopen(name.c_str(), NarrowMode(mode).c_str());
}

int _wfopen_s(FILE** pFile, const wchar_t* filename, const wchar_t* mode) {
    if (pFile == nullptr) return EINVAL;
    *pFile = _wfopen(filename, mode);
    // Returns the error code itself, and the caller's pointer is null on failure.
    return *pFile == nullptr ? errno : 0;
}

int _fseeki64(FILE* stream, __int64 offset, int origin) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // fseeko takes an off_t, so offsets are not limited to the range of long.
    return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

__int64 _ftelli64(FILE* stream) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<__int64>(::ftello(stream));
}

int _wremove(const wchar_t* path) {
    if (path == nullptr) return errno = EINVAL, -1;
    if (IsShareName(path)) return errno = EACCES, -1;
    return std::remove(WideToUtf8(path).c_str());
}

int _wrename(const wchar_t* oldName, const wchar_t* newName) {
    if (oldName == nullptr || newName == nullptr) return errno = EINVAL, -1;
    if (IsShareName(oldName) || IsShareName(newName)) return errno = EACCES, -1;
    return std::rename(WideToUtf8(oldName).c_str(), WideToUtf8(newName).c_str());
}

int _wchmod(const wchar_t* path, int mode) {
    if (path == nullptr) return errno = EINVAL, -1;
    if (IsShareName(path)) return errno = EACCES, -1;
    const std::string name = WideToUtf8(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return -1;
    // Without _S_IWRITE all write bits go, 0664 becoming 0444; with it only the owner's bit is
    // added, 0444 becoming 0644.
    mode_t bits = st.st_mode & 07777;
    if (mode & _S_IWRITE)
        bits |= S_IWUSR;
    else
        bits &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    return ::chmod(name.c_str(), bits);
}
