// Path helpers on fixed MAX_PATH buffers and the location of the running
// program. Folders are separated by "/"; the helpers that look for a file
// name or extension also take "\" as a separator, and a name that starts
// with "\\" is a UNC name (server share), asked of the registered share
// provider (win32/UncFiles.h) and never looked up as a local name.
#pragma once

#include <string>

#include "win32/Types.h"

constexpr wchar_t kPathSeparator = L'/';

BOOL PathFileExistsW(LPCWSTR pszPath);  // a file or a folder
BOOL PathFileExistsA(LPCSTR pszPath);
BOOL PathIsDirectoryW(LPCWSTR pszPath);
// "scheme:..." with a scheme of two or more letters, digits, '+', '-', '.'.
BOOL PathIsURLW(LPCWSTR pszPath);
BOOL PathIsUNCW(LPCWSTR pszPath);  // starts with two backslashes
BOOL PathIsRelativeW(LPCWSTR pszPath);

// Appends pszMore to the path in a MAX_PATH buffer with one "/" between
// them, then folds "." and ".." lexically. Fails (buffer unchanged) when the
// result does not fit in MAX_PATH characters with the zero.
BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);

// The file name after the last separator, and its extension including the
// point (the end of the text when there is none). Both point into the input.
LPWSTR PathFindFileNameW(LPCWSTR pszPath);
LPWSTR PathFindExtensionW(LPCWSTR pszPath);
void PathRemoveExtensionW(LPWSTR pszPath);
void PathRemoveExtensionA(LPSTR pszPath);
// Adds the extension only when the name has none (".exe" when null); fails
// when the result would not fit in MAX_PATH.
BOOL PathAddExtensionW(LPWSTR pszPath, LPCWSTR pszExt);
BOOL PathAddExtensionA(LPSTR pszPath, LPCSTR pszExt);
// Replaces the extension or appends one; fails when it would not fit.
BOOL PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt);
// Cuts the last component (and its separator); TRUE when something was cut.
BOOL PathRemoveFileSpecW(LPWSTR pszPath);

// The full name of the running program (module null), or of a library
// loaded with dlopen (module = its handle). Cut to nSize - 1 characters when
// the buffer is short, with ERROR_INSUFFICIENT_BUFFER; returns the length
// copied, 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The folder of the running program, without a trailing separator.
std::wstring GetProgramFolder();
// The folder of the library (or program) that holds `address`, e.g. of a
// function of the caller's own library.
std::wstring GetModuleFolderOf(const void* address);
