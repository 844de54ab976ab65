// Conversion between UTF-8 (the narrow and file-name encoding here) and
// wchar_t strings (32-bit code points here).
#pragma once

#include <string>
#include <string_view>

#include "win32/Errors.h"
#include "win32/Types.h"

// Invalid input (bad UTF-8 sequences, surrogates, values above U+10FFFF)
// becomes U+FFFD; the conversions never fail and never read past the input.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Code pages: the ANSI code page is UTF-8 on this platform.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// Length -1 converts up to and including the terminating zero. With an
// output size of 0 they return the size needed; a too small output fails
// with ERROR_INSUFFICIENT_BUFFER and returns 0. With the *_ERR_INVALID_CHARS
// flag invalid input fails with ERROR_NO_UNICODE_TRANSLATION; without it it
// becomes U+FFFD (reported through lpUsedDefaultChar; lpDefaultChar is not
// used). Both must be null for CP_UTF8.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
