// Stream validation, end times and the media-time origin on hand-made stream
// records (90 kHz times; one frame is 3000 ticks = 333,333 x 100 ns).
#include <gtest/gtest.h>

#include "SplitterIndexingTestSupport.h"

using namespace splitterindexing;
using splitidxtest::TestHost;

namespace {

constexpr LONGLONG kFrame = 333333;  // 100 ns, 3000 ticks

void SetStream(TestHost& host, STREAM_TYPE s, LONGLONG start, LONGLONG last, LONGLONG frame = kFrame) {
    STREAM_INFO& info = host.records[s].info;
    info.streamType = s;
    info.llStartCTS = start;
    info.ulStartCTS = static_cast<ULONG>(start);
    info.llLastCTS = last;
    info.llLastMinus1CTS = last - 3000;
    info.rtInitialFrameDuration = frame;
}

// Copies of the host's records for one call, stored back when the call's
// expression ends, as the indexer code does with the filter's.
class Records {
public:
    explicit Records(TestHost& host) : m_host(host) {
        for (int i = 0; i < 4; ++i) m_records[static_cast<size_t>(i)] = host.IndexedStream(static_cast<STREAM_TYPE>(i));
    }
    ~Records() {
        for (int i = 0; i < 4; ++i) m_host.SetIndexedStream(static_cast<STREAM_TYPE>(i), m_records[static_cast<size_t>(i)]);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    operator StreamRecords&() { return m_records; }

private:
    TestHost& m_host;
    StreamRecords m_records;
};

}  // namespace

TEST(StreamTimes, ConversionsRoundBothWays) {
    EXPECT_EQ(CtsToRefTime(3000), 333333);
    EXPECT_EQ(CtsToRefTime(90000), 10000000);
    EXPECT_EQ(RefTimeToCts(333333), 3000);
    EXPECT_EQ(RefTimeToCts(10000000), 90000);
    EXPECT_EQ(CtsToRefTime(1), 111);  // 111.1 rounds down
    EXPECT_EQ(CtsToRefTime(5), 556);  // 555.6 rounds up
}

// Video 1 runs 90000..450000 (E1 = 453000, tolerance 4 s = 360000). An
// audio stream left out, or sound past the pictures' end (which is not
// played), is told with the times the reviewer finds it at; so is a second
// camera left out whole as out of step with the first. A second camera that
// goes on after the first, by up to 4 s, is played to its end: nothing told.
TEST(StreamTimes, ValidateStreamsKeepsPlausibleStreamsAndDropsOthers) {
    struct Case {
        const char* name;
        STREAM_TYPE stream;
        LONGLONG start, last;
        bool valid;
        const wchar_t* told = L"";
        const wchar_t* toldPictures = L"";
    };
    const Case cases[] = {
        {"second video ending with the first", VIDEO_STREAM2, 180000, 450000, true},
        {"second video's last picture starting a tick before the first's end", VIDEO_STREAM2, 180000, 452999, true},
        {"second video's last picture starting at the first's end", VIDEO_STREAM2, 180000, 453000, true},
        {"second video ending exactly at E1 + T", VIDEO_STREAM2, 180000, 453000 + 360000 - 3000, true},
        {"second video ending one tick after E1 + T", VIDEO_STREAM2, 180000, 453000 + 360000 - 2999, false, L"",
         L"camera 2 is not shown: its pictures end at 00:00:08.03, 4.00 s after camera 1's last picture ends "
         L"(00:00:04.03); a camera that ends more than 4 s after camera 1 is taken as out of step with it"},
        {"second video ending before the first starts", VIDEO_STREAM2, 10000, 90000 - 3001, false, L"",
         L"camera 2 is not shown: its pictures end 0.00 s before camera 1's first picture, so they lie outside the "
         L"recording's time"},
        {"second video ending at the first's start", VIDEO_STREAM2, 10000, 90000 - 3000, true},
        {"audio ending with the video", AUDIO_STREAM1, 90000, 450000, true},
        {"audio ending 4 s early", AUDIO_STREAM1, 90000, 453000 - 360000 - 3000, true},
        // Played, but only as long as the pictures: the rest is told.
        {"audio ending a quarter second late", AUDIO_STREAM1, 90000, 453000 + 22500 - 3000, true},
        {"audio going on a second past the pictures", AUDIO_STREAM2, 90000, 453000 + 90000 - 3000, true,
         L"its last 1.0 s, after the pictures end (00:00:04), up to 00:00:05; the player plays the sound as long as "
         L"the pictures"},
        {"audio ending more than 4 s early", AUDIO_STREAM1, 90000, 453000 - 360000 - 3001, false,
         L"it ends at 00:00:00, 4.0 s before the pictures end (00:00:04); sound that ends more than 4 s from the "
         L"pictures is taken as out of step with them"},
        {"second audio ending more than 4 s late", AUDIO_STREAM2, 90000, 453000 + 360000, false,
         L"it ends at 00:00:08, 4.0 s after the pictures end (00:00:04); sound that ends more than 4 s from the "
         L"pictures is taken as out of step with them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        SetStream(host, VIDEO_STREAM1, 90000, 450000);
        SetStream(host, c.stream, c.start, c.last);
        const bool audio = c.stream == AUDIO_STREAM1 || c.stream == AUDIO_STREAM2;
        LeftOutSound leftOut;
        std::wstring picturesLeftOut;
        EXPECT_EQ(ValidateStreams(Records(host), &leftOut, &picturesLeftOut), audio && c.valid ? S_OK : S_FALSE);
        EXPECT_EQ(host.Present(c.stream), c.valid);
        EXPECT_TRUE(host.Present(VIDEO_STREAM1));
        const size_t track = c.stream == AUDIO_STREAM2 ? 1 : 0;
        EXPECT_EQ(WideToUtf8(leftOut[track]), WideToUtf8(c.told));
        EXPECT_EQ(leftOut[1 - track], L"");
        EXPECT_EQ(WideToUtf8(picturesLeftOut), WideToUtf8(c.toldPictures));
    }
}

TEST(StreamTimes, ValidateStreamsNeedsTheFirstVideoAndReportsMissingAudio) {
    TestHost noVideo;
    SetStream(noVideo, AUDIO_STREAM1, 90000, 450000);
    EXPECT_EQ(ValidateStreams(Records(noVideo)), E_FAIL);

    TestHost videoOnly;
    SetStream(videoOnly, VIDEO_STREAM1, 90000, 450000);
    EXPECT_EQ(ValidateStreams(Records(videoOnly)), S_FALSE);

    // One bad audio stream of two: the other keeps audio on.
    TestHost twoAudio;
    SetStream(twoAudio, VIDEO_STREAM1, 90000, 450000);
    SetStream(twoAudio, AUDIO_STREAM1, 90000, 40000);
    SetStream(twoAudio, AUDIO_STREAM2, 90000, 449000);
    EXPECT_EQ(ValidateStreams(Records(twoAudio)), S_OK);
    EXPECT_FALSE(twoAudio.Present(AUDIO_STREAM1));
    EXPECT_TRUE(twoAudio.Present(AUDIO_STREAM2));
}

// A second camera stopped after the first: the recording lasts to its end,
// and sound up to it is not told as going on past the pictures. Ending
// first, it leaves the length to the first camera.
TEST(StreamTimes, ASecondCameraEndingLaterLengthensTheRecording) {
    TestHost host;
    SetStream(host, VIDEO_STREAM1, 90000, 360000);
    SetStream(host, VIDEO_STREAM2, 90000, 414000);
    SetStream(host, AUDIO_STREAM1, 90000, 416000);
    LeftOutSound leftOut;
    EXPECT_EQ(ValidateStreams(Records(host), &leftOut), S_OK);
    EXPECT_TRUE(host.Present(VIDEO_STREAM2));
    EXPECT_EQ(leftOut[0], L"");
    StreamEndTimes ends;
    // (414000 - 90000 + 3000) ticks = 3.6333 s, truncated.
    EXPECT_EQ(UpdateStreamEndTimes(Records(host), CtsToRefTime(90000), &ends), 36333333);
    EXPECT_EQ(ends.rtLastFrameTime[VIDEO_STREAM1], 30000000);
    EXPECT_EQ(ends.rtLastFrameDuration[VIDEO_STREAM2], 333333);

    host.records[VIDEO_STREAM2].info.llLastCTS = 300000;
    EXPECT_EQ(UpdateStreamEndTimes(Records(host), CtsToRefTime(90000), &ends), 30333333);
}

TEST(StreamTimes, EndTimesFromTheFirstVideoStream) {
    TestHost host;
    SetStream(host, VIDEO_STREAM1, 90000, 450000);
    SetStream(host, AUDIO_STREAM1, 90000, 449040);
    StreamEndTimes ends;
    // (450000 - 90000 + 3000) ticks = 4.0333 s, truncated.
    EXPECT_EQ(UpdateStreamEndTimes(Records(host), CtsToRefTime(90000), &ends), 40333333);
    EXPECT_EQ(ends.rtLastFrameTime[VIDEO_STREAM1], 40000000);
    EXPECT_EQ(ends.rtLastFrameDuration[VIDEO_STREAM1], 333333);
    EXPECT_EQ(ends.rtLastFrameTime[AUDIO_STREAM1], 39893333);
    EXPECT_EQ(ends.rtLastFrameDuration[VIDEO_STREAM2], 0);  // absent: untouched

    // Without a frame duration the last two frames give it.
    host.records[VIDEO_STREAM1].info.rtInitialFrameDuration = 0;
    host.records[VIDEO_STREAM1].info.llLastMinus1CTS = 450000 - 6000;
    EXPECT_EQ(UpdateStreamEndTimes(Records(host), 0, &ends), 40666666);
}

// A KVZ camera whose rate dropped from 30 to 10 pictures a second: its last
// picture lasts its own 100 ms. The recording ended one first-picture step
// (33 ms) after that picture began, cutting the picture and the sound under
// it short. A step over a second is no picture rate; other containers keep
// the first pictures' step.
TEST(StreamTimes, TheLastPictureOfAKvzCameraLastsItsOwnStep) {
    struct Case {
        const char* name;
        LONGLONG lastStep;
        bool ownFinalStep;
        LONGLONG duration;
    } cases[] = {
        {"rate dropped to 10 a second", 9000, true, 41000000},     // (450000 - 90000 + 9000) ticks
        {"rate rose to 60 a second", 1500, true, 40166666},        // + 1500
        {"a step over a second", 90001, true, 40333333},           // the first pictures' 3000
        {"a step back (damaged)", -3000, true, 40333333},
        {"not a KVZ recording", 9000, false, 40333333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        SetStream(host, VIDEO_STREAM1, 90000, 450000);
        host.records[VIDEO_STREAM1].info.llLastMinus1CTS = 450000 - c.lastStep;
        // Sound a quarter second past the end of the last picture at 10 a
        // second: not told as going on past the pictures there, told where
        // they end earlier. (Only KVZ streams are validated.)
        SetStream(host, AUDIO_STREAM1, 90000, 459000 + 22500 - 3000);
        LeftOutSound leftOut;
        EXPECT_EQ(ValidateStreams(Records(host), &leftOut), S_OK);
        EXPECT_EQ(leftOut[0].empty(), c.lastStep == 9000);
        StreamEndTimes ends;
        EXPECT_EQ(UpdateStreamEndTimes(Records(host), CtsToRefTime(90000), &ends, c.ownFinalStep), c.duration);
        EXPECT_EQ(ends.rtLastFrameTime[VIDEO_STREAM1], 40000000);
        EXPECT_EQ(ends.rtLastFrameDuration[VIDEO_STREAM1], c.duration - 40000000);
    }
}

TEST(StreamTimes, OriginIsTheEarlierOfThePresentStreams) {
    struct Case {
        const char* name;
        bool audio;
        LONGLONG videoStart, audioStart;
        STREAM_TYPE originStream;
        LONGLONG rtOrigin;
    };
    const Case cases[] = {
        {"audio first", true, 93000, 90000, AUDIO_STREAM1, 10000000},
        {"video first", true, 90000, 93000, VIDEO_STREAM1, 10000000},
        {"equal starts", true, 90000, 90000, VIDEO_STREAM1, 10000000},
        // A recording without audio: its zeroed record must not become the origin.
        {"no audio", false, 90000, 0, VIDEO_STREAM1, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        SetStream(host, VIDEO_STREAM1, c.videoStart, 450000);
        host.records[VIDEO_STREAM1].info.rtDuration = 40000000;
        if (c.audio) SetStream(host, AUDIO_STREAM1, c.audioStart, 450000);
        MediaOrigin origin = SetOriginAndStartTimes(Records(host));
        EXPECT_EQ(origin.stream, c.originStream);
        EXPECT_EQ(origin.rtOrigin, c.rtOrigin);
        EXPECT_EQ(host.records[VIDEO_STREAM1].rtStreamStart, CtsToRefTime(c.videoStart) - c.rtOrigin);
        EXPECT_EQ(host.records[VIDEO_STREAM1].rtStreamStop, 40000000);
        if (c.audio) {
            EXPECT_EQ(host.records[AUDIO_STREAM1].rtStreamStart, CtsToRefTime(c.audioStart) - c.rtOrigin);
        }
    }
}

TEST(StreamTimes, CopyStreamInfoTakesOnlyTheIndexersPresentStreams) {
    TestHost host;
    host.records[AUDIO_STREAM2].info.streamType = AUDIO_STREAM2;
    host.records[AUDIO_STREAM2].info.llStartCTS = 77;
    STREAM_INFO info[4] = {};
    info[0].streamType = VIDEO_STREAM1;
    info[0].llLastCTS = 450000;
    info[1].streamType = AUDIO_STREAM1;  // in the wrong slot: not copied
    info[2].streamType = AUDIO_STREAM1;
    info[2].llStartCTS = 90000;
    info[3].streamType = UNDEF_STREAM;
    CopyStreamInfo(info, Records(host));
    EXPECT_EQ(host.records[VIDEO_STREAM1].info.llLastCTS, 450000);
    EXPECT_EQ(host.records[VIDEO_STREAM2].info.streamType, UNDEF_STREAM);
    EXPECT_EQ(host.records[AUDIO_STREAM1].info.llStartCTS, 90000);
    EXPECT_EQ(host.records[AUDIO_STREAM2].info.llStartCTS, 77);
}
