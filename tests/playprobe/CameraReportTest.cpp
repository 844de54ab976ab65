// The second camera's reports through the whole graph: a recording with one
// camera never reports a second one, not even as missing, while a two-camera
// recording reports camera 2 as not there when a seek lands before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using playprobetest::Probe;
using playprobetest::ProbeEvent;
using playprobetest::ProbeRun;

namespace {

constexpr long long kSecond = 10000000;

fs::path OneCameraKvz() { return playprobetest::OneCameraRecording() / "rec.kvz"; }

fs::path OneCameraMp4() {
    return bptest::Fixture("camera-report-one-camera.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 -f mp4 \"$OUT\"");
}

fs::path TwoCameraKvz() { return playprobetest::TwoCameraRecording() / "rec.kvz"; }

// Seeks inside the first camera's time range, a backward and a forward step,
// and a seek back to the start. Camera 2, when there is one, starts at 1 s:
// the seek to 0.5 s lands before it.
TEST(CameraReports, ASeekReportsTheSecondCameraOnlyWhenTheRecordingHasOne) {
    struct Case {
        const char* label;
        fs::path (*recording)();
        int notThereAfterTheSeekBeforeCameraTwo;
    };
    const Case cases[] = {
        {"one-camera KVZ", OneCameraKvz, 0},
        {"MP4", OneCameraMp4, 0},
        {"two-camera KVZ", TwoCameraKvz, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProbeRun run = Probe(c.recording(), "pause seek=1.5 seek=0.5 back=1 step=1 seek=1 seek=0");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_EQ(run.times.size(), 7u) << run.output;
        EXPECT_NEAR(double(run.times[2]), 0.5 * kSecond, 1000.0) << run.output;
        EXPECT_EQ(run.times[6], 0) << run.output;

        int notThere = 0;
        for (const ProbeEvent& e : run.Events("stream-detected")) {
            if (c.notThereAfterTheSeekBeforeCameraTwo == 0) {
                ADD_FAILURE() << "a one-camera recording reported camera " << e.wParam + 1 << "\n" << run.output;
                continue;
            }
            // The seek to 0.5 s, with the picture it shows: camera 2 is not there.
            if (e.picturesBefore >= 2 && e.picturesBefore <= 3 && e.wParam == 1 && e.lParam == -1) ++notThere;
        }
        if (c.notThereAfterTheSeekBeforeCameraTwo != 0) {
            EXPECT_GE(notThere, 1) << run.output;
        }
    }
}

}  // namespace
