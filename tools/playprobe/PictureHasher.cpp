#include "PictureHasher.h"

#include <chrono>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "dshowfilters/VideoFormats.h"

namespace playprobe {

namespace {

struct Md5Deleter {
    void operator()(AVMD5* md5) const { av_free(md5); }
};

std::string Digest(const uint8_t* const planes[3], const int pitches[3], int width, int height) {
    std::unique_ptr<AVMD5, Md5Deleter> md5(av_md5_alloc());
    if (!md5) return "";
    av_md5_init(md5.get());
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : chromaWidth, h = p == 0 ? height : chromaHeight;
        for (int y = 0; y < h; ++y) av_md5_update(md5.get(), planes[p] + static_cast<ptrdiff_t>(y) * pitches[p], size_t(w));
    }
    uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace

std::string PictureMd5(const VideoPicture& picture) {
    const PictureLayout& layout = picture.layout;
    if (picture.data == nullptr || layout.width <= 0 || layout.height <= 0 || picture.size < layout.size) return "";
    uint8_t* planes[4] = {};
    int pitches[4] = {};
    PicturePlanes(layout, const_cast<uint8_t*>(picture.data), planes, pitches);
    // The planes come U before V whatever order the buffer holds them in.
    if (layout.pixelFormat == AV_PIX_FMT_YUV420P) {
        const uint8_t* yuv[3] = {planes[0], planes[1], planes[2]};
        return Digest(yuv, pitches, layout.width, layout.height);
    }
    // Any other format the renderer takes is converted the way ffmpeg would.
    SwsContext* sws = sws_getContext(layout.width, layout.height, static_cast<AVPixelFormat>(layout.pixelFormat),
                                     layout.width, layout.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (sws == nullptr) return "";
    const int cw = (layout.width + 1) / 2, ch = (layout.height + 1) / 2;
    std::vector<uint8_t> out(size_t(layout.width) * size_t(layout.height) + 2 * size_t(cw) * size_t(ch));
    uint8_t* dst[4] = {out.data(), out.data() + size_t(layout.width) * size_t(layout.height),
                       out.data() + size_t(layout.width) * size_t(layout.height) + size_t(cw) * size_t(ch), nullptr};
    int dstPitches[4] = {layout.width, cw, cw, 0};
    const int rows = sws_scale(sws, planes, pitches, 0, layout.height, dst, dstPitches);
    sws_freeContext(sws);
    if (rows <= 0) return "";
    const uint8_t* yuv[3] = {dst[0], dst[1], dst[2]};
    return Digest(yuv, dstPitches, layout.width, layout.height);
}

CPictureHasher::CPictureHasher(std::function<void(const PresentedPicture&)> onPicture)
    : m_onPicture(std::move(onPicture)) {}

void CPictureHasher::Present(const VideoPicture& picture) {
    PresentedPicture presented;
    presented.mediaTime = picture.mediaTime;
    presented.start = picture.start;
    presented.md5 = PictureMd5(picture);
    if (m_onPicture) m_onPicture(presented);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_last = presented;
    }
    m_changed.notify_all();
}

long CPictureHasher::Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}

PresentedPicture CPictureHasher::Last() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_last;
}

bool CPictureHasher::WaitBeyond(long count, int milliseconds) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_count > count; });
}

}  // namespace playprobe
