// Downloads that break off part-way through the whole graph (playprobe, as
// the player plays them): the server closes the connection, goes quiet, or
// breaks it off at 60 % of the recording. Playback shows what came, pauses
// on its last picture, says once why and how far the recording could be
// read, still seeks and steps inside that part, and leaves nothing in the
// cache after a clear_cache open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NetPlaySupport.h"
#include "NetServers.h"

namespace fs = std::filesystem;
using namespace bptest;
using namespace netplaytest;
using playprobetest::ProbeRun;

namespace {

// The "playback failed at MEDIATIME: REASON" lines of a run.
std::vector<std::string> FailureLines(const ProbeRun& run) {
    std::vector<std::string> lines;
    for (size_t at = run.output.find("playback failed at "); at != std::string::npos;
         at = run.output.find("playback failed at ", at + 1)) {
        const size_t end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return lines;
}

TEST_F(NetPlay, ADownloadThatBreaksOffPausesOnItsLastPictureSaysWhyOnceAndStillSeeks) {
    // The stall counts after a second and a half instead of 30 s.
    Settings("StallTimeoutMs=1500\n");
    const fs::path root = m_dir / "served";
    const Recording kvz = Kvz(), mp4 = Mp4(), mkv = Mkv(), cameraAvi = CameraAvi();
    for (const Recording* r : {&kvz, &mp4, &mkv}) Serve(root, *r);
    ASSERT_NO_FATAL_FAILURE(ServeCameraAvi(root, cameraAvi));
    CFaultServer server;
    ASSERT_TRUE(server.Start(root, m_dir / "fault"));
    // Each container once with the server closing early (the paths after
    // the break are shared); the stall and the reset once each.
    const struct {
        const Recording& recording;
        const char* fault;
        const char* reason;
    } cases[] = {
        {kvz, "cut60", "the connection was closed by the server"},
        {mp4, "cut60", "the connection was closed by the server"},
        {mkv, "cut60", "the connection was closed by the server"},
        {cameraAvi, "cut60", "the connection was closed by the server"},
        {kvz, "stall60", "the server sent nothing for 1500 ms"},
        {kvz, "reset60", "the connection was"},
        {mp4, "reset60", "the connection was"},
        {cameraAvi, "reset60", "the connection was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.recording.label) + " " + c.fault);
        const std::vector<std::string> expected = LocalPictures(c.recording);
        ASSERT_FALSE(expected.empty());
        const ProbeRun run = playprobetest::Probe(
            server.Url(std::string(c.fault) + "/" + c.recording.Name()) + "?clear_cache=1;play_local=0;",
            "play available indexed seek=0.1 step=1");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const std::vector<std::string> failures = FailureLines(run);
        ASSERT_EQ(failures.size(), 1u) << run.output;
        EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
        // Read up to somewhere inside the recording, as far as the pictures went.
        const long long readUpTo = NumberAfter(run, "playback failed at");
        EXPECT_GT(readUpTo, 0) << run.output;
        EXPECT_LT(readUpTo, kOneSecond) << run.output;
        EXPECT_EQ(NumberAfter(run, "available"), readUpTo) << run.output;
        // The pictures played before the pause are the local file's first ones.
        const size_t played = std::min(run.md5s.size(), expected.size());
        ASSERT_GE(played, 3u) << run.output;
        const size_t beforeSeek = run.md5s.size() - 2;
        for (size_t i = 0; i < beforeSeek; ++i) EXPECT_EQ(run.md5s[i], expected[i]) << "picture " << i;
        EXPECT_LT(beforeSeek, expected.size()) << "the break left pictures out";
        // The seek and the step inside the part that came: frames 3 and 4.
        EXPECT_EQ(run.md5s[beforeSeek], expected[3]) << run.output;
        EXPECT_EQ(run.md5s.back(), expected[4]) << run.output;
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{});
    }
}

}  // namespace
