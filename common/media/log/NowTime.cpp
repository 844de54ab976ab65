#include "log/NowTime.h"

#include <cstdio>

#include "win32/Time.h"

std::string FormatTimeStamp(const char* clockText, DWORD elapsedMs) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%s.%06ld", clockText, static_cast<long>(static_cast<LONG>(elapsedMs)));
    return buffer;
}

std::string NowTime() {
    char clockText[200];
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "HH':'mm':'ss", clockText, sizeof clockText) == 0)
        return "Error in NowTime()";
    // Taken on the first successful stamp only, once per deliverable.
    static const DWORD firstTick = GetTickCount();
    return FormatTimeStamp(clockText, GetTickCount() - firstTick);
}
