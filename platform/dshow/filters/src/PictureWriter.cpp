#include "dshowfilters/PictureWriter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

bool CPictureWriter::Write(const AVFrame& frame, const PictureLayout& layout, uint8_t* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize < layout.size) return false;
    uint8_t* dst[4] = {};
    int dstLinesize[4] = {};
    PicturePlanes(layout, buffer, dst, dstLinesize);
    if (frame.format == layout.pixelFormat && frame.width == layout.width && frame.height == layout.height) {
        av_image_copy(dst, dstLinesize, const_cast<const uint8_t**>(frame.data), frame.linesize,
                      AVPixelFormat(frame.format), frame.width, frame.height);
        return true;
    }
    // A picture size that differs from the announced one (a stream whose
    // parameter sets disagree with its format block) is scaled to the
    // negotiated size rather than written past the buffer.
    m_owner.release();
    m_sws = sws_getCachedContext(m_sws, frame.width, frame.height, AVPixelFormat(frame.format), layout.width,
                                 layout.height, AVPixelFormat(layout.pixelFormat), SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
    m_owner.reset(m_sws);
    if (m_sws == nullptr) return false;
    sws_scale(m_sws, frame.data, frame.linesize, 0, frame.height, dst, dstLinesize);
    return true;
}
