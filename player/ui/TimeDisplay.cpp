#include "TimeDisplay.h"

#include <algorithm>
#include <cstdio>

#include "RecordingStartTime.h"

namespace playerui {
namespace {

constexpr long long kSecondsPerDay = 86400;

// The time of day of a 100 ns count, as the last eight characters of the
// full date/time text would show it.
std::wstring ClockText(REFERENCE_TIME t) {
    const long long seconds = (t < 0 ? 0 : t / kUnitsPerSecond) % kSecondsPerDay;
    wchar_t text[16];
    std::swprintf(text, 16, L"%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

}  // namespace

int RoundedSeconds(REFERENCE_TIME t) {
    if (t <= 0)
        return 0;
    const long long s = (t + kUnitsPerSecond / 2) / kUnitsPerSecond;
    return static_cast<int>(std::min<long long>(s, 0x7fffffff));
}

TimeTexts ComputeTimeTexts(REFERENCE_TIME t, REFERENCE_TIME startTime, REFERENCE_TIME endTime,
                           REFERENCE_TIME roundedDuration, bool localZone) {
    TimeTexts texts;
    texts.thumbSeconds = RoundedSeconds(t);
    const REFERENCE_TIME whole = static_cast<REFERENCE_TIME>(texts.thumbSeconds) * kUnitsPerSecond;
    REFERENCE_TIME clock = startTime + whole;
    // An end not yet known (no later than the start) does not hold the clock back.
    if (endTime > startTime)
        clock = std::min(clock, endTime);
    if (localZone)
        clock = LocalFileTime(clock);
    texts.current = L"Current Time: ";
    texts.current += ClockText(clock);
    texts.available = L"Available Time: ";
    texts.available += ClockText(std::max<REFERENCE_TIME>(roundedDuration - whole, 0));
    return texts;
}

TickScale TickScaleFor(int s) {
    if (s <= 60)
        return {1, L"  Tick Marks are 1 Second Apart"};
    if (s <= 3600)
        return {60, L"  Tick Marks are 1 Minute Apart"};
    if (s <= 7200)
        return {300, L" Tick Marks are 5 Minutes Apart"};
    return {900, L"Tick Marks are 15 Minutes Apart"};
}

std::wstring ChapterText(bool multiFile, int currentFile, int fileCount) {
    if (!multiFile)
        return std::wstring();
    wchar_t text[64];
    std::swprintf(text, 64, L"Current Chapter:  %d of %d", currentFile + 1, fileCount);
    return text;
}

}  // namespace playerui
