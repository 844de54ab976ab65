/*
 * Keeps one Win32-style error code per thread and translates errno values into such codes. Failing
 * calls store a code here, either directly or through the errno translation, and the caller reads
 * it back on the same thread. A successful call does not reset the code unless it stores
 * ERROR_SUCCESS itself.
 */
#include "win32/LastError.h"

#include <cerrno>

#include "win32/Errors.h"
#include "win32/ThreadLocal.h"

namespace {
BP_THREAD_LOCAL DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECANCELED: return ERROR_CANCELLED;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD SetLastErrorFromErrno() {
    // Reads errno first, so callers must come here before a cleanup call such as close() or
    // unlink() can overwrite the reason for the failure.
    const DWORD error = Win32ErrorFromErrno(errno);
    SetLastError(error);
    return error;
}
