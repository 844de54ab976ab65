/*
 * Maps the Win32 file calls onto POSIX descriptors. Opening wraps a descriptor in a FileObject and
 * returns a table handle; the handle-based calls look that object up again. Those calls ask
 * UncFileOf first and then FileOf, because a share file is a different kind of object with its own
 * read, seek and size methods. Names are converted to UTF-8 before they reach the system, and
 * failures are reported through the last-error value. Calls that would modify a share are refused.
 */
#include "win32/FileApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

#include "KernelObject.h"
#include "UncHandle.h"
#include "Unsupported.h"

namespace win32 {
namespace {

class FileObject : public KernelObject {
public:
    explicit FileObject(int fd) : m_fd(fd) {}
    // The object owns the descriptor and closes it with the last reference. A call that already
    // holds the object can therefore finish after another thread closes the handle, without the
    // descriptor number being reused under it.
    ~FileObject() override { ::close(m_fd); }
    int fd() const { return m_fd; }

private:
    const int m_fd;
};

// The file behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    auto file = LookupHandleAs<FileObject>(h);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Returns FALSE so that a caller can set the error and leave in one statement. Functions with
// another failure value use the comma operator, as in "Fail(error), 0".
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Call this directly after the failed system call, before anything else can overwrite errno.
BOOL FailFromErrno() {
    SetLastErrorFromErrno();
    return FALSE;
}

// Shares are only ever read; a call that would change one fails instead of
// acting on a local file that happens to carry the share name.
bool IsShareName(LPCSTR name) { return name != nullptr && IsUncName(name); }
bool IsShareName(LPCWSTR name) { return name != nullptr && name[0] == L'\\' && name[1] == L'\\'; }

// errno of a failed open, told apart as the original system does: a missing
// file in an existing folder is "file not found", a missing folder is "path
// not found".
DWORD OpenError(int err) { return err == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(err); }

HANDLE OpenFile(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
    // Refused up front, before any file is created or truncated.
    if (flags & (FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE)) {
        ReportUnsupported("CreateFile", "overlapped or delete-on-close files");
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Share names go to the share client, never to a local file of that name.
    if (IsUncName(name)) return OpenUncFile(name, access, disposition);
    // Keeps the descriptor from leaking into programs started with exec.
    int oflags = O_CLOEXEC;
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    // Access without GENERIC_READ or GENERIC_WRITE, such as 0 for a plain query, ends up as
    // O_RDONLY, since POSIX needs one of the three modes.
    oflags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // POSIX leaves O_TRUNC on a read-only descriptor unspecified, so CREATE_ALWAYS and
    // TRUNCATE_EXISTING require GENERIC_WRITE here.
    if ((oflags & O_TRUNC) && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Must be sampled before open, which may create the file; afterwards an old file and a new one
    // look the same.
    const bool existed = ::access(name.c_str(), F_OK) == 0;
    // Matters only when open creates the file, and the process umask still removes bits from it.
    const mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const int fd = ::open(name.c_str(), oflags, mode);
    if (fd < 0) {
        // Saved at once because the filesystem calls below may change errno.
        const int err = errno;
        const std::filesystem::path parent = std::filesystem::path(name).parent_path();
        std::error_code ec;
        // With no folder "a", opening "a/b.txt" gives ERROR_PATH_NOT_FOUND. A bare "b.txt" has an
        // empty parent, meaning the current folder, and gives ERROR_FILE_NOT_FOUND.
        if (err == ENOENT && !parent.empty() && !std::filesystem::is_directory(parent, ec))
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            SetLastError(OpenError(err));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // POSIX lets a directory be opened read-only, so it has to be detected after the open and
    // turned into the access error Win32 callers expect.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // These two dispositions succeed on an existing file, yet callers learn from
    // ERROR_ALREADY_EXISTS that it was there before.
    const bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    HANDLE h = InsertHandle(std::make_shared<FileObject>(fd));
    // Set last, so that nothing done while inserting the handle can replace the value the caller
    // will read.
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Turns every move into an absolute one, so a negative target can be told apart from other errors.
// For a 100-byte file, FILE_END with -30 gives base 100 and position 70, while -130 would give -30
// and fails with ERROR_NEGATIVE_SEEK. The position argument is written only on success.
bool Seek(int fd, long long distance, DWORD method, long long& position) {
    int whence = SEEK_SET;
    if (method == FILE_CURRENT) whence = SEEK_CUR;
    else if (method == FILE_END) whence = SEEK_END;
    else if (method != FILE_BEGIN) return Fail(ERROR_INVALID_PARAMETER);
    const off_t base = whence == SEEK_SET ? 0 : ::lseek(fd, 0, whence);
    if (base < 0) return FailFromErrno();
    if (distance < 0 && base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    const off_t result = ::lseek(fd, static_cast<off_t>(base + distance), SEEK_SET);
    if (result < 0) return FailFromErrno();
    position = result;
    return true;
}

// Uses fstat rather than seeking to the end, so the file position stays where it was.
bool FileSize(int fd, long long& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FailFromErrno();
    size = st.st_size;
    return true;
}

}  // namespace
}  // namespace win32

using win32::Fail;
using win32::FailFromErrno;

// The share mode, security attributes and template handle are accepted but have no effect, which
// is why they are unnamed.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return win32::OpenFile(WideToUtf8(lpFileName), dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return win32::OpenFile(lpFileName, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // Cleared before any check, so an early failure leaves a count of 0 rather than an old value.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    // Asked before FileOf, which would report ERROR_INVALID_HANDLE for a share handle because it
    // is not a FileObject.
    if (auto share = win32::UncFileOf(hFile)) {
        if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
        DWORD got = 0;
        const BOOL ok = share->Read(lpBuffer, nNumberOfBytesToRead, &got);
        // Copied even when the read failed, so the caller sees how much the share file reported as
        // read.
        if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
        return ok;
    }
    auto file = win32::FileOf(hFile);
    if (!file) return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    auto* out = static_cast<char*>(lpBuffer);
    // read may deliver less than asked, so it is repeated until the buffer is full or the file
    // ends. Asking for 16 bytes with 10 left reads 10, then 0, and returns TRUE with a count of
    // 10. At the end of the file the result is TRUE with a count of 0.
    while (total < nNumberOfBytesToRead) {
        const ssize_t n = ::read(file->fd(), out + total, nNumberOfBytesToRead - total);
        // A signal interrupted the call before any data was transferred, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The bytes read before the error are already in the buffer and are counted even
            // though the call fails.
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
            return FailFromErrno();
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    // Share files are read-only, so this answers before FileOf would call the handle invalid.
    if (win32::UncFileOf(hFile)) return Fail(ERROR_ACCESS_DENIED);
    auto file = win32::FileOf(hFile);
    if (!file) return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    const auto* in = static_cast<const char*>(lpBuffer);
    // write may accept only part of the data; each round continues after the bytes already taken.
    while (total < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(file->fd(), in + total, nNumberOfBytesToWrite - total);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 for a non-empty request counts as a failure, because retrying it could
        // loop forever.
        if (n <= 0) {
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
            if (n == 0) return Fail(ERROR_WRITE_FAULT);
            return FailFromErrno();
        }
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto share = win32::UncFileOf(hFile);
    auto file = share ? nullptr : win32::FileOf(hFile);
    // FileOf has already set ERROR_INVALID_HANDLE when neither lookup succeeds.
    if (!share && !file) return INVALID_SET_FILE_POINTER;
    long long distance = lDistanceToMove;
    // Without a high part the low part is a signed 32-bit distance. With one, the two form a
    // signed 64-bit value and the low half must not be sign-extended: high 1 and low 0 give
    // 4294967296, high -1 and low -10 give -10.
    if (lpDistanceToMoveHigh != nullptr)
        distance = static_cast<long long>((static_cast<unsigned long long>(static_cast<DWORD>(*lpDistanceToMoveHigh))
                                           << 32) |
                                          static_cast<DWORD>(lDistanceToMove));
    long long position = 0;
    const bool moved = share ? share->Seek(distance, dwMoveMethod, position)
                             : win32::Seek(file->fd(), distance, dwMoveMethod, position);
    if (!moved) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    // A valid position can have the low half 0xFFFFFFFF, equal to INVALID_SET_FILE_POINTER.
    // Clearing the last error lets the caller tell that success from a failure.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto share = win32::UncFileOf(hFile);
    auto file = share ? nullptr : win32::FileOf(hFile);
    if (!share && !file) return FALSE;
    long long position = 0;
    const bool moved = share ? share->Seek(liDistanceToMove.QuadPart, dwMoveMethod, position)
                             : win32::Seek(file->fd(), liDistanceToMove.QuadPart, dwMoveMethod, position);
    if (!moved) return FALSE;
    // The new position is optional and is stored only after a successful move.
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto share = win32::UncFileOf(hFile);
    auto file = share ? nullptr : win32::FileOf(hFile);
    long long size = 0;
    if (!share && !file) return INVALID_FILE_SIZE;
    if (!(share ? share->Size(size) : win32::FileSize(file->fd(), size))) return INVALID_FILE_SIZE;
    // The size is split into halves: 5368709120 bytes give a high part of 1 and a low part of
    // 1073741824.
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
    // As in SetFilePointer, NO_ERROR marks a low half that merely happens to equal the failure
    // value.
    SetLastError(NO_ERROR);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    auto share = win32::UncFileOf(hFile);
    auto file = share ? nullptr : win32::FileOf(hFile);
    long long size = 0;
    if (!share && !file) return FALSE;
    if (lpFileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!(share ? share->Size(size) : win32::FileSize(file->fd(), size))) return FALSE;
    lpFileSize->QuadPart = size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    if (win32::UncFileOf(hFile)) return Fail(ERROR_ACCESS_DENIED);
    auto file = win32::FileOf(hFile);
    if (!file) return FALSE;
    // The current position becomes the file's new length. A position before the end cuts the file
    // off there, and one past the end extends it with zero bytes.
    const off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd(), position) != 0) return FailFromErrno();
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    if (win32::UncFileOf(hFile)) return TRUE;  // nothing is ever written to a share
    auto file = win32::FileOf(hFile);
    if (!file) return FALSE;
    // fsync waits until the system has passed the file's data and metadata to the device.
    return ::fsync(file->fd()) == 0 ? TRUE : FailFromErrno();
}

// Overlapped requests are refused when opening, reading and writing, so there is nothing to cancel
// and only the handle is checked.
BOOL CancelIo(HANDLE hFile) { return win32::UncFileOf(hFile) || win32::FileOf(hFile) ? TRUE : FALSE; }

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpFileName)) return Fail(ERROR_ACCESS_DENIED);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a directory is removed as a link, while a
    // real directory is refused; RemoveDirectoryW handles those.
    if (::lstat(lpFileName, &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(lpFileName) != 0) return FailFromErrno();
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // DeleteFileA makes the share and directory checks on the converted name.
    return DeleteFileA(WideToUtf8(lpFileName).c_str());
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpNewFileName)) return Fail(ERROR_ACCESS_DENIED);
    namespace fs = std::filesystem;
    const fs::path from(WideToUtf8(lpExistingFileName));
    const fs::path to(WideToUtf8(lpNewFileName));
    std::error_code ec;
    // An existing source that is not a regular file, such as a folder, gives ERROR_ACCESS_DENIED;
    // a missing one gives ERROR_FILE_NOT_FOUND.
    if (!fs::is_regular_file(from, ec)) return Fail(fs::exists(from, ec) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    // This check supplies the specific error code. Should the target appear after it,
    // copy_options::none still makes copy_file fail rather than overwrite.
    if (bFailIfExists && fs::exists(to, ec)) return Fail(ERROR_FILE_EXISTS);
    fs::copy_file(from, to, bFailIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail(Win32ErrorFromErrno(ec.value()));
    return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpExistingFileName) || win32::IsShareName(lpNewFileName)) return Fail(ERROR_ACCESS_DENIED);
    const std::string from = WideToUtf8(lpExistingFileName);
    const std::string to = WideToUtf8(lpNewFileName);
    // Keeps an existing target, as the original call does; the link-based
    // move cannot replace it in between.
    if (::link(from.c_str(), to.c_str()) != 0) {
        // link never replaces an existing name, so the test for a target and the creation of the
        // new name are one step.
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        // These codes mean that a hard link cannot be made here, for instance because the source
        // is a directory or the file system has no links. Only then is rename tried; other errors
        // are final.
        if (errno != EPERM && errno != EXDEV && errno != ENOTSUP) return FailFromErrno();
        // rename would silently replace an existing file, so the target is looked for first.
        if (::access(to.c_str(), F_OK) == 0) return Fail(ERROR_ALREADY_EXISTS);
        return std::rename(from.c_str(), to.c_str()) == 0 ? TRUE : FailFromErrno();
    }
    // The file now has both names; removing the old one completes the move.
    if (::unlink(from.c_str()) != 0) return FailFromErrno();
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (lpPathName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpPathName)) return Fail(ERROR_ACCESS_DENIED);
    // mkdir reports ENOENT when a parent folder is missing, hence ERROR_PATH_NOT_FOUND. Only the
    // last folder of the path is created.
    if (::mkdir(WideToUtf8(lpPathName).c_str(), 0777) != 0)
        return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailFromErrno();
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    if (lpPathName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpPathName)) return Fail(ERROR_ACCESS_DENIED);
    // rmdir removes only empty directories, so a folder with contents makes the call fail.
    return ::rmdir(WideToUtf8(lpPathName).c_str()) == 0 ? TRUE : FailFromErrno();
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat st {};
    // Fail sets the error, and the comma operator then yields the failure value of this function.
    if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
    if (win32::IsUncName(lpFileName)) return win32::UncAttributes(lpFileName);
    // stat follows symbolic links, so the attributes are those of the target.
    if (::stat(lpFileName, &st) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // Only the owner's write bit decides: mode 0644 is reported as normal and 0444 as read-only.
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(WideToUtf8(lpFileName).c_str());
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (win32::IsShareName(lpFileName)) return Fail(ERROR_ACCESS_DENIED);
    const std::string name = WideToUtf8(lpFileName);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return FailFromErrno();
    // Drops the file type and keeps the permission and special bits, which is what chmod takes.
    mode_t bits = st.st_mode & 07777;
    // Only the read-only attribute is applied. Setting it takes write permission from everyone,
    // 0664 becoming 0444; clearing it gives write permission back to the owner alone, 0444
    // becoming 0644.
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        bits &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        bits |= S_IWUSR;
    return ::chmod(name.c_str(), bits) == 0 ? TRUE : FailFromErrno();
}

