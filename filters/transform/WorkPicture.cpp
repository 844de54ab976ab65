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
    const int size = PictureSize(format, fillWidth, height);
    if (size <= 0) return false;
    m_buffer.assign(static_cast<size_t>(size), 0);
    if (av_image_fill_arrays(m_frame->data, m_frame->linesize, m_buffer.data(), format, fillWidth, height, 1) < 0) {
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

int PictureSize(AVPixelFormat format, int width, int height) {
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) return 0;
    const int size = av_image_get_buffer_size(format, width, height, 1);
    return size > 0 ? size : 0;
}
