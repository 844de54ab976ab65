// Picture-in-picture through playprobe: both cameras decoded on their own
// streaming threads and composed into one picture. Also built for the race
// detector, where it is the one whole-graph run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ProbeSupport.h"

namespace fs = std::filesystem;
using playprobetest::PictureCodes;
using playprobetest::Probe;
using playprobetest::ProbeRun;
using playprobetest::TwoCameraRecording;
using playprobetest::TwoCameraRecordingWithCameraTwoGoingOnLonger;

namespace {

constexpr double kFrame = 10000000 / 30.0;

// The composing camera waits for the other camera's picture of its moment,
// so no composed picture lacks the inset or shows an older one, also while
// the second decoder starts up after the seek and on a busy machine.
TEST(TwoCameraPlayback, PictureInPictureInsetShowsCameraTwoOfTheSameMoment) {
    const fs::path dir = TwoCameraRecording();
    // The large bottom-right inset of a 640x480 picture: 256x192, 6 pixels in.
    const ProbeRun run = Probe(dir / "rec.kvz", "pause seek=1.5 pip=7 play",
                               "PLAYPROBE_FRAME_CODES='picture;378,282,256,192'");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The start, the seek's picture, then from the picture-in-picture seek on
    // to the end, both cameras decoded: each shows camera 2's frame of the
    // same moment (camera 2 starts 30 frames later).
    const std::vector<std::pair<int, int>> read = PictureCodes(run);
    ASSERT_EQ(read.size(), run.times.size());
    ASSERT_EQ(read.size(), 3u + 44u) << run.output;
    for (size_t i = 2; i < read.size(); ++i) {
        const int frame = int(std::lround(double(run.times[i]) / kFrame));
        EXPECT_EQ(read[i].first, frame) << "picture " << i;
        EXPECT_EQ(read[i].second, frame - 30) << "picture " << i << " at frame " << frame;
    }
}

// Camera 2 going on 0.6 s after camera 1, whose last picture the index
// stretches to camera 2's end: picture-in-picture goes on to camera 2's last
// picture, each at its own time, camera 1's last picture standing in for the
// camera-1 part, whichever camera is shown. Before, the output followed
// camera 1: its stretched last picture was composed once, with the inset of
// that moment, and none of camera 2's later pictures was shown (a seek into
// that stretch showed a later camera-2 picture under camera 1's time).
TEST(TwoCameraPlayback, PictureInPictureGoesOnWithTheCameraThatEndsLast) {
    const fs::path dir = TwoCameraRecordingWithCameraTwoGoingOnLonger();
    const struct {
        const char* label;
        const char* commands;
        int shown;  // the camera of the main picture
        size_t from;  // the frame the composed pictures start at
    } cases[] = {
        {"camera 1 shown, played", "pause seek=2.5 pip=7 play", 0, 75},
        {"camera 2 shown, played", "pause seek=2.5 camera=1 pip=7 play", 1, 75},
        {"camera 1 shown, a seek into the stretch", "pause seek=2.5 pip=7 seek=3.3", 0, 99},
    };
    constexpr int kCameraOnesLast = 89, kCameraTwosLast = 107;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProbeRun run = Probe(dir / "rec.kvz", c.commands, "PLAYPROBE_FRAME_CODES='picture;378,282,256,192'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<std::pair<int, int>> read = PictureCodes(run);
        ASSERT_EQ(read.size(), run.times.size());
        const bool played = std::string(c.commands).ends_with("play");
        const size_t count = played ? size_t(kCameraTwosLast) + 1 - c.from : 1;
        ASSERT_GE(read.size(), count) << run.output;
        for (size_t i = read.size() - count; i < read.size(); ++i) {
            const int frame = int(c.from + (i - (read.size() - count)));
            EXPECT_NEAR(double(run.times[i]), frame * kFrame, 2.0) << "picture " << i;
            const int cameraOne = std::min(frame, kCameraOnesLast);
            const std::pair<int, int> expected = c.shown == 0 ? std::pair{cameraOne, frame} : std::pair{frame, cameraOne};
            EXPECT_EQ(read[i], expected) << "picture " << i << " at frame " << frame;
        }
        if (HasFailure()) ADD_FAILURE() << run.output;
    }
}

}  // namespace
