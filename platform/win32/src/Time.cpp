/*
 * Converts between the C++ clocks, broken-down SYSTEMTIME values and FILETIME counts of 100 ns
 * ticks since 1601-01-01 UTC, and formats times of day as text. Wall-clock readings come from the
 * system clock, tick counts from the steady clock. The two FILETIME conversions use opposite forms
 * of the same calendar arithmetic, so their day offsets must change together. GetTimeFormatA
 * validates its input, expands the picture into a string and only then deals with the caller's
 * buffer.
 */
#include "win32/Time.h"

#include <ctime>

#include <chrono>
#include <string>

#include "win32/Errors.h"
#include "win32/LastError.h"

#include "Unsupported.h"

namespace {

using Clock = std::chrono::system_clock;

// std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
// months from 1. Weekdays start at Sunday = 0 in both.
SYSTEMTIME ToSystemTime(const std::tm& t, int milliseconds) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.tm_year + 1900);
    st.wMonth = static_cast<WORD>(t.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st.wDay = static_cast<WORD>(t.tm_mday);
    st.wHour = static_cast<WORD>(t.tm_hour);
    st.wMinute = static_cast<WORD>(t.tm_min);
    st.wSecond = static_cast<WORD>(t.tm_sec);
    st.wMilliseconds = static_cast<WORD>(milliseconds);
    return st;
}

void Now(SYSTEMTIME* out, bool local) {
    const auto now = Clock::now();
    const std::time_t seconds = Clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm t{};
    if (local)
        localtime_r(&seconds, &t);
    else
        gmtime_r(&seconds, &t);
    *out = ToSystemTime(t, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1 to 12, as it indexes the table with m - 1. SystemTimeToFileTime tests the month
// first and relies on || stopping there.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to the given civil date.
long long DaysSince1601(int y, int m, int d) {
    // Days from civil (proleptic Gregorian), shifted so the year starts in March.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the Gregorian calendar repeats. Subtracting
    // 399 first makes the division round down for negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Day of the year counted from March 1, which puts the leap day last. For 1601-01-01 the
    // shifted year is 1600, so era is 4, yoe 0 and doy (153 * 10 + 2) / 5 = 306; the final sum is
    // 584388 + 306 - 719468 + 134774 = 0.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long daysFrom1970 = era * 146097 + doe - 719468;
    return daysFrom1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

constexpr long long kTicksPerMs = 10000;
constexpr long long kTicksPerDay = 86400LL * 1000 * kTicksPerMs;

}  // namespace

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Unsigned subtraction of
// two readings still gives the right span across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

DWORD timeGetTime() { return GetTickCount(); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { Now(lpSystemTime, true); }

void GetSystemTimeAsFileTime(LPFILETIME ft) {
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
    const auto sinceUnix = std::chrono::duration_cast<Ticks>(Clock::now().time_since_epoch()).count();
    // The constant is the 134774 days from 1601 to 1970 in ticks: 134774 * 864000000000.
    const auto ticks = static_cast<ULONGLONG>(sinceUnix + 116444736000000000LL);
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // The halves are joined before comparing, since the high one outweighs the low one.
    const ULONGLONG x = (ULONGLONG(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    const ULONGLONG y = (ULONGLONG(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : x > y ? 1 : 0;
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) { Now(lpSystemTime, false); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // The weekday is not checked or used. The upper year keeps the tick count below the high bit
    // that FileTimeToSystemTime rejects.
    if (st == nullptr || ft == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const long long ms = ((st->wHour * 60LL + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
    // Example: 1601-01-02 00:00:01.000 is 1 day and 1000 ms, so 864000000000 + 10000000 =
    // 864010000000 ticks.
    const auto ticks = static_cast<ULONGLONG>(DaysSince1601(st->wYear, st->wMonth, st->wDay) * kTicksPerDay +
                                              ms * kTicksPerMs);
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    // A set high bit would turn the signed tick count below negative.
    if (ft == nullptr || st == nullptr || (ft->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = (static_cast<long long>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    const long long days = ticks / kTicksPerDay;
    // Drops whatever is finer than a millisecond, so a round trip through SYSTEMTIME can lose up
    // to 9999 ticks.
    const long long msOfDay = (ticks % kTicksPerDay) / kTicksPerMs;
    // Civil date from days since 1970 (inverse of DaysSince1601).
    const long long z = days - 134774 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, which gives the year within the era as 0 to
    // 399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March = 0, so 10 and 11 are January and February of the next calendar
    // year, hence the (m <= 2) below. Tick 0 gives doe 306, mp 10, d 1, m 1 and y 1601.
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(msOfDay / 3600000);
    st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return TRUE;
}

namespace {

// Appends a number with at least `digits` digits.
void AppendNumber(std::string& out, int value, int digits) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    out += text;
}

// Expands a time picture; false when it is malformed (an unclosed quote).
bool ExpandTimePicture(const char* picture, const SYSTEMTIME& t, DWORD flags, std::string& out) {
    for (const char* p = picture; *p != '\0';) {
        const char c = *p;
        if (c == '\'') {
            ++p;
            for (;;) {
                if (*p == '\0') return false;
                if (*p == '\'') {
                    // In 'o''clock' the doubled quote adds one quote and the text goes on, giving
                    // o'clock.
                    if (p[1] != '\'') break;  // '' inside quotes is one quote
                    ++p;
                }
                out += *p++;
            }
            ++p;
            continue;
        }
        // The run's length picks the width: one letter gives no padding, two or more give two
        // digits. With "h:mm tt", 13:05 becomes "1:05 PM". The count stops at the terminator, as c
        // is never zero here.
        int run = 0;
        while (p[run] == c) ++run;
        p += run;
        const int wide = run >= 2 ? 2 : 1;
        switch (c) {
        case 'H': AppendNumber(out, t.wHour, wide); break;
        case 'h':
            if (flags & TIME_FORCE24HOURFORMAT)
                AppendNumber(out, t.wHour, wide);
            else
                AppendNumber(out, t.wHour % 12 == 0 ? 12 : t.wHour % 12, wide);
            break;
        case 'm': AppendNumber(out, t.wMinute, wide); break;
        case 's':
            if (!(flags & TIME_NOSECONDS)) AppendNumber(out, t.wSecond, wide);
            break;
        case 't': out += (t.wHour < 12 ? std::string("AM") : std::string("PM")).substr(0, static_cast<std::size_t>(wide)); break;
        default: out.append(static_cast<std::size_t>(run), c); break;
        }
    }
    return true;
}

}  // namespace

int GetTimeFormatA(LCID, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime) {
    if (lpFormat == nullptr) {
        win32::ReportUnsupported("GetTimeFormatA", "the locale's own time picture");
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    if ((dwFlags & ~(TIME_NOSECONDS | TIME_FORCE24HOURFORMAT)) != 0 || cchTime < 0 ||
        (cchTime > 0 && lpTimeStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME t{};
    if (lpTime != nullptr) {
        // Only the time fields are checked, as the picture can show no date.
        if (lpTime->wHour > 23 || lpTime->wMinute > 59 || lpTime->wSecond > 59 || lpTime->wMilliseconds > 999) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        t = *lpTime;
    } else {
        GetLocalTime(&t);
    }
    std::string text;
    if (!ExpandTimePicture(lpFormat, t, dwFlags, text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(text.size()) + 1;
    // A size query returns the length with its terminator, 8 for "1:05 PM". It comes after the
    // expansion, so a malformed picture fails here too.
    if (cchTime == 0) return needed;
    if (needed > cchTime) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(lpTimeStr, text.size());
    lpTimeStr[text.size()] = '\0';
    return needed;
}
