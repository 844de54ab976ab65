// Frame durations and last-frame times from a stream's record.
#include <gtest/gtest.h>

#include "FrameTimeQueries.h"

using namespace kvzparse;

namespace {

// The first argument is in 100 ns units, the other two in 90 kHz ticks. Fields not passed stay
// zero, which the queries take as not known.
STREAM_INFO Stream(LONGLONG initial, LONGLONG lastMinus1, LONGLONG last) {
    STREAM_INFO s{};
    s.rtInitialFrameDuration = initial;
    s.llLastMinus1CTS = lastMinus1;
    s.llLastCTS = last;
    return s;
}

TEST(FrameTimeQueries, StreamFrameDuration) {
    struct Case {
        const char* name;
        STREAM_INFO stream;
        HRESULT hr;
        LONGLONG duration;
    };
    // A recorded first duration wins over the measured gap. Without it, 3003 ticks * 1000 / 9 =
    // 333,666.7 rounds to 333,667. After a failure the caller's -1 is still there.
    const Case cases[] = {
        {"first frame's duration", Stream(400'000, 900'000, 903'003), S_OK, 400'000},
        {"last two frames 3003 ticks apart", Stream(0, 900'000, 903'003), S_OK, 333'667},
        {"nothing known", Stream(0, 0, 0), E_UNEXPECTED, -1},
    };
    for (const Case& c : cases) {
        LONGLONG duration = -1;
        EXPECT_EQ(StreamFrameDuration(c.stream, duration), c.hr) << c.name;
        EXPECT_EQ(duration, c.duration) << c.name;
    }
}

TEST(FrameTimeQueries, LastFrameTimes) {
    STREAM_INFO video1 = Stream(333'667, 0, 0);
    video1.llStartCTS = 90'000;  // 1 s
    STREAM_INFO stream = Stream(333'667, 900'000 - 3003, 900'000);  // last frame at 10 s
    stream.rtDuration = 100'000'000;
    stream.rtFinalFrameDuration = 400'000;

    // With the flag false the 95,000,000 passed in goes unused: (900,000 - 90,000) ticks * 1000 /
    // 9 = 90,000,000.
    const LastFrameTimes measured = GetLastFrameTimes(stream, video1, false, 95'000'000);
    EXPECT_EQ(measured.start, 90'000'000) << "from Video 1's start";
    EXPECT_EQ(measured.duration, 333'667);

    // The span from a first time 5 ticks past a whole 100 ns, rounded once
    // (rounded apart, 29'666'666).
    STREAM_INFO offWhole = video1;
    offWhole.llStartCTS = 90'005;
    // The last frame is 267,000 ticks after the start, or 29,666,666.7 units. Rounding each end
    // first would give 39,667,222 - 10,000,556, one unit less.
    STREAM_INFO last89 = Stream(333'333, 90'005 + 264'000, 90'005 + 267'000);
    EXPECT_EQ(GetLastFrameTimes(last89, offWhole, false, 0).start, 29'666'667);

    // The container's time of the last frame, with its final duration.
    const LastFrameTimes rebased = GetLastFrameTimes(stream, video1, true, 95'000'000);
    EXPECT_EQ(rebased.start, 95'000'000);
    EXPECT_EQ(rebased.duration, 400'000);

    // A zero last time overrides the flag: the start becomes the stream's duration less its
    // initial frame duration, 99,666,333.
    stream.llLastCTS = 0;  // still being indexed
    const LastFrameTimes growing = GetLastFrameTimes(stream, video1, true, 95'000'000);
    EXPECT_EQ(growing.start, 100'000'000 - 333'667);
    EXPECT_EQ(growing.duration, 333'667);

    // The two functions differ only for modes 0 and 1; modes 2 to 7 and 13 are false in both.
    for (int mode = 0; mode <= 13; ++mode) {
        const bool container = mode >= 8 && mode <= 12;
        EXPECT_EQ(CurrentStreamLastFrameRebased(mode), container) << mode;
        EXPECT_EQ(StreamLastFrameRebased(mode), container || mode <= 1) << mode;
    }
}

}  // namespace