// With a nonzero uUnique the name is only composed, and no file is created or looked for. With 0 a
// free number is searched and an empty file is created to claim the name.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER), 0;
    if (win32::IsShareName(lpPathName)) return Fail(ERROR_ACCESS_DENIED), 0;
    std::wstring folder(lpPathName);
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    // At most the first three characters of the prefix are used; a null prefix counts as empty.
    const std::wstring prefix = lpPrefixString ? std::wstring(lpPrefixString).substr(0, 3) : std::wstring();
    // Folder "/tmp", prefix "abc" and number 0x1A2B give "/tmp/abc1A2B.tmp". The mask limits the
    // number to four hex digits, which fit the buffer with their terminator.
    auto nameFor = [&](UINT number) {
        wchar_t hex[8];
        std::swprintf(hex, 8, L"%X", number & 0xFFFF);
        return folder + prefix + hex + L".tmp";
    };
    auto store = [&](const std::wstring& name) {
        // The caller's buffer is taken to hold MAX_PATH characters, including the terminating
        // null.
        if (name.size() + 1 > MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
        name.copy(lpTempFileName, name.size());
        lpTempFileName[name.size()] = L'\0';
        return TRUE;
    };
    if (uUnique != 0) return store(nameFor(uUnique)) ? (uUnique & 0xFFFF) : 0;
    std::random_device random;
    const UINT start = (random() % 0xFFFF) + 1;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // Walks through 1 to 0xFFFF once from a random start, wrapping past the end: start 0xFFFF
        // gives 0xFFFF, then 1. Zero is never produced because it is the failure result.
        const UINT number = (start + i - 1) % 0xFFFF + 1;
        const std::wstring name = nameFor(number);
        // Tested before the file is created, so a name too long for the caller leaves no file
        // behind and the later store succeeds.
        if (name.size() + 1 > MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW), 0;
        // O_EXCL makes the check and the creation one step, so two processes cannot claim the same
        // name. The file stays in place, empty and accessible only to its owner.
        const int fd = ::open(WideToUtf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            store(name);
            return number;
        }
        // Only a taken name moves on to the next number; another error, such as a missing folder,
        // would recur for each one.
        if (errno != EEXIST) return FailFromErrno(), 0;
    }
    return Fail(ERROR_FILE_EXISTS), 0;
}
