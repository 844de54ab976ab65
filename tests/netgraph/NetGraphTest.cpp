// A recording played through the whole graph while it is still coming from
// a loopback HTTP server: the source's download thread, the splitter's pull
// thread, the decoder and the renderers all run at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "NetServers.h"
#include "PlaybackGraph.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"

namespace fs = std::filesystem;
using namespace splitterfiltertest;

namespace {

// Waits for the end of playback; `downloadEnded` tells whether the source
// reported its download complete on the way.
bool AwaitComplete(CFilterGraph* graph, DWORD msTimeout, bool* downloadEnded) {
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (graph->GetEvent(&code, &p1, &p2, msTimeout) != S_OK) return false;
        graph->FreeEventParams(code, p1, p2);
        if (code == EC_BUFFERING_DATA && p2 != 0) *downloadEnded = true;
        if (code == EC_COMPLETE) return true;
    }
}

TEST(NetGraph, KvzOverHttpPlaysEveryPictureWhileItDownloads) {
    const fs::path rec =
        Recording("netgraph-kvz-8s", "--duration 8 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml");
    const std::vector<std::string> expected = CameraFrameMd5(rec / "rec.kvz", 1);
    ASSERT_EQ(expected.size(), 240u);
    bptest::ScopedXdgHome home;
    bptest::TempDir dir;
    fs::create_directories(dir / "served");
    for (const char* name : {"rec.kvz", "rec.idx", "rec.xml"}) fs::copy_file(rec / name, dir / "served" / name);
    // The server sends the first three quarters (the connection reads the
    // first 800 KB of the 1.1 MB) and the rest once the graph runs.
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(dir / "served", dir / "fault"));

    PlaybackGraph g;
    ASSERT_EQ(S_OK, g.Build(server.Url("gate/rec.kvz"))) << bptest::ReadFile(g.log);
    g.surface.KeepAll(true);
    ASSERT_EQ(S_OK, g.graph->SetSyncSource(nullptr));
    // The events of the connection so far: the download must still be under way.
    bool downloadEnded = false;
    EXPECT_FALSE(AwaitComplete(g.graph, 0, &downloadEnded));
    EXPECT_FALSE(downloadEnded) << "the download was complete before playback started";
    ASSERT_TRUE(SUCCEEDED(g.graph->Run()));
    bptest::WriteFile(server.GateFile(), "");
    ASSERT_TRUE(AwaitComplete(g.graph, 60000, &downloadEnded)) << bptest::ReadFile(g.log);
    EXPECT_TRUE(downloadEnded);

    std::vector<std::string> shown;
    for (const auto& picture : g.surface.AllPictures()) shown.push_back(PictureMd5(picture));
    EXPECT_EQ(shown.size(), expected.size());
    const auto diff = std::mismatch(expected.begin(), expected.end(), shown.begin(), shown.end());
    EXPECT_TRUE(diff.first == expected.end() && diff.second == shown.end())
        << "first difference at picture " << (diff.first - expected.begin());
}

}  // namespace
