// Questions about the running system and user.
#pragma once

#include "win32/Types.h"

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// This system answers as a current one (version 10.0, NT platform), so tests
// for old systems (version 5.x) are false. The size field must be set.
BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);
BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation);

// The login name of the user running the process. *pcbBuffer is the buffer
// size in characters; on return the length including the zero (the size
// needed with ERROR_INSUFFICIENT_BUFFER when it is too small).
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
