// Chunk times, durations and index counting of a RurOv AVI from a built
// chunk list (video at 30 fps interleaved with audio), and the frame-rate
// segments its video durations make.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "AviChunkList.h"

using namespace kvzparse;

namespace {

// Times are in 100 ns ticks, and a 30 fps frame of 333,333.3 ticks is cut to a whole number. Three
// frames therefore make 999,999 and not 1,000,000, which lets the tests tell a listed time from
// one worked out from a rate.
constexpr std::int64_t kFrame = 333'333;
constexpr std::int64_t kDuration = 10'000'000;

AVI_CHUNK_INFO Entry(STREAM_TYPE type, std::uint32_t streamIndex, std::int64_t time, bool key = false) {
    AVI_CHUNK_INFO e{};
    e.streamType = type;
    e.ulStreamIndex = streamIndex;
    e.llMediaTime = time;
    e.bKey = key ? VARIANT_TRUE : VARIANT_FALSE;
    return e;
}

// v0 a0 v1 v2 a1 v3(key) a2 v4
std::vector<AVI_CHUNK_INFO> List() {
    // The position in this list is what Restart takes, while ulStreamIndex counts within one
    // stream: position 5 is video chunk 3.
    return {Entry(VIDEO_STREAM1, 0, 0, true), Entry(AUDIO_STREAM1, 0, 0),          Entry(VIDEO_STREAM1, 1, kFrame),
            Entry(VIDEO_STREAM1, 2, 2 * kFrame), Entry(AUDIO_STREAM1, 1, 2'000'000), Entry(VIDEO_STREAM1, 3, 3 * kFrame, true),
            Entry(AUDIO_STREAM1, 2, 4'000'000), Entry(VIDEO_STREAM1, 4, 4 * kFrame)};
}

TEST(AviChunkList, ChunkTimes) {
    const auto list = List();
    const AviStreamTiming video{1001, 30000, 0, 5, 0};
    const AviStreamTiming adpcm{1, 25, 2, 3, 0};
    // 320,000 bytes in 100 chunks are 3,200 a chunk, or 0.2 s at 16,000 bytes a second, so chunk 3
    // falls at 6,000,000.
    const AviStreamTiming pcm{1, 16000, 1, 100, 320000};  // 5 chunks a second
    struct Case {
        const char* name;
        STREAM_TYPE stream;
        std::uint32_t n;
        AviStreamTiming timing;
        std::int64_t time;
    };
    // A listed time wins over the rate: video chunk 3 gives 999,999, where 1001/30000 would give
    // 1,001,000. Chunk 10 is not listed, so its 3,336,666.7 ticks come from the rate, rounded to
    // nearest. A zero rate or byte total must give 0.
    const Case cases[] = {
        {"video in the list", VIDEO_STREAM1, 3, video, 3 * kFrame},
        {"audio in the list", AUDIO_STREAM1, 2, pcm, 4'000'000},
        {"video from its rate", VIDEO_STREAM1, 10, video, 3'336'667},
        {"ADPCM audio from its rate", AUDIO_STREAM1, 10, adpcm, 4'000'000},
        {"other audio from its chunk rate", AUDIO_STREAM1, 3, pcm, 6'000'000},
        {"rate 0", VIDEO_STREAM1, 10, {1, 0, 0, 5, 0}, 0},
        {"audio of no bytes", AUDIO_STREAM1, 10, {1, 16000, 1, 100, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetChunkTime(list, c.stream, c.n, c.timing), c.time) << c.name;
    EXPECT_EQ(GetChunkTime({}, VIDEO_STREAM1, 0, video), 0);
}

TEST(AviChunkList, AbsurdRatesHoldChunkTimesAtTheLimit) {
    // Both cases come to about 4.3e19 ticks (1000 * 4,294,967,295 s * 10,000,000), past the 9.2e18
    // a signed 64-bit value holds, so the result must stop at the maximum and not wrap.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // One frame every 2^32 seconds; audio of 4 GB a chunk at one byte a second.
    EXPECT_EQ(GetChunkTime({}, VIDEO_STREAM1, 1000, {0xFFFFFFFFu, 1, 0, 5, 0}), kMax);
    EXPECT_EQ(GetChunkTime({}, AUDIO_STREAM1, 1000, {1, 1, 1, 1, 0xFFFFFFFFull}), kMax);
}

TEST(AviChunkList, ChunkDurations) {
    const auto list = List();
    EXPECT_EQ(GetChunkDuration(list, VIDEO_STREAM1, 0, kDuration), kFrame) << "audio between is not the next frame";
    EXPECT_EQ(GetChunkDuration(list, VIDEO_STREAM1, 4 * kFrame, kDuration), kDuration - 4 * kFrame) << "last frame";
    EXPECT_EQ(GetChunkDuration(list, AUDIO_STREAM1, 0, kDuration), 2'000'000);
    EXPECT_EQ(GetChunkDuration(list, AUDIO_STREAM1, 4'000'000, kDuration), 6'000'000);
    // Only an exact chunk time matches: tick 1 lies inside the first frame and still finds
    // nothing.
    EXPECT_FALSE(GetChunkDuration(list, VIDEO_STREAM1, 1, kDuration)) << "a time the list does not hold";
    EXPECT_FALSE(GetChunkDuration(list, AUDIO_STREAM1, kFrame, kDuration)) << "another stream's time";
}

TEST(AviChunkList, IndexesCountFromTheStartEntryAfterASeek) {
    const auto list = List();
    CAviChunkCounter counter;
    EXPECT_EQ(counter.Next(3), 0u);
    EXPECT_EQ(counter.Next(1), 1u);

    // Video resumes at the index of the start entry, audio at that of the first audio chunk after
    // it, here a2.
    counter.Restart(list, 5, true);  // v3, the key frame
    EXPECT_EQ(counter.Next(1), 3u);
    EXPECT_EQ(counter.Next(3), 2u);
    EXPECT_EQ(counter.Next(1), 4u);

    counter.Restart(list, 2, true);  // v1: audio read before it keeps v1's index for it
    EXPECT_EQ(counter.Next(3), 1u);
    EXPECT_EQ(counter.Next(1), 1u);
    EXPECT_EQ(counter.Next(1), 2u);

    counter.Restart(list, 7, true);  // v4: no audio after it
    EXPECT_EQ(counter.Next(1), 4u);
    EXPECT_EQ(counter.Next(3), 3u) << "past the audio table, not an early audio chunk";

    // Position 3 is v2. The audio count goes on from the 3 just handed out.
    counter.Restart(list, 3, false);
    EXPECT_EQ(counter.Next(1), 2u);
    EXPECT_EQ(counter.Next(3), 4u) << "without audio the audio counter is left alone";

    counter.Restart(list, 99, true);
    EXPECT_EQ(counter.Next(1), 3u) << "a start past the list changes nothing";
}

TEST(AviChunkList, VideoDurationsMakeRateSegments) {
    CAviFrameDurationTracker tracker;
    EXPECT_FALSE(tracker.Track(0));
    // A frame's duration is known only when the next frame arrives, so the segment starts at the
    // earlier frame's time, 0, and not at the time passed in.
    auto segment = tracker.Track(kFrame);
    ASSERT_TRUE(segment) << "a 30 fps duration in 100 ns must classify";
    EXPECT_EQ(segment->nRateIndex, 0);
    EXPECT_EQ(segment->rtStart, 0);
    EXPECT_FALSE(tracker.Track(2 * kFrame + 1)) << "within a tick of the last duration";

    // The step is 666,666 ticks, and the new segment starts at the previous frame, 666,667.
    segment = tracker.Track(2 * kFrame + 1 + 2 * kFrame);  // 15 fps from here
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->nRateIndex, 3);
    EXPECT_EQ(segment->rtStart, 2 * kFrame + 1);

    tracker.Reset();
    EXPECT_FALSE(tracker.Track(kDuration)) << "after a seek the first frame has no duration";
    EXPECT_FALSE(tracker.Track(kDuration + 13 * kFrame)) << "a duration of no known rate";
    EXPECT_FALSE(tracker.Track(kDuration + 13 * kFrame - 5)) << "time going back";
}

}  // namespace
