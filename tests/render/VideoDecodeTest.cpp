// The video decoder and the video renderer on real H.264 files: every
// framing the splitter uses decodes to the same pictures as ffmpeg, a seek
// shows the target picture first, and a frame step shows exactly the next.
#include <gtest/gtest.h>

#include <thread>

#include "RenderSupport.h"
#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/MakeObject.h"

using namespace rendertest;

namespace {

// Source -> decoder -> video renderer on a headless surface.
struct VideoChain {
    GraphHolder holder;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder,
                                                                       kQHVideoDecoderName)};
    ComRef<CVideoRenderer> renderer{MakeObject<CVideoRenderer>(nullptr, CLSID_VideoRendererDefault)};
    CHeadlessSurface surface;

    HRESULT Build(const std::filesystem::path& file, VideoFraming framing) {
        HRESULT hr = source->Load(file.string(), framing, false);
        if (FAILED(hr)) return hr;
        CFilterGraph* g = holder.graph;
        g->AddFilter(source.get(), L"Source");
        g->AddFilter(decoder.get(), kQHVideoDecoderName);
        g->AddFilter(renderer.get(), kVideoRendererName);
        renderer->SetSurface(&surface);
        hr = ConnectFilters(g, source.get(), decoder.get());
        if (FAILED(hr)) return hr;
        return ConnectFilters(g, decoder.get(), renderer.get());
    }
    ~VideoChain() {
        holder.graph->Stop();
        renderer->SetSurface(nullptr);
    }
};

struct DecodeCase {
    const char* name;
    int width;
    int height;
    double seconds;
    int bframes;
    VideoFraming framing;
};

}  // namespace

TEST(VideoDecoder, PresentedPicturesEqualFfmpegForEveryFraming) {
    const DecodeCase cases[] = {
        {"bframes_mp4", 320, 240, 2.0, 2, VideoFraming::Mp4},
        {"no_bframes_kvz", 720, 480, 1.0, 0, VideoFraming::Kvz},
        {"bframes_startcodes", 320, 240, 1.0, 3, VideoFraming::StartCodes},
        {"fullhd_videoinfo2", 1920, 1080, 0.24, 2, VideoFraming::VideoInfo2},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = H264Fixture(std::string("render_") + c.name + ".mp4", c.width, c.height, c.seconds, c.bframes);
        const std::vector<std::string> expected = FfmpegFrameMd5(file);
        ASSERT_FALSE(expected.empty());

        VideoChain chain;
        ASSERT_EQ(S_OK, chain.Build(file, c.framing));
        chain.surface.KeepAll(true);
        ASSERT_EQ(S_OK, chain.holder.graph->SetSyncSource(nullptr));  // as fast as decoding goes
        ASSERT_TRUE(SUCCEEDED(chain.holder.graph->Run()));
        ASSERT_TRUE(chain.holder.graph->WaitForEvent(EC_COMPLETE, 60000));

        const auto pictures = chain.surface.AllPictures();
        std::vector<std::string> got;
        for (const auto& p : pictures) got.push_back(PictureMd5(p));
        EXPECT_EQ(expected, got);
        // Presentation times rise frame by frame.
        const auto starts = chain.surface.StartTimes();
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_LT(starts[i - 1], starts[i]) << "frame " << i;

        // Played again after a stop, the new codec decodes into the picture
        // buffers of the first run, as they were left (not zeroed): the same
        // pictures, and no buffer made beyond the first run's.
        const size_t buffers = chain.decoder->PictureBuffersMade();
        EXPECT_GT(buffers, 0u);
        ASSERT_TRUE(SUCCEEDED(chain.holder.graph->Stop()));
        LONGLONG start = 0;
        ASSERT_TRUE(SUCCEEDED(chain.holder.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                               AM_SEEKING_NoPositioning)));
        ASSERT_TRUE(SUCCEEDED(chain.holder.graph->Run()));
        ASSERT_TRUE(chain.surface.WaitForFrames(long(2 * expected.size()), 60000));
        const auto again = chain.surface.AllPictures();
        ASSERT_EQ(again.size(), 2 * expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i], PictureMd5(again[expected.size() + i])) << "second run, frame " << i;
        EXPECT_EQ(buffers, chain.decoder->PictureBuffersMade());
    }
}

