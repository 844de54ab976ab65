/*
 * Two ways of holding a tightly packed picture, both sized by PictureSize. CWorkPicture keeps the
 * pixels in its own vector and only points its frame at them, so the frame holds no buffer
 * reference and the bytes last as long as the object leaves the vector alone. CSharedPicture draws
 * reference-counted buffers from a pool, so a consumer can keep one picture while the next is
 * written elsewhere.
 */
#include "WorkPicture.h"

extern "C" {
#include <libavutil/imgutils.h>
}

CWorkPicture::CWorkPicture() : m_frame(av_frame_alloc()) {}

CWorkPicture::~CWorkPicture() { av_frame_free(&m_frame); }

bool CWorkPicture::Ensure(AVPixelFormat format, int width, int height, int fillWidth) {
    if (fillWidth <= 0) fillWidth = width;
    if (m_frame == nullptr || width <= 0 || height <= 0) return false;
    if (Valid() && format == m_format && width == m_width && height == m_height && fillWidth == m_fillWidth) return true;
    // Sized by the pitch, not the visible width: NV12 at 1918x1080 with fillWidth 1920 takes 1920
    // * 1080 * 3 / 2 = 3110400 bytes, while the frame still reports 1918.
    const int size = PictureSize(format, fillWidth, height);
    if (size <= 0) return false;
    m_buffer.assign(static_cast<size_t>(size), 0);
    if (av_image_fill_arrays(m_frame->data, m_frame->linesize, m_buffer.data(), format, fillWidth, height, 1) < 0) {
        // An empty buffer makes Valid() false, so the next call cannot take the early return.
        m_buffer.clear();
        return false;
    }
    m_frame->width = width;
    m_frame->height = height;
    m_frame->format = format;
    m_frame->interlaced_frame = 0;
    m_format = format, m_width = width, m_height = height, m_fillWidth = fillWidth;
    return true;
}

CSharedPicture::CSharedPicture() : m_frame(av_frame_alloc()) {}

CSharedPicture::~CSharedPicture() {
    av_frame_free(&m_frame);
    // Buffers still held elsewhere keep the pool until they come back.
    av_buffer_pool_uninit(&m_pool);
}

AVFrame* CSharedPicture::Writable(AVPixelFormat format, int width, int height) {
    if (m_frame == nullptr) return nullptr;
    if (m_frame->buf[0] != nullptr && m_frame->format == format && m_frame->width == width &&
        m_frame->height == height && av_frame_is_writable(m_frame))
        return m_frame;
    // Drops only this object's reference; another holder keeps its pixels.
    av_frame_unref(m_frame);
    const int size = PictureSize(format, width, height);
    if (size <= 0) return nullptr;
    // A pool hands out one buffer size, so a new size needs a new pool.
    if (m_pool == nullptr || m_poolSize != static_cast<size_t>(size)) {
        av_buffer_pool_uninit(&m_pool);
        m_pool = av_buffer_pool_init(static_cast<size_t>(size), av_buffer_allocz);
        m_poolSize = static_cast<size_t>(size);
        if (m_pool == nullptr) return nullptr;
    }
    m_frame->buf[0] = av_buffer_pool_get(m_pool);
    if (m_frame->buf[0] == nullptr ||
        av_image_fill_arrays(m_frame->data, m_frame->linesize, m_frame->buf[0]->data, format, width, height, 1) < 0) {
        av_frame_unref(m_frame);
        return nullptr;
    }
    m_frame->extended_data = m_frame->data;
    m_frame->width = width;
    m_frame->height = height;
    m_frame->format = format;
    m_frame->interlaced_frame = 0;
    return m_frame;
}

int PictureSize(AVPixelFormat format, int width, int height) {
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) return 0;
    const int size = av_image_get_buffer_size(format, width, height, 1);
    return size > 0 ? size : 0;
}
