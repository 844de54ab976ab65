// The video renderer's window and picture interfaces as the player drives
// them: the owner window's surface receives the pictures, position and
// visibility; IBasicVideo reports the connected picture.
#include <gtest/gtest.h>

#include "RenderSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/MakeObject.h"

using namespace rendertest;

namespace {

// Keeps only the latest value of each call, plus a count of the pictures. The fields have no lock,
// so the test reads the count and the width only after it has waited for EC_COMPLETE.
class RecordingSurface final : public IVideoSurface {
public:
    void Present(const VideoPicture& picture) override {
        ++frames;
        width = picture.layout.width;
    }
    // The width and height go into the right and bottom members as they come, so rect holds a size
    // there and not edges: at left 10 and width 640, right would be 640, not 650.
    void SetPosition(LONG l, LONG t, LONG w, LONG h) override { rect = {l, t, w, h}; }
    void SetVisible(bool v) override { visible = v; }
    long frames = 0;
    int width = 0;
    RECT rect{};
    bool visible = false;
};

}  // namespace

TEST(VideoWindow, OwnerSurfaceGetsPicturesPositionAndVisibility) {
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    GraphHolder holder;
    CFilterGraph* g = holder.graph;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder,
                                                                       kQHVideoDecoderName)};
    ComRef<CVideoRenderer> renderer{MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault)};
    ASSERT_EQ(S_OK, source->Load(file.string(), VideoFraming::Mp4, false));
    g->AddFilter(source.get(), L"Source");
    g->AddFilter(decoder.get(), kQHVideoDecoderName);
    g->AddFilter(renderer.get(), kVideoRendererName);

    ComRef<IBasicVideo> basic;
    ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&basic)));
    REFTIME frameTime = 0;
    // Asked before any pin is connected, when there is no picture format to take a frame time
    // from.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, basic->get_AvgTimePerFrame(&frameTime));
    ASSERT_EQ(S_OK, ConnectFilters(g, source.get(), decoder.get()));
    ASSERT_EQ(S_OK, ConnectFilters(g, decoder.get(), renderer.get()));
    EXPECT_EQ(S_OK, basic->get_AvgTimePerFrame(&frameTime));
    // REFTIME is a double in seconds: 1 / 25 = 0.04, hence the comparison with a tolerance.
    EXPECT_NEAR(0.04, frameTime, 1e-6);  // 25 frames per second
    LONG width = 0;
    LONG height = 0;
    EXPECT_EQ(S_OK, basic->GetVideoSize(&width, &height));
    EXPECT_EQ(320, width);
    EXPECT_EQ(240, height);

    // What the player does when it attaches its video window.
    RecordingSurface surface;
    // An arbitrary number that serves as the key between the registration and put_Owner; no real
    // window stands behind it.
    const OAHWND window = 0x1234;
    RegisterVideoSurface(window, &surface);
    ComRef<IVideoWindow> video;
    ASSERT_EQ(S_OK, renderer->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)));
    EXPECT_EQ(S_OK, video->put_MessageDrain(window));
    EXPECT_EQ(S_OK, video->put_Owner(window));
    EXPECT_EQ(S_OK, video->put_WindowStyle(0x40000000 | 0x04000000));  // WS_CHILD | WS_CLIPSIBLINGS
    EXPECT_EQ(S_OK, video->SetWindowPosition(0, 0, 640, 360));
    EXPECT_EQ(S_OK, video->put_AutoShow(OATRUE));
    EXPECT_EQ(S_OK, video->put_BorderColor(0));
    EXPECT_EQ(S_OK, video->SetWindowForeground(OATRUE));
    EXPECT_EQ(S_OK, video->NotifyOwnerMessage(window, 0x0005, 0, 0));
    // The size has to reach the surface before the graph has run or shown a picture.
    EXPECT_EQ(640, surface.rect.right);
    EXPECT_EQ(360, surface.rect.bottom);
    OAHWND owner = 0;
    EXPECT_EQ(S_OK, video->get_Owner(&owner));
    EXPECT_EQ(window, owner);

    ASSERT_EQ(S_OK, g->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(g->Run()));
    ASSERT_TRUE(g->WaitForEvent(EC_COMPLETE, 30000));
    // 2.0 s at 25 frames per second make 50 pictures, each presented once.
    EXPECT_EQ(50, surface.frames);
    // The picture arrives in its own width of 320, although the window was set to 640.
    EXPECT_EQ(320, surface.width);
    EXPECT_TRUE(surface.visible);  // shown with its first picture (auto show)

    // What the teardown does.
    EXPECT_EQ(S_OK, video->put_MessageDrain(0));
    // Hidden while the owner is still set, so that the call reaches this surface.
    EXPECT_EQ(S_OK, video->put_Visible(OAFALSE));
    EXPECT_FALSE(surface.visible);
    // The surface is declared after the renderer and the graph holder and so is destroyed before
    // them: it has to be detached here, while it still exists.
    EXPECT_EQ(S_OK, video->put_Owner(0));
    EXPECT_EQ(S_OK, video->put_AutoShow(OAFALSE));
    // EC_COMPLETE does not stop a graph; it stays in the running state until this call.
    g->Stop();
    UnregisterVideoSurface(window);
}
