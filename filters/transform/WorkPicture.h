// A picture with its own packed buffer (rows without padding), so its bytes
// can be copied in and out in one piece. Ensure() remakes it whenever the
// format or size asked for changes, so a format change downstream or upstream
// never writes through a picture of the old size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

class CWorkPicture {
public:
    CWorkPicture();
    ~CWorkPicture();
    CWorkPicture(const CWorkPicture&) = delete;
    CWorkPicture& operator=(const CWorkPicture&) = delete;

    // Fills the picture over width x height of format (the buffer may be laid
    // out for a wider row pitch `fillWidth`); false when it cannot be made.
    bool Ensure(AVPixelFormat format, int width, int height, int fillWidth = 0);
    AVFrame* Frame() const { return m_frame; }
    uint8_t* Bytes() { return m_buffer.data(); }
    int Size() const { return static_cast<int>(m_buffer.size()); }
    bool Valid() const { return !m_buffer.empty(); }

private:
    AVFrame* m_frame;
    std::vector<uint8_t> m_buffer;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    int m_width = 0, m_height = 0, m_fillWidth = 0;
};

// A picture overwritten whole by each new one and handed on by reference (the
// adjustment graph takes its input so): while a reference is still out, the
// next picture goes into another buffer of a small pool.
class CSharedPicture {
public:
    CSharedPicture();
    ~CSharedPicture();
    CSharedPicture(const CSharedPicture&) = delete;
    CSharedPicture& operator=(const CSharedPicture&) = delete;

    // A packed picture of format, width x height that no one else holds, its
    // contents those of an earlier picture or zero; nullptr when it cannot be made.
    AVFrame* Writable(AVPixelFormat format, int width, int height);

private:
    AVFrame* m_frame;
    AVBufferPool* m_pool = nullptr;
    size_t m_poolSize = 0;
};

// Bytes of a packed picture (the size an allocator buffer needs); 0 when unknown.
int PictureSize(AVPixelFormat format, int width, int height);
