// The C runtime's wide-string number parsers. Like their narrow forms they
// skip leading blanks, stop at the first character that does not belong to
// the number and give 0 when there is none.
#pragma once

#include <cwchar>

#include "win32/Types.h"

// Out-of-range values are cut to INT_MIN / INT_MAX, as the runtime does.
int _wtoi(const wchar_t* str);
long _wtol(const wchar_t* str);
__int64 _wtoi64(const wchar_t* str);
double _wtof(const wchar_t* str);
__int64 _wcstoi64(const wchar_t* str, wchar_t** endptr, int base);
UINT64 _wcstoui64(const wchar_t* str, wchar_t** endptr, int base);
