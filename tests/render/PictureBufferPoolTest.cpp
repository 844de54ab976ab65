// The decoder's picture buffers made ready before the first picture, from
// the layout the stream's type announces: when the first picture's layout
// is another, the buffers are made ready for that one instead, so the
// pictures a seek keeps still find them.
#include <gtest/gtest.h>

#include <vector>

#include "RenderSupport.h"
#include "dshowfilters/AvHandles.h"
#include "dshowfilters/PictureBufferPool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace rendertest;

namespace {

struct InputFree {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};

// Decodes `file`'s video into `pool`'s buffers and keeps every picture,
// as the decoded-picture cache does, until `keep` are held.
void DecodeAndKeep(const std::filesystem::path& file, CPictureBufferPool* pool, AVCodecContext* codec, size_t keep,
                   std::vector<AvFramePtr>* kept, size_t* madeAfterFirst) {
    AVFormatContext* opened = nullptr;
    ASSERT_EQ(0, avformat_open_input(&opened, file.string().c_str(), nullptr, nullptr));
    std::unique_ptr<AVFormatContext, InputFree> input(opened);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(avcodec_parameters_to_context(codec, input->streams[video]->codecpar), 0);
    pool->Attach(codec);
    ASSERT_EQ(0, avcodec_open2(codec, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr));
    AvPacketPtr packet(av_packet_alloc());
    while (kept->size() < keep && av_read_frame(input.get(), packet.get()) >= 0) {
        const int sent = packet->stream_index == video ? avcodec_send_packet(codec, packet.get()) : 0;
        av_packet_unref(packet.get());
        ASSERT_EQ(0, sent);
        for (;;) {
            AvFramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(codec, frame.get()) != 0) break;
            kept->push_back(std::move(frame));
            if (kept->size() == 1) *madeAfterFirst = pool->BuffersMade();
        }
    }
    ASSERT_EQ(keep, kept->size());
}

}  // namespace

TEST(PictureBufferPool, BuffersMadeReadyForTheAnnouncedLayoutServeTheFirstPicturesEvenWhenItWasWrong) {
    const auto file = H264Fixture("render_pool_guess.mp4", 320, 240, 1.0, 0);
    constexpr size_t kReady = 10;
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {{"announced layout right", 320, 240}, {"announced layout wrong", 640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPictureBufferPool pool;
        AvCodecContextPtr codec(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
        codec->thread_count = 1;
        pool.PrepareAhead(kReady);
        pool.PrepareFor(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, c.width, c.height);
        std::vector<AvFramePtr> kept;
        size_t madeAfterFirst = 0;
        ASSERT_NO_FATAL_FAILURE(DecodeAndKeep(file, &pool, codec.get(), kReady / 2, &kept, &madeAfterFirst));
        // Every picture after the first went into a buffer made ready: none mapped for it.
        EXPECT_EQ(madeAfterFirst, pool.BuffersMade());
        EXPECT_EQ(320, kept.back()->width);
        kept.clear();
    }
}
