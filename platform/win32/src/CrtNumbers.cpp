/*
 * Turns wide text into numbers through the C library's own parsers; the forms that take just a
 * string give 0 for null.
 */
#include "win32/CrtNumbers.h"

#include <algorithm>
#include <climits>
#include <cwchar>

int _wtoi(const wchar_t* str) {
    if (str == nullptr) return 0;
    // Parsed in 64 bits and then clamped, so "3000000000" gives 2147483647 instead of wrapping.
    const long long v = std::wcstoll(str, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

long _wtol(const wchar_t* str) { return _wtoi(str); }

__int64 _wtoi64(const wchar_t* str) { return str == nullptr ? 0 : std::wcstoll(str, nullptr, 10); }

double _wtof(const wchar_t* str) { return str == nullptr ? 0.0 : std::wcstod(str, nullptr); }

__int64 _wcstoi64(const wchar_t* str, wchar_t** endptr, int base) { return std::wcstoll(str, endptr, base); }

UINT64 _wcstoui64(const wchar_t* str, wchar_t** endptr, int base) { return std::wcstoull(str, endptr, base); }
