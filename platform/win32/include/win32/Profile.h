// Private-profile (ini) files: "[section]" lines followed by "key=value"
// lines, UTF-8. Section and key names match without regard to case. The
// file name must be a full path. Writes replace the file in one step, so a
// crash never leaves half a settings file.
#pragma once

#include "win32/Types.h"

// The key's value as a decimal number (leading digits only; a value that is
// not a number gives 0, a negative one 0); nDefault when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);

// Copies the value (surrounding quotes removed), or lpDefault when the key
// is missing, cut to nSize - 1 characters. Returns the characters copied.
// Listing sections or keys (null section or key) is not supported.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);

// Sets a key, creating the section and the file (owner-only) as needed. A
// null value deletes the key, a null key the whole section. Values and
// names containing line breaks are refused (ERROR_INVALID_PARAMETER).
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);

// Not a Windows call: whether the readers above see the file's keys. FALSE,
// with the system's reason as the last error, when the file is there but
// cannot be read, where they give every default; a missing file is TRUE.
BOOL PrivateProfileReadable(LPCWSTR lpFileName);
