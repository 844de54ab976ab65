/*
 * Turns each presented picture into planar YUV 4:2:0 and takes from that its MD5, mean luma and
 * frame codes. Present runs these steps on the thread that delivers the picture, hands the result
 * to the callback, then publishes it under m_lock as the new count and latest picture. Other
 * threads read that state through Count and Last, or sleep in WaitBeyond until the count passes a
 * value they took earlier. The rectangles and the count-only flag are read without the lock, so
 * they must be set before pictures arrive.
 */
#include "PictureHasher.h"

#include <chrono>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "FrameCode.h"
#include "dshowfilters/VideoFormats.h"

namespace playprobe {

namespace {

// Memory from av_md5_alloc has to go back through av_free, not delete.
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
        // Feeds only the visible width of each row, so the same pixels give the same MD5 whatever
        // the pitch.
        for (int y = 0; y < h; ++y) av_md5_update(md5.get(), planes[p] + static_cast<ptrdiff_t>(y) * pitches[p], size_t(w));
    }
    uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in text[32].
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace

// The picture as planar YUV 4:2:0, U before V whatever order the buffer
// holds them in; any other format the renderer takes is converted the way
// ffmpeg would. False when the layout is not one it can give.
bool ToYuv420(const VideoPicture& picture, Yuv420& yuv) {
    const PictureLayout& layout = picture.layout;
    if (picture.data == nullptr || layout.width <= 0 || layout.height <= 0 || picture.size < layout.size) return false;
    yuv.width = layout.width;
    yuv.height = layout.height;
    uint8_t* planes[4] = {};
    int pitches[4] = {};
    PicturePlanes(layout, const_cast<uint8_t*>(picture.data), planes, pitches);
    // No copy is made here: the planes point into the picture's own buffer, so yuv is valid only
    // as long as that buffer.
    if (layout.pixelFormat == AV_PIX_FMT_YUV420P) {
        for (int p = 0; p < 3; ++p) {
            yuv.planes[p] = planes[p];
            yuv.pitches[p] = pitches[p];
        }
        return true;
    }
    SwsContext* sws = sws_getContext(layout.width, layout.height, static_cast<AVPixelFormat>(layout.pixelFormat),
                                     layout.width, layout.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (sws == nullptr) return false;
    // Odd sizes round up: 5x3 gives 3x2 chroma planes, so storage holds 15 + 2 * 6 = 27 bytes.
    const int cw = (layout.width + 1) / 2, ch = (layout.height + 1) / 2;
    const size_t lumaSize = size_t(layout.width) * size_t(layout.height), chromaSize = size_t(cw) * size_t(ch);
    yuv.storage.assign(lumaSize + 2 * chromaSize, 0);
    uint8_t* dst[4] = {yuv.storage.data(), yuv.storage.data() + lumaSize, yuv.storage.data() + lumaSize + chromaSize,
                       nullptr};
    int dstPitches[4] = {layout.width, cw, cw, 0};
    const int rows = sws_scale(sws, planes, pitches, 0, layout.height, dst, dstPitches);
    // Freed before the result is checked, so the failure path releases it too.
    sws_freeContext(sws);
    if (rows <= 0) return false;
    for (int p = 0; p < 3; ++p) {
        yuv.planes[p] = dst[p];
        yuv.pitches[p] = dstPitches[p];
    }
    return true;
}

std::string PictureMd5(const VideoPicture& picture) {
    Yuv420 yuv;
    if (!ToYuv420(picture, yuv)) return "";
    return Digest(yuv.planes, yuv.pitches, yuv.width, yuv.height);
}

int FrameCodeIn(const Yuv420& yuv, const CodeRect& rect) {
    // Subtracting instead of adding x and width keeps huge values from overflowing. In a 720-wide
    // picture, x=700 with width 32 fails because 700 > 688.
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.x > yuv.width - rect.width ||
        rect.y > yuv.height - rect.height)
        return -1;
    const uint8_t* corner = yuv.planes[0] + static_cast<ptrdiff_t>(rect.y) * yuv.pitches[0] + rect.x;
    return framecode::ReadFrameCode(corner, rect.width, rect.height, yuv.pitches[0]);
}

CPictureHasher::CPictureHasher(std::function<void(const PresentedPicture&)> onPicture)
    : m_onPicture(std::move(onPicture)) {}

void CPictureHasher::ReadFrameCodes(std::vector<CodeRect> rects) { m_codeRects = std::move(rects); }

void CPictureHasher::Present(const VideoPicture& picture) {
    PresentedPicture presented;
    presented.mediaTime = picture.mediaTime;
    presented.start = picture.start;
    presented.shownAt = picture.shownAt;
    Yuv420 yuv;
    // A picture that is not converted is still reported and counted, with an empty md5 and
    // meanLuma -1.
    if (!m_countOnly && ToYuv420(picture, yuv)) {
        presented.md5 = Digest(yuv.planes, yuv.pitches, yuv.width, yuv.height);
        uint64_t sum = 0;
        for (int y = 0; y < yuv.height; ++y) {
            const uint8_t* row = yuv.planes[0] + static_cast<ptrdiff_t>(y) * yuv.pitches[0];
            for (int x = 0; x < yuv.width; ++x) sum += row[x];
        }
        presented.meanLuma = int(sum / (uint64_t(yuv.width) * uint64_t(yuv.height)));
        for (const CodeRect& rect : m_codeRects) {
            const CodeRect whole{0, 0, yuv.width, yuv.height};
            // Zero width selects the whole picture here, since FrameCodeIn would answer -1 for it.
            presented.frameCodes.push_back(FrameCodeIn(yuv, rect.width == 0 ? whole : rect));
        }
    }
    // Called before the count rises and outside the lock: a waiter wakes only after the callback
    // has finished, and the callback may itself call Count or Last.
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

// Take `count` before issuing the command. If it was 4 and the fifth picture arrives before this
// call, 5 > 4 holds at once and nothing is missed.
bool CPictureHasher::WaitBeyond(long count, int milliseconds) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_count > count; });
}

}  // namespace playprobe
