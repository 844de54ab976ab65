// Owning handles for the FFmpeg objects the filters keep.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libswscale/swscale.h>
}

// Deleters through which std::unique_ptr releases each FFmpeg object with its own library call.
struct AvCodecContextFree {
    // The library nulls the pointer it is given the address of; here that is only this by-value
    // copy.
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct AvFrameFree {
    // Drops the frame's buffer references too; data shared with another frame lives on.
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsContextFree {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct AvFilterGraphFree {
    // Frees the graph's filter contexts as well, so raw pointers to them dangle afterwards.
    void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using AvFilterGraphPtr = std::unique_ptr<AVFilterGraph, AvFilterGraphFree>;
