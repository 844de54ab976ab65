// Picture-in-picture through playprobe: both cameras decoded on their own
// streaming threads and composed into one picture. Also built for the race
// detector, where it is the one whole-graph run.
#include <gtest/gtest.h>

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

}  // namespace
