// Threads whose handles are waitable: a thread's handle is signalled when its
// start routine returns, so waiting on it is a join with a time-out.
#pragma once

#include <cstdint>

#include "win32/Handle.h"
#include "win32/Sync.h"
#include "win32/Types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_SUSPENDED = 0x4;

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Starts lpStartAddress(lpParameter) on a new thread. Returns its handle, or
// null on failure. CREATE_SUSPENDED is not supported (threads are never
// suspended here): it fails with ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);

// The C runtime form: returns the handle as an integer, 0 on failure.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*startAddress)(void*), void* argList,
                              unsigned initFlag, unsigned* thrdaddr);
// Records the exit code of the calling thread. Threads cannot be ended from
// the inside here: the start routine must return right after this call.
void _endthreadex(unsigned retval);

// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();

// Priorities are best effort: the value is remembered, the scheduler is not asked.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// Threads are never stopped from outside here (a thread stopped inside a
// lock would stall every other user of it): both fail with
// ERROR_NOT_SUPPORTED and return (DWORD)-1. Use a pause flag the thread checks.
DWORD SuspendThread(HANDLE hThread);
DWORD ResumeThread(HANDLE hThread);

void Sleep(DWORD dwMilliseconds);
