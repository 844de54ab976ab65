/*
 * Answers version and user-name queries, the first from fixed numbers and the second from the
 * password entry of the process's real user id. Each failure path sets the last error and returns
 * FALSE.
 */
#include "win32/System.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

namespace {

template <class Info>
BOOL FillVersion(Info* info) {
    if (info == nullptr || info->dwOSVersionInfoSize < sizeof(Info)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation) { return FillVersion(lpVersionInformation); }
BOOL GetVersionExW(OSVERSIONINFOW* lpVersionInformation) { return FillVersion(lpVersionInformation); }

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    if (pcbBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> storage(16384);
    // A return of 0 with a null result means that the user id has no entry, so both are tested.
    // The strings in entry point into storage, which must outlive the conversion below.
    if (::getpwuid_r(::getuid(), &entry, storage.data(), storage.size(), &found) != 0 || found == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::wstring name = Utf8ToWide(found->pw_name);
    // Counts the terminator: "anna" needs 5, so a buffer of 4 fails and gets 5 back through
    // pcbBuffer.
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (lpBuffer == nullptr || *pcbBuffer < needed) {
        *pcbBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    name.copy(lpBuffer, name.size());
    lpBuffer[name.size()] = L'\0';
    *pcbBuffer = needed;
    return TRUE;
}