TEST(VideoDecoder, SeekShowsTargetFirstAndStepShowsExactlyTheNext) {
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    const std::vector<std::string> expected = FfmpegFrameMd5(file);
    ASSERT_GE(expected.size(), 40u);

    VideoChain chain;
    ASSERT_EQ(S_OK, chain.Build(file, VideoFraming::Mp4));
    CFilterGraph* g = chain.holder.graph;
    g->Pause();
    OAFilterState state;
    ASSERT_EQ(S_OK, g->GetState(10000, &state));
    ASSERT_TRUE(chain.surface.WaitForFrames(1, 10000));
    EXPECT_EQ(expected[0], PictureMd5(chain.surface.LastPicture()));

    // Frame 30 (1.2 s) lies after the key frame at 1.0 s: decoding starts
    // there, the pictures before the target are not shown. The pictures it
    // decodes (and keeps for backward steps) go into buffers made ready while
    // the first picture was shown, not into new ones.
    const size_t buffers = chain.decoder->PictureBuffersMade();
    const long before = chain.surface.FrameCount();
    LONGLONG target = 12000000;
    ASSERT_TRUE(SUCCEEDED(g->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
    ASSERT_TRUE(chain.surface.WaitForFrames(before + 1, 10000));
    ASSERT_EQ(S_OK, g->GetState(10000, &state));
    EXPECT_EQ(before + 1, chain.surface.FrameCount());
    EXPECT_EQ(expected[30], PictureMd5(chain.surface.LastPicture()));
    EXPECT_EQ(0, chain.surface.LastPicture().start);
    EXPECT_EQ(buffers, chain.decoder->PictureBuffersMade());

    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const size_t completes = [&] {
            size_t n = 0;
            for (const auto& e : g->Events()) n += e.code == EC_STEP_COMPLETE ? 1 : 0;
            return n;
        }();
        ASSERT_EQ(S_OK, g->Step(1, nullptr));
        ASSERT_TRUE(chain.surface.WaitForFrames(before + 1 + step, 10000));
        for (int i = 0; i < 200; ++i) {
            size_t n = 0;
            for (const auto& e : g->Events()) n += e.code == EC_STEP_COMPLETE ? 1 : 0;
            if (n > completes) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(before + 1 + step, chain.surface.FrameCount());
        EXPECT_EQ(expected[size_t(30 + step)], PictureMd5(chain.surface.LastPicture()));
    }
}

// A new segment that comes without a flush (a set's next file, a step that
// goes on from where the stream is) finds the decoder holding pictures back
// for reordering: they belong to the segment before and go out before it.
TEST(VideoDecoder, PicturesHeldForReorderingGoOutBeforeANewSegment) {
    const auto file = H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    const size_t frames = FfmpegFrameMd5(file).size();
    ASSERT_EQ(frames, 50u);

    GraphHolder holder;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder,
                                                                       kQHVideoDecoderName)};
    ComRef<CCaptureSink> sink{MakeObject<CCaptureSink>()};
    ASSERT_EQ(S_OK, source->Load(file.string(), VideoFraming::Mp4, false));
    source->SplitSegmentAt(10000000);  // the key frame at 1 s
    ASSERT_NO_FATAL_FAILURE(
        RunToEndOfStream(holder.graph, source.get(), decoder.get(), kQHVideoDecoderName, sink.get()));
    holder.graph->Stop();

    size_t segments = 0, beforeSplit = 0, pictures = 0;
    for (const CaptureEntry& e : sink->Log()) {
        if (e.kind == CaptureEntry::NewSegment) ++segments;
        if (e.kind != CaptureEntry::Sample) continue;
        ++pictures;
        if (segments < 2) ++beforeSplit;
    }
    EXPECT_EQ(segments, 2u) << "the start's and the split's";
    EXPECT_EQ(beforeSplit, size_t(source->VideoPacketsBeforeSplit()));
    EXPECT_EQ(pictures, frames);
}

TEST(VideoDecoder, RefusesTypesItCannotDecode) {
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder,
                                                                       kQHVideoDecoderName)};
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_NE(S_OK, decoder->CheckInputType(&audio));
    CMediaType noFormat(&MEDIATYPE_Video);
    noFormat.SetSubtype(&MEDIASUBTYPE_AVC1);
    noFormat.SetFormatType(&FORMAT_MPEG2Video);
    EXPECT_NE(S_OK, decoder->CheckInputType(&noFormat));
    // A format block shorter than its structure, and a sequence-header length past its end.
    std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 4, 0);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.bmiHeader.biWidth = 320;
    info->hdr.bmiHeader.biHeight = 240;
    info->cbSequenceHeader = 100000;
    noFormat.SetFormat(block.data(), 60);
    EXPECT_NE(S_OK, decoder->CheckInputType(&noFormat));
    noFormat.SetFormat(block.data(), ULONG(block.size()));
    EXPECT_EQ(S_OK, decoder->CheckInputType(&noFormat));  // parameter sets may come in-band
    info->hdr.bmiHeader.biWidth = -5;
    noFormat.SetFormat(block.data(), ULONG(block.size()));
    EXPECT_NE(S_OK, decoder->CheckInputType(&noFormat));
}
