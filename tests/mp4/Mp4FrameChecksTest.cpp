// The checks an MP4 frame table passes before playback: the samples damage
// left unplayable go, the rest stay in read order with their durations
// mended; an intact table, reordered pictures included, is left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4/Mp4FrameChecks.h"

namespace {

using mp4checks::DropDamagedMp4Frames;

constexpr std::int64_t kFrame = 333333;  // 30 frames a second
constexpr int kFrames = 300;
constexpr std::int64_t kDuration = kFrames * kFrame;  // ten seconds

// Video samples 1..n, one frame apart, in read order, sizes 1000.
std::vector<MP4_FRAME> Video(int n) {
    std::vector<MP4_FRAME> frames;
    for (int i = 0; i < n; ++i) {
        MP4_FRAME f;
        f.time = i * kFrame;
        f.duration = kFrame;
        f.offset = 1000 + 1000 * std::uint64_t(i);
        f.size = 1000;
        f.sampleId = std::uint32_t(i + 1);
        frames.push_back(f);
    }
    return frames;
}

std::vector<std::uint32_t> Ids(const std::vector<MP4_FRAME>& frames) {
    std::vector<std::uint32_t> ids;
    for (const MP4_FRAME& f : frames) ids.push_back(f.sampleId);
    return ids;
}

// Every sample but those from `first` to `last`.
std::vector<std::uint32_t> IdsBut(std::uint32_t first = 0, std::uint32_t last = 0) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= std::uint32_t(kFrames); ++id) {
        if (id < first || id > last) ids.push_back(id);
    }
    return ids;
}

TEST(Mp4FrameChecks, LeavesOutTheDamagedSamplesAndKeepsTheRestInReadOrder) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<MP4_FRAME>&);
        std::vector<std::uint32_t> left;
    };
    const Case cases[] = {
        {"intact", [](std::vector<MP4_FRAME>&) {}, IdsBut()},
        // Presentation order runs back over reordered pictures: not damage.
        {"reordered pictures",
         [](std::vector<MP4_FRAME>& f) {
             for (size_t i = 1; i + 2 < f.size(); i += 3) std::swap(f[i].time, f[i + 2].time);
         },
         IdsBut()},
        {"a picture larger than any", [](std::vector<MP4_FRAME>& f) { f[10].size = 40u << 20; }, IdsBut(11, 11)},
        {"a sound frame larger than any",
         [](std::vector<MP4_FRAME>& f) {
             f[5].track = MP4_AUDIO_TRACK;
             f[5].size = 300000;
         },
         IdsBut(6, 6)},
        // Times from sample 20 on jump minutes ahead, past the end.
        {"times past the end",
         [](std::vector<MP4_FRAME>& f) {
             for (size_t i = 19; i < f.size(); ++i) f[i].time += 3LL * 60 * 10000000;
         },
         IdsBut(20, kFrames)},
        // One picture's time jumps seven seconds ahead, within the
        // recording: it goes, not the pictures after it.
        {"one time ahead", [](std::vector<MP4_FRAME>& f) { f[5].time = 220 * kFrame; }, IdsBut(6, 6)},
        // A time falling back as far as reordered pictures may from the one
        // read before it stays; one tick further it goes (two pictures of one
        // time before it, so that leaving it out is the one shortest mend).
        {"a time back by the slack",
         [](std::vector<MP4_FRAME>& f) {
             f[98].time = 99 * kFrame;
             f[100].time = 99 * kFrame - mp4checks::kMp4TimeSlackHns;
         },
         IdsBut()},
        {"a time back past the slack",
         [](std::vector<MP4_FRAME>& f) {
             f[98].time = 99 * kFrame;
             f[100].time = 99 * kFrame - mp4checks::kMp4TimeSlackHns - 1;
         },
         IdsBut(101, 101)},
        // A run of pictures read five seconds before its time (its chunk's
        // offset damaged).
        {"a run read early",
         [](std::vector<MP4_FRAME>& f) {
             for (size_t i = 3; i < 9; ++i) f[i].time += 150 * kFrame;
         },
         IdsBut(4, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MP4_FRAME> frames = Video(kFrames);
        c.damage(frames);
        const auto dropped = DropDamagedMp4Frames(frames, kDuration);
        EXPECT_EQ(Ids(frames), c.left);
        EXPECT_EQ(dropped.size(), kFrames - c.left.size());
        for (const auto& d : dropped) EXPECT_FALSE(d.reason.empty());
    }
}

TEST(Mp4FrameChecks, APictureBeforeOnesLeftOutLastsUntilTheNextOneKeptAndNotPastTheEnd) {
    std::vector<MP4_FRAME> frames = Video(kFrames);
    frames[10].size = 40u << 20;  // sample 11 goes: sample 10 lasts two frames
    // Samples 296 on go: 295 (its step to them damaged) ends at the end.
    for (size_t i = 295; i < frames.size(); ++i) frames[i].time += 3LL * 60 * 10000000;
    frames[294].duration = 3LL * 60 * 10000000;
    DropDamagedMp4Frames(frames, kDuration);
    ASSERT_EQ(frames.size(), 294u);
    EXPECT_EQ(frames[9].duration, 2 * kFrame);
    EXPECT_EQ(frames.back().sampleId, 295u);
    EXPECT_EQ(frames.back().time + frames.back().duration, kDuration);
    EXPECT_EQ(frames[0].duration, kFrame) << "the others keep theirs";
}

}  // namespace
