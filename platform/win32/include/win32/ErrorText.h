// Texts that describe system and Internet error numbers, and the message
// formatting call built on them.
#pragma once

#include <cstdarg>

#include "win32/Errors.h"
#include "win32/Types.h"

// A sentence describing a system error (ERROR_*), an Internet error
// (12000-12175), an HRESULT made from either, or a common HRESULT; null when
// the number has no text. The text has no line break. Static storage.
const char* ErrorTextOf(DWORD code);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Message-table lookup of a system or Internet error: FROM_SYSTEM and/or
// FROM_HMODULE (any module handle: the Internet texts are part of the one
// table),
// with IGNORE_INSERTS. With ALLOCATE_BUFFER, lpBuffer receives a pointer to a
// new text that the caller frees with LocalFree; otherwise the text is
// copied into lpBuffer of nSize characters. Returns the text's length, 0
// with ERROR_MR_MID_NOT_FOUND when there is none. Inserts and FROM_STRING are
// not supported.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
