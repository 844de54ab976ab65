// The frames around a displayed MP4 sample, on plain frame lists.
#include <gtest/gtest.h>

#include <vector>

#include "Mp4FrameListBuilder.h"

namespace {

// At 90 kHz one step is 333,667 * 9 / 1000 = 3003.003, so each listed frame should last 3003
// ticks.
constexpr LONGLONG kStep = 333'667;  // 100 ns, one frame at 29.97 per second

// Eight samples; the key samples are 0 and 4.
CMp4FrameListBuilder::Frames EightFrames() {
    CMp4FrameListBuilder::Frames frames;
    for (std::uint32_t i = 0; i < 8; ++i) {
        auto f = std::make_shared<MP4_FRAME>();
        f->time = 5'000'000 + kStep * i;  // the track does not start at 0
        f->duration = kStep;
        f->sampleId = i + 1;
        f->frameType = i % 4 == 0 ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        frames.push_back(f);
    }
    return frames;
}

// Adding 0.5 before the cast rounds to the nearest tick, for values of zero or more only.
LONGLONG Ticks(LONGLONG rt) { return static_cast<LONGLONG>(rt * 9.0 / 1000.0 + 0.5); }

// The shown sample is never in its own list: previous runs from a key sample up to the one before
// it, next runs from the one after it through the next key sample. A time must match a sample
// exactly, so one unit off gives E_UNEXPECTED, while the first sample is found but has nothing
// before it and gives E_FAIL.
TEST(Mp4FrameListBuilder, PreviousAndNextFramesAroundTheShownSample) {
    const auto frames = EightFrames();
    const CMp4FrameListBuilder builder(frames);
    struct Case {
        const char* name;
        bool next;
        LONGLONG time;
        HRESULT result;
        std::vector<int> samples;  // indexes of the listed samples
    } cases[] = {
        {"previous within a group", false, frames[2]->time, S_OK, {0, 1}},
        {"previous of a key sample reaches back to the key before", false, frames[4]->time, S_OK, {0, 1, 2, 3}},
        {"previous of the first sample", false, frames[0]->time, E_FAIL, {}},
        {"previous of a time no sample has", false, frames[2]->time + 1, E_UNEXPECTED, {}},
        {"next up to the next key sample", true, frames[2]->time, S_OK, {3, 4}},
        {"next without a key after it ends at the last sample", true, frames[5]->time, S_OK, {6, 7}},
        {"next of the last sample", true, frames[7]->time, E_UNEXPECTED, {}},
        {"next of a time no sample has", true, frames[2]->time + 1, E_UNEXPECTED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FRAME_INFO> list;
        const HRESULT hr = c.next ? builder.NextFrames(c.time, &list) : builder.PreviousFrames(c.time, &list);
        EXPECT_EQ(hr, c.result);
        // This has to stop the test on a mismatch, because the loop uses the list's index on
        // c.samples. For the refused cases it also proves the list stayed empty.
        ASSERT_EQ(list.size(), c.samples.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& f = *frames[static_cast<size_t>(c.samples[i])];
            EXPECT_EQ(list[i].llFrameTimeCTS, Ticks(f.time - frames[0]->time)) << i;
            EXPECT_EQ(list[i].llFrameDurationCTS, Ticks(kStep)) << i;
        }
    }
}

TEST(Mp4FrameListBuilder, AnEmptyTrackListsNothing) {
    const CMp4FrameListBuilder::Frames none;
    const CMp4FrameListBuilder builder(none);
    std::vector<FRAME_INFO> list;
    EXPECT_EQ(builder.PreviousFrames(0, &list), E_UNEXPECTED);
    EXPECT_EQ(builder.NextFrames(0, &list), E_UNEXPECTED);
    EXPECT_TRUE(list.empty());
}

}  // namespace
