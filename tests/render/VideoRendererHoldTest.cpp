// The picture the video renderer holds when the graph pauses. The filter
// upstream reports the time of the last picture it passed on, and that is
// the time the player shows; the picture waiting in the renderer for its
// moment must therefore be the one on screen once paused, and a frame step
// goes on from it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "RenderSupport.h"
#include "dshow/EventCodes.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/TimedSource.h"

using namespace rendertest;

namespace {

// Long pictures leave ample time to pause while the next one waits, even on
// a loaded machine under the race detector.
constexpr REFERENCE_TIME kFrame = 10'000'000;  // 1 s

// One RGB32 pixel: the timed source's four bytes (the frame number) fill it.
CMediaType OnePixelType() {
    CMediaType type;
    for (int i = 0; i < VideoFormatCount(); ++i) {
        const VideoFormatEntry& entry = VideoFormatAt(i);
        if (entry.subtype == MEDIASUBTYPE_RGB32 && entry.formatType == FORMAT_VideoInfo) {
            PictureGeometry geometry;
            geometry.width = geometry.height = 1;
            geometry.avgTimePerFrame = kFrame;
            BuildVideoType(entry, geometry, &type);
        }
    }
    return type;
}

bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct HoldChain {
    HoldChain() {
        source->frameDuration = kFrame;
        source->frameCount = 10;
        source->type = OnePixelType();
        renderer->SetSurface(&surface);
        holder.graph->AddFilter(source.get(), L"Source");
        holder.graph->AddFilter(renderer.get(), kVideoRendererName);
    }
    ~HoldChain() {
        holder.graph->Stop();
        renderer->SetSurface(nullptr);
    }
    // The time of the last picture the source passed on: what an upstream
    // filter reports as the current position.
    REFERENCE_TIME Passed() {
        LONGLONG current = -1;
        source->Output()->GetCurrentPosition(&current);
        return current;
    }

    CHeadlessSurface surface;
    GraphHolder holder;
    ComRef<CTimedSource> source{MakeObject<CTimedSource>()};
    ComRef<CVideoRenderer> renderer{MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault)};
};

}  // namespace

TEST(VideoRendererHold, PausedFromRunningShowsThePictureWaitingForItsTimeAndStepsOnFromIt) {
    HoldChain chain;
    CFilterGraph* g = chain.holder.graph;
    ASSERT_EQ(S_OK, ConnectFilters(g, chain.source.get(), chain.renderer.get()));
    ASSERT_TRUE(SUCCEEDED(g->Run()));
    // The first picture is shown and the next one waits in the renderer.
    ASSERT_TRUE(chain.surface.WaitForFrames(1, 10000));
    ASSERT_TRUE(WaitUntil([&] { return chain.Passed() == chain.surface.LastPicture().start + kFrame; }))
        << "passed " << chain.Passed() << ", shown " << chain.surface.LastPicture().start;
    const long shownBefore = chain.surface.FrameCount();

    ASSERT_TRUE(SUCCEEDED(g->Pause()));
    OAFilterState state = State_Running;
    ASSERT_EQ(S_OK, g->GetState(10000, &state));
    EXPECT_EQ(State_Paused, state);
    ASSERT_TRUE(chain.surface.WaitForFrames(shownBefore + 1, 10000)) << "the held picture never reached the screen";
    const REFERENCE_TIME held = chain.surface.LastPicture().start;
    EXPECT_EQ(chain.Passed(), held);
    // Shown once: paused, it stays the picture on screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(shownBefore + 1, chain.surface.FrameCount());

    // A step shows the picture after the held one, not the held one again,
    // and the source has passed on exactly that one.
    const long shownAtPause = chain.surface.FrameCount();
    ASSERT_EQ(S_OK, g->Step(1, nullptr));
    ASSERT_TRUE(g->WaitForEvent(EC_STEP_COMPLETE, 10000));
    ASSERT_TRUE(chain.surface.WaitForFrames(shownAtPause + 1, 10000));
    EXPECT_EQ(held + kFrame, chain.surface.LastPicture().start);
    EXPECT_EQ(chain.Passed(), chain.surface.LastPicture().start);
    EXPECT_EQ(shownAtPause + 1, chain.surface.FrameCount());
}
