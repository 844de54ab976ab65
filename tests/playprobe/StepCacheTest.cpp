// Backward steps served from the video decoder's cache of decoded pictures
// show what decoding shows: each container stepped back twenty pictures from
// the middle of a group of pictures, across its key frame into the group
// before, then forward and after a seek into another group, picture for
// picture ffmpeg's at its exact media time, with the cache on and off; the
// cache holds no more than one group and stays within its limit. With
// picture-in-picture, the inset stays camera 2's frame of the same moment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::FfmpegMd5;
using playprobetest::FfprobeTimes;
using playprobetest::OneCameraRecording;
using playprobetest::PictureCodes;
using playprobetest::Probe;
using playprobetest::ProbeRun;
using playprobetest::TwoCameraRecording;

namespace {

constexpr int kGop = 15;
constexpr double kFrame = 10000000 / 30.0;

// Frame 37 lies in the middle of the group from 30; twenty steps back end on
// frame 17, in the group from 15; five steps forward; then a seek to frame 51
// in the last group, two steps back and eight forward, beyond the pictures
// the seek decoded (the decoder picks up from the cached ones). Seeks go to
// the middle of a frame: Matroska times are whole milliseconds.
constexpr char kCommands[] = "pause seek=1.25 back=20 step=5 seek=1.7166667 back=2 step=8 stepcache";
std::vector<size_t> ExpectedFrames() {
    std::vector<size_t> frames = {0, 37};
    for (size_t f = 36; f >= 17; --f) frames.push_back(f);
    for (size_t f = 18; f <= 22; ++f) frames.push_back(f);
    frames.insert(frames.end(), {51, 50, 49});
    for (size_t f = 50; f <= 57; ++f) frames.push_back(f);
    return frames;
}

struct StepCounters {
    long long decoders = -1, hits = -1, rebuilds = -1, peak = -1, limit = -1, pictures = -1;
};

StepCounters ReadCounters(const ProbeRun& run) {
    StepCounters c;
    const size_t at = run.output.rfind("stepcache decoders=");
    if (at != std::string::npos) {
        long long bytes = 0;
        std::sscanf(run.output.c_str() + at,
                    "stepcache decoders=%lld hits=%lld rebuilds=%lld bytes=%lld peak=%lld limit=%lld pictures=%lld",
                    &c.decoders, &c.hits, &c.rebuilds, &bytes, &c.peak, &c.limit, &c.pictures);
    }
    return c;
}

// 2 s at 30 frames a second with sound, a key frame every 15, at the size of
// the container's video mode (so no picture is scaled).
std::string Source(const std::string& size) {
    return "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
           ":rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 ";
}

TEST(StepCache, TwentyBackwardStepsAcrossAKeyFrameShowFfmpegsPicturesWithTheCacheOnAndOff) {
    struct Case {
        const char* name;
        fs::path (*recording)();
        fs::path (*pictures)();
    };
    const Case cases[] = {
        {"MP4",
         [] {
             return bptest::Fixture("stepcache.mp4", Source("720x480") + "-c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                                                         "-g 15 -bf 0 -c:a aac -b:a 64k -f mp4 \"$OUT\"");
         },
         nullptr},
        {"Matroska",
         [] {
             return bptest::Fixture("stepcache.mkv", Source("720x480") + "-c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                                                         "-g 15 -bf 0 -c:a aac -b:a 64k -f mp4 \"$OUT.mp4\" "
                                                                         "&& mkvmerge -q -o \"$OUT\" \"$OUT.mp4\" && rm -f \"$OUT.mp4\"");
         },
         nullptr},
        {"RurOv AVI",
         [] {
             return bptest::Fixture("stepcache.avi", Source("848x480") + "-c:v libx264 -preset ultrafast -bf 0 -g 15 "
                                                                         "-c:a pcm_s16le -ac 1 -f avi \"$OUT\"");
         },
         nullptr},
        {"KVZ", [] { return OneCameraRecording() / "rec.kvz"; }, [] { return OneCameraRecording() / "rec-cam1.mp4"; }},
    };
    const std::vector<size_t> frames = ExpectedFrames();
    for (const Case& c : cases) {
        const fs::path recording = c.recording();
        const fs::path pictures = c.pictures != nullptr ? c.pictures() : recording;
        const std::vector<std::string> md5s = FfmpegMd5(pictures);
        const std::vector<long long> times = FfprobeTimes(pictures);
        ASSERT_EQ(md5s.size(), times.size()) << c.name;
        ASSERT_GE(md5s.size(), 60u) << c.name;
        for (const char* cache : {"1", "0"}) {
            SCOPED_TRACE(std::string(c.name) + ", cache " + (cache[0] == '1' ? "on" : "off"));
            const ProbeRun run = Probe(recording, std::string("stepcache=") + cache + " " + kCommands);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            ASSERT_EQ(run.md5s.size(), frames.size()) << run.output;
            for (size_t n = 0; n < frames.size(); ++n) {
                EXPECT_EQ(run.md5s[n], md5s[frames[n]]) << "picture " << n << ", frame " << frames[n];
                EXPECT_EQ(run.times[n], times[frames[n]]) << "picture " << n << ", frame " << frames[n];
            }
            const StepCounters counters = ReadCounters(run);
            ASSERT_EQ(counters.decoders, 1) << run.output;
            if (cache[0] == '1') {
                EXPECT_GE(counters.hits, 19) << "steps inside a decoded group are served from the cache";
                EXPECT_GE(counters.rebuilds, 1) << "the steps past the cached pictures decoded on from them";
                EXPECT_GT(counters.pictures, 0);
                EXPECT_LE(counters.pictures, kGop) << "no more than one group of pictures";
                EXPECT_LE(counters.peak, counters.limit);
            } else {
                EXPECT_EQ(counters.hits, 0);
                EXPECT_EQ(counters.peak, 0);
            }
        }
    }
}

// Both cameras decoded, each by its own decoder with its own cache: stepping
// back from frame 67 to 47 (camera 2 starts 30 frames later) and forward
// again, every composed picture shows camera 1's frame of its time and camera
// 2's of the same moment, the same pictures with the cache on and off.
TEST(StepCache, PictureInPictureStepsShowCameraTwoOfTheSameMomentWithTheCacheOnAndOff) {
    const fs::path dir = TwoCameraRecording();
    std::vector<std::string> shown[2];
    for (int cache : {1, 0}) {
        SCOPED_TRACE(cache == 1 ? "cache on" : "cache off");
        const ProbeRun run =
            Probe(dir / "rec.kvz", "stepcache=" + std::to_string(cache) + " pause seek=2.2333334 pip=7 back=20 step=3 stepcache",
                  "PLAYPROBE_FRAME_CODES='picture;378,282,256,192'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<std::pair<int, int>> read = PictureCodes(run);
        ASSERT_EQ(read.size(), 3u + 20u + 3u) << run.output;
        for (size_t i = 2; i < read.size(); ++i) {
            const int frame = int(std::lround(double(run.times[i]) / kFrame));
            const int expected = i < 23 ? 67 - int(i - 2) : 47 + int(i - 22);
            EXPECT_EQ(frame, expected) << "picture " << i;
            EXPECT_EQ(read[i].first, frame) << "picture " << i;
            EXPECT_EQ(read[i].second, frame - 30) << "picture " << i << " at frame " << frame;
        }
        const StepCounters counters = ReadCounters(run);
        ASSERT_EQ(counters.decoders, 2) << run.output;
        if (cache == 1) {
            EXPECT_GE(counters.hits, 19);
            EXPECT_LE(counters.pictures, 2 * kGop);
            EXPECT_LE(counters.peak, counters.limit);
        }
        shown[cache] = run.md5s;
    }
    EXPECT_EQ(shown[1], shown[0]) << "the composed pictures are the same with and without the cache";
}

}  // namespace
