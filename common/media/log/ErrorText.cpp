#include "log/ErrorText.h"

#include "win32/ErrorText.h"
#include "win32/InternetErrors.h"

LPSTR GetErrorText(DWORD errorCode) {
    constexpr DWORD kFlags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    const bool internet = errorCode >= INTERNET_ERROR_BASE && errorCode <= INTERNET_ERROR_LAST;
    const DWORD source = internet ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD language = internet ? 0 : 0x400;
    LPSTR text = nullptr;
    if (FormatMessageA(kFlags | source, nullptr, errorCode, language, reinterpret_cast<LPSTR>(&text), 0, nullptr) == 0)
        return nullptr;
    return text;
}
