// What the dialog shows about time, computed without a window: the current
// and remaining time texts, the slider's thumb and tick scale, the slider
// release's target time and the chapter text of a set of recordings.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playerui {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

struct TimeTexts {
    std::wstring current;    // "Current Time: HH:MM:SS", clock time of the position
    std::wstring available;  // "Available Time: HH:MM:SS", time left to the end
    int thumbSeconds = 0;    // the slider position for the time shown
};

// t is the media time, already moved to the end of the last frame when it
// lies inside it. startTime is the recording's start (0 when unknown),
// endTime its end; the clock text never runs past the end, and the time
// left never goes below zero. With `localZone` the start and end are UTC
// and the clock shows the computer's zone at the time it shows.
TimeTexts ComputeTimeTexts(REFERENCE_TIME t, REFERENCE_TIME startTime, REFERENCE_TIME endTime,
                           REFERENCE_TIME roundedDuration, bool localZone = false);

// Whole seconds, rounded half up; negative times count as 0.
int RoundedSeconds(REFERENCE_TIME t);

struct TickScale {
    int spacing = 1;  // seconds between ticks, also the page size
    const wchar_t* legend = L"";
};
TickScale TickScaleFor(int durationSeconds);

// The media time of a slider position in seconds, in 64 bits.
inline REFERENCE_TIME SliderTargetTime(int positionSeconds) {
    return static_cast<REFERENCE_TIME>(positionSeconds < 0 ? 0 : positionSeconds) * kUnitsPerSecond;
}

// A release seeks only inside the available part and once the index is complete.
inline bool SliderReleaseSeeks(REFERENCE_TIME target, REFERENCE_TIME available, bool indexComplete) {
    return indexComplete && target <= available;
}

// Playback pauses by itself once when it comes within two seconds of the
// available end (or passed it).
inline bool ShouldAutoPause(REFERENCE_TIME available, REFERENCE_TIME current, bool alreadyAutoPaused) {
    return !alreadyAutoPaused && available - current < 2 * kUnitsPerSecond;
}

// Status-bar pane 1: "Current Chapter:  n of m" for a set, else empty.
std::wstring ChapterText(bool multiFile, int currentFile, int fileCount);

}  // namespace playerui
