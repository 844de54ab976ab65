// Kernel-object handles: events, threads and the other waitable objects of
// the layer share one handle space and one CloseHandle.
#pragma once

#include "win32/Types.h"

// Releases a handle. The object lives on while a wait still uses it; a
// thread keeps running when its handle is closed. An unknown or already
// closed handle fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);

// A second handle to the same object (same process only).
BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, HANDLE* lpTarget,
                     DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
HANDLE GetCurrentProcess();

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
