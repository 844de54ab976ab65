#include "CleanerLog.h"

#include "log/ErrorText.h"
#include "win32/Memory.h"

std::string ErrorTextOf(DWORD error) {
    LPSTR text = GetErrorText(error);
    if (!text) return {};
    std::string result = text;
    LocalFree(text);
    return result;
}
