// Per-thread last-error value of the platform calls.
#pragma once

#include "win32/Types.h"

// Each thread has its own value; a new thread starts at ERROR_SUCCESS.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// The system error number that stands for a POSIX errno value
// (ENOENT -> ERROR_FILE_NOT_FOUND, ...); ERROR_GEN_FAILURE when there is none.
DWORD Win32ErrorFromErrno(int err);

// Sets the last error from errno and returns it.
DWORD SetLastErrorFromErrno();
