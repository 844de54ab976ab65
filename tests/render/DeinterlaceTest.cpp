// The deinterlacer on an interlaced H.264 recording: its pictures equal
// ffmpeg's yadif, combing falls by more than half, and switched off it
// passes the interlaced pictures through. A picture whose size is not its
// type's is deinterlaced at its own size and scaled after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "RenderSupport.h"
#include "TestSupport.h"
#include "dshow/EventCodes.h"
#include "dshowfilters/DeinterlaceFilter.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/MakeObject.h"

using namespace rendertest;

namespace {

// Two fields of a moving picture of `size` ("WxH") woven into each frame,
// coded as interlaced with the given field order ("tff" or "bff").
std::filesystem::path InterlacedFixture(const std::string& order, const std::string& size = "320x240") {
    const std::string mode = order == "tff" ? "interleave_top" : "interleave_bottom";
    return bptest::Fixture("render_interlaced_" + order + "_" + size + ".mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=50 -vf tinterlace=mode=" +
                               mode + ",setfield=" + order +
                               " -t 0.6 -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params " + order +
                               "=1 -pix_fmt yuv420p -g 25 -bf 0 -f mp4 \"$OUT\"");
}

// Share of luma pixels that stand out from both lines around them in the
// same direction: the zigzag that two woven fields of a moving picture leave.
double Combing(const CHeadlessSurface::Picture& p) {
    const int w = p.layout.width;
    const int h = p.layout.height;
    long combed = 0;
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int above = p.bytes[size_t((y - 1) * w + x)];
            const int here = p.bytes[size_t(y * w + x)];
            const int below = p.bytes[size_t((y + 1) * w + x)];
            if ((above - here) * (below - here) > 400) ++combed;
        }
    }
    return double(combed) / (double(w) * h);
}

// `typeSize`: the width and height the source's video type gives; {0, 0}:
// the stream's own.
std::vector<CHeadlessSurface::Picture> Play(const std::filesystem::path& file, bool deinterlace,
                                            std::pair<int, int> typeSize = {0, 0}) {
    GraphHolder holder;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    source->AnnounceVideoSize(typeSize.first, typeSize.second);
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QhiFfdshow, kQhiFfdshowName)};
    ComRef<CDeinterlaceFilter> fieldmix{MakeObject<CDeinterlaceFilter>(nullptr)};
    ComRef<CVideoRenderer> renderer{MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault)};
    CHeadlessSurface surface;
    surface.KeepAll(true);
    renderer->SetSurface(&surface);
    EXPECT_EQ(S_OK, source->Load(file.string(), VideoFraming::StartCodes, false));
    CFilterGraph* g = holder.graph;
    g->AddFilter(source.get(), L"Source");
    g->AddFilter(decoder.get(), kQhiFfdshowName);
    g->AddFilter(fieldmix.get(), L"Deinterlace 1");
    g->AddFilter(renderer.get(), kVideoRendererName);

    ComRef<IFieldmix> control;
    EXPECT_EQ(S_OK, fieldmix->QueryInterface(IID_IFieldmix, reinterpret_cast<void**>(&control)));
    EXPECT_EQ(S_OK, control->InitializeLogging(L"/tmp/unused.log"));
    EXPECT_EQ(S_OK, control->EnableDeinterlacing(deinterlace ? TRUE : FALSE));

    EXPECT_EQ(S_OK, ConnectFilters(g, source.get(), decoder.get()));
    EXPECT_EQ(S_OK, ConnectFilters(g, decoder.get(), fieldmix.get()));
    EXPECT_EQ(S_OK, ConnectFilters(g, fieldmix.get(), renderer.get()));
    EXPECT_EQ(S_OK, g->SetSyncSource(nullptr));
    EXPECT_TRUE(SUCCEEDED(g->Run()));
    EXPECT_TRUE(g->WaitForEvent(EC_COMPLETE, 30000));
    g->Stop();
    renderer->SetSurface(nullptr);
    return surface.AllPictures();
}

}  // namespace

TEST(Deinterlacer, MatchesYadifAndHalvesCombingInEitherFieldOrder) {
    for (const char* order : {"tff", "bff"}) {
        SCOPED_TRACE(order);
        const auto file = InterlacedFixture(order);
        const std::vector<std::string> expected = FfmpegFrameMd5(file, "yadif");

        const auto woven = Play(file, false);
        const auto progressive = Play(file, true);
        ASSERT_EQ(expected.size(), progressive.size());
        ASSERT_EQ(woven.size(), progressive.size());
        for (size_t i = 0; i < progressive.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i], PictureMd5(progressive[i]));
            EXPECT_LT(Combing(progressive[i]), 0.5 * Combing(woven[i]));
            EXPECT_EQ(woven[i].start, progressive[i].start);
        }
    }
}

// A 176x144 interlaced picture is coded 160 rows high (field macroblocks
// come in pairs of 32 rows) and cropped. With a type that gives the coded
// height, the picture is still deinterlaced at 176x144 and only then scaled
// to the type's 176x160; scaled first, each line would blend both fields.
TEST(Deinterlacer, DeinterlacesAPictureAtItsOwnSizeWhenItsTypeGivesAnother) {
    const auto file = InterlacedFixture("tff", "176x144");
    const std::vector<std::string> expected =
        FfmpegFrameMd5(file, "yadif=mode=send_frame:parity=auto:deint=all,scale=176:160:flags=bicubic");
    const auto pictures = Play(file, true, {176, 160});
    ASSERT_EQ(expected.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].layout.width, 176);
        EXPECT_EQ(pictures[i].layout.height, 160);
        EXPECT_EQ(expected[i], PictureMd5(pictures[i]));
    }
}
