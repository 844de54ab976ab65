// Tick counter, local and system time, and time texts.
#pragma once

#include "win32/Types.h"

// Milliseconds since an arbitrary start, monotonic; the 32-bit form wraps
// after about 49.7 days, so differences are taken modulo 2^32.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The multimedia timer's milliseconds: the same count as GetTickCount.
DWORD timeGetTime();

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// 100 ns intervals since 1601-01-01.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
// No time-zone conversion; fails with ERROR_INVALID_PARAMETER on an invalid
// date or time (month 13, 30 February, hour 24, ...).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// -1, 0 or 1 as the first time is earlier, equal or later.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

using LCID = DWORD;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr DWORD TIME_NOSECONDS = 0x2;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x8;

// Formats a time (the current local time when lpTime is null) with a
// picture of h/hh (12-hour), H/HH (24-hour), m/mm, s/ss, t/tt (AM/PM) and
// text in single quotes, e.g. "HH':'mm':'ss". Returns the characters written
// including the terminating zero, or the size needed when cchTime is 0;
// 0 on failure (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
// A null picture or flags other than those above are not supported.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);
