// Time texts, tick scales and slider targets of the main window.
#include <gtest/gtest.h>

#include "TimeDisplay.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kSec = 10000000;

TEST(TimeDisplay, TextsRoundToWholeSecondsAndStayInsideTheRecording) {
    struct Case {
        REFERENCE_TIME t, start, end, duration;
        const wchar_t *current, *available;
        int thumb;
    } cases[] = {
        {0, 0, 10 * kSec, 10 * kSec, L"Current Time: 00:00:00", L"Available Time: 00:00:10", 0},
        {5 * kSec - 1, 0, 10 * kSec, 10 * kSec, L"Current Time: 00:00:05", L"Available Time: 00:00:05", 5},
        {kSec / 2 - 1, 0, 10 * kSec, 10 * kSec, L"Current Time: 00:00:00", L"Available Time: 00:00:10", 0},
        // The end of the last frame: nothing left, the clock on the last second.
        {10 * kSec, 0, 10 * kSec, 10 * kSec, L"Current Time: 00:00:10", L"Available Time: 00:00:00", 10},
        // A position past the rounded duration neither runs the clock past the end nor goes negative.
        {12 * kSec, 0, 10 * kSec, 10 * kSec, L"Current Time: 00:00:10", L"Available Time: 00:00:00", 12},
        // With a start time the clock shows the time of day.
        {61 * kSec, (14 * 3600 + 36 * 60 + 6) * kSec, (14 * 3600 + 46 * 60 + 6) * kSec, 600 * kSec,
         L"Current Time: 14:37:07", L"Available Time: 00:08:59", 61},
        // Past 214 s a 32-bit product would have wrapped.
        {3725 * kSec, 0, 7200 * kSec, 7200 * kSec, L"Current Time: 01:02:05", L"Available Time: 00:57:55", 3725},
        // Before the end is known the clock is not held at it.
        {3 * kSec, 0, 0, 0, L"Current Time: 00:00:03", L"Available Time: 00:00:00", 3},
    };
    for (const Case& c : cases) {
        const TimeTexts texts = ComputeTimeTexts(c.t, c.start, c.end, c.duration);
        EXPECT_EQ(c.current, texts.current) << c.t;
        EXPECT_EQ(c.available, texts.available) << c.t;
        EXPECT_EQ(c.thumb, texts.thumbSeconds) << c.t;
    }
}

TEST(TimeDisplay, TickScaleChangesAtTheMinuteAndHourBounds) {
    struct Case {
        int seconds, spacing;
        const wchar_t* legend;
    } cases[] = {
        {10, 1, L"  Tick Marks are 1 Second Apart"},   {60, 1, L"  Tick Marks are 1 Second Apart"},
        {61, 60, L"  Tick Marks are 1 Minute Apart"},  {3599, 60, L"  Tick Marks are 1 Minute Apart"},
        {3601, 300, L" Tick Marks are 5 Minutes Apart"}, {7200, 300, L" Tick Marks are 5 Minutes Apart"},
        {7201, 900, L"Tick Marks are 15 Minutes Apart"},
    };
    for (const Case& c : cases) {
        const TickScale scale = TickScaleFor(c.seconds);
        EXPECT_EQ(c.spacing, scale.spacing) << c.seconds;
        EXPECT_STREQ(c.legend, scale.legend) << c.seconds;
    }
}

TEST(TimeDisplay, SliderReleaseSeeksOnlyInsideTheAvailablePartWithAnIndex) {
    EXPECT_EQ(300 * kSec, SliderTargetTime(300));  // would wrap in 32 bits
    EXPECT_EQ(0, SliderTargetTime(-1));
    EXPECT_TRUE(SliderReleaseSeeks(SliderTargetTime(5), 5 * kSec, true));
    EXPECT_FALSE(SliderReleaseSeeks(SliderTargetTime(6), 5 * kSec, true));
    EXPECT_FALSE(SliderReleaseSeeks(SliderTargetTime(1), 5 * kSec, false));
    EXPECT_TRUE(ShouldAutoPause(10 * kSec, 8 * kSec + 1, false));
    EXPECT_TRUE(ShouldAutoPause(10 * kSec, 11 * kSec, false));
    EXPECT_FALSE(ShouldAutoPause(10 * kSec, 8 * kSec, false));
    EXPECT_FALSE(ShouldAutoPause(10 * kSec, 9 * kSec, true));
}

TEST(TimeDisplay, ChapterTextOnlyForASet) {
    EXPECT_EQ(L"Current Chapter:  1 of 2", ChapterText(true, 0, 2));
    EXPECT_EQ(L"Current Chapter:  2 of 2", ChapterText(true, 1, 2));
    EXPECT_EQ(L"", ChapterText(false, 0, 1));
}

}  // namespace
