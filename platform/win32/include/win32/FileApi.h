// File handles: CreateFile and the calls on the handle it returns, plus the
// whole-file operations (delete, copy, attributes, unique temporary names).
// Names are UTF-8 at the system boundary; "/" separates folders. Share
// modes are accepted but cannot keep other processes out on this system
// (locks are advisory), so they are not enforced.
#pragma once

#include "win32/Handle.h"
#include "win32/Sync.h"
#include "win32/Types.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// INVALID_HANDLE_VALUE on failure (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ...). CREATE_ALWAYS and OPEN_ALWAYS
// on an existing file succeed with last error ERROR_ALREADY_EXISTS.
// Overlapped I/O and delete-on-close are not supported (ERROR_NOT_SUPPORTED).
// Folders cannot be opened (ERROR_ACCESS_DENIED). UNC names ("\\\\server\\share")
// are never opened as local names: they are read through the registered share
// provider (win32/UncFiles.h), for reading only (ERROR_ACCESS_DENIED for any
// write or create), and fail with ERROR_BAD_NETPATH when there is none. The
// calls below work on such handles too; writes fail with ERROR_ACCESS_DENIED.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Synchronous only (lpOverlapped must be null). Reading at or past the end
// succeeds with 0 bytes.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// Without a high part the distance is a signed 32-bit value. Returns the low
// part of the new position (the high part through lpDistanceToMoveHigh), or
// INVALID_SET_FILE_POINTER with a last error other than NO_ERROR; success
// sets NO_ERROR so a position whose low part is 0xFFFFFFFF can be told apart.
// A position before the start fails with ERROR_NEGATIVE_SEEK; past the end
// is allowed.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
// Low part of the size (high part through lpFileSizeHigh); INVALID_FILE_SIZE
// with a last error other than NO_ERROR on failure.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
// Synchronous handles have nothing in flight: succeeds and does nothing.
BOOL CancelIo(HANDLE hFile);

// The whole-file calls that change something (delete, copy onto, move,
// create or remove a folder, attributes, temporary names) fail with
// ERROR_ACCESS_DENIED on share names: shares are only read.
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL DeleteFileA(LPCSTR lpFileName);
// Copies contents and permissions; with bFailIfExists an existing target
// fails with ERROR_FILE_EXISTS, otherwise it is replaced.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
// Fails with ERROR_ALREADY_EXISTS when the target exists.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);

// READONLY (no write permission), DIRECTORY, else NORMAL;
// INVALID_FILE_ATTRIBUTES when the name does not exist.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Only READONLY has an effect (write permission removed or given back).
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// Creates a new empty file "<prefix up to 3 chars><hex>.tmp" in the folder
// and writes its full name (at most MAX_PATH characters with the zero) to
// lpTempFileName. Returns the unique number, 0 on failure. A non-zero
// uUnique only builds the name, as on the original system.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
