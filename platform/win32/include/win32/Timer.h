// Waitable timers: signalled when their due time comes, optionally again
// every period.
#pragma once

#include "win32/Handle.h"
#include "win32/Sync.h"
#include "win32/Types.h"

// bManualReset TRUE: stays signalled once due until set again or cancelled.
// FALSE: each satisfied wait consumes one expiry. Unnamed only.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName);
inline HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES a, BOOL bManualReset, LPCWSTR lpTimerName) {
    return CreateWaitableTimerW(a, bManualReset, lpTimerName);
}

using PTIMERAPCROUTINE = void (*)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue, DWORD dwTimerHighValue);

// pDueTime negative: relative, in 100 ns units; positive: an absolute UTC
// time as a FILETIME value. lPeriod in ms, 0 for once. Resets the signal.
// Completion routines are not supported (the call fails).
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* pDueTime, LONG lPeriod, PTIMERAPCROUTINE pfnCompletionRoutine,
                      LPVOID lpArgToCompletionRoutine, BOOL fResume);
// Stops the timer; a signal it already gave stays.
BOOL CancelWaitableTimer(HANDLE hTimer);
