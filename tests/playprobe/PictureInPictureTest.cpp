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
using playprobetest::TwoCameraRecordingWithCameraTwoGoingOnFarLonger;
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

// Camera 2 going on after camera 1: picture-in-picture goes on to camera 2's
// last picture, each at its own time, whichever camera is shown. Where the
// index stretches camera 1's last picture to camera 2's end (0.6 s longer),
// that picture stands in for camera 1's part; where camera 1 keeps its own
// end (1.5 s longer), the player plays on with camera 2 past it, alone or
// still over camera 1's last picture as the seek there comes. Before, the
// output followed camera 1: its last picture was composed once and none of
// camera 2's later pictures was shown (a seek there showed a later camera-2
// inset under camera 1's time); and once camera 2 paced, camera 1's last
// pictures stayed in its decoder until the end of the file, which the
// reading reached only after the composition had waited 4 s and shown
// camera 1's picture before them in their place.
TEST(TwoCameraPlayback, PictureInPictureGoesOnWithTheCameraThatEndsLast) {
    const struct {
        const char* label;
        fs::path (*recording)();
        const char* commands;
        int shown;  // the camera of the main picture
        size_t from, to;  // the frames the last pictures show
    } cases[] = {
        {"0.6 s longer, camera 1 shown, played", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=2.5 pip=7 play", 0, 75, 107},
        {"0.6 s longer, camera 2 shown, played", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=2.5 camera=1 pip=7 play", 1, 75, 107},
        {"0.6 s longer, camera 1 shown, a seek into the stretch", TwoCameraRecordingWithCameraTwoGoingOnLonger,
         "pause seek=2.5 pip=7 seek=3.3", 0, 99, 99},
        {"1.5 s longer, camera 1 shown, played", TwoCameraRecordingWithCameraTwoGoingOnFarLonger,
         "pause seek=2.5 pip=7 play", 0, 75, 134},
    };
    constexpr int kCameraOnesLast = 89;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProbeRun run =
            Probe(c.recording() / "rec.kvz", c.commands, "PLAYPROBE_FRAME_CODES='picture;378,282,256,192'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::vector<std::pair<int, int>> read = PictureCodes(run);
        ASSERT_EQ(read.size(), run.times.size());
        // Matched by time from the last picture back to the one of frame
        // `from`: where the player switches to camera 2 alone past camera 1's
        // end, the moment it switches at may be shown twice, composed and then
        // alone, so the pictures are not counted off from the end.
        std::vector<bool> seen(c.to + 1 - c.from, false);
        int wrong = 0;
        for (size_t i = read.size(); i-- > 0;) {
            const int frame = int(std::lround(double(run.times[i]) / kFrame));
            EXPECT_NEAR(double(run.times[i]), frame * kFrame, 2.0) << "picture " << i;
            if (frame < int(c.from) || frame > int(c.to)) {
                ADD_FAILURE() << "picture " << i << " at frame " << frame << " outside " << c.from << "-" << c.to;
                ++wrong;
                break;
            }
            if (i + 1 < read.size()) {
                const long long next = run.times[i + 1];
                EXPECT_TRUE(run.times[i] < next || (run.times[i] == next && frame > kCameraOnesLast))
                    << "picture " << i << " at " << run.times[i] << " before one at " << next;
            }
            seen[size_t(frame) - c.from] = true;
            const int cameraOne = std::min(frame, kCameraOnesLast);
            const std::pair<int, int> composed = c.shown == 0 ? std::pair{cameraOne, frame} : std::pair{frame, cameraOne};
            // Camera 2 shown alone past camera 1's own end: its code is read
            // in the main picture's band, the inset's rectangle holds no band.
            const bool alone = c.recording == TwoCameraRecordingWithCameraTwoGoingOnFarLonger && frame > kCameraOnesLast &&
                               read[i].first == frame;
            if (read[i] != composed && !alone) {
                ADD_FAILURE() << "picture " << i << " at frame " << frame << " shows " << read[i].first << ","
                              << read[i].second;
                ++wrong;
            }
            if (frame == int(c.from)) break;
        }
        for (size_t f = 0; f < seen.size(); ++f) {
            if (!seen[f]) {
                ADD_FAILURE() << "frame " << c.from + f << " was not shown";
                ++wrong;
            }
        }
        if (wrong > 0) ADD_FAILURE() << run.output;
    }
}

}  // namespace
