// A video surface that hashes every presented picture as planar YUV 4:2:0
// (Y, then U, then V, rows without padding), the layout ffmpeg's framemd5
// hashes, and keeps the latest picture's media time and count so that the
// probe can wait for the picture a command asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dshowfilters/VideoSurface.h"

namespace playprobe {

struct PresentedPicture {
    REFERENCE_TIME mediaTime = -1;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME shownAt = -1;  // the clock's stream time it was shown at (-1: paused, stepped)
    int meanLuma = -1;            // of the whole picture, 0-255
    std::string md5;
    std::vector<int> frameCodes;  // one per rectangle asked for (-1: unreadable)
};

// A part of the picture to read a fixture's frame number from; all zero: the
// whole picture.
struct CodeRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A picture as planar YUV 4:2:0 (its own pixels or a converted copy).
struct Yuv420 {
    const uint8_t* planes[3] = {};
    int pitches[3] = {};
    int width = 0, height = 0;
    std::vector<uint8_t> storage;
};
bool ToYuv420(const VideoPicture& picture, Yuv420& yuv);

// MD5 of the picture's pixels as YUV 4:2:0; empty when the layout is not one
// the renderer can give (or the buffer is short).
std::string PictureMd5(const VideoPicture& picture);
// The frame number drawn into `rect` of the picture; -1 when it lies outside.
int FrameCodeIn(const Yuv420& yuv, const CodeRect& rect);

class CPictureHasher final : public IVideoSurface {
public:
    // `onPicture` runs on the renderer's streaming thread for every picture.
    explicit CPictureHasher(std::function<void(const PresentedPicture&)> onPicture);
    // Set before playing: each picture also gets the frame number read in
    // each of these rectangles.
    void ReadFrameCodes(std::vector<CodeRect> rects);
    // Set before playing: pictures are counted, not hashed (timings compare
    // the graph's work with a player that draws nothing).
    void CountOnly() { m_countOnly = true; }
    void Present(const VideoPicture& picture) override;

    long Count() const;
    PresentedPicture Last() const;
    // Waits until more than `count` pictures were presented; false on time-out.
    bool WaitBeyond(long count, int milliseconds) const;

private:
    std::function<void(const PresentedPicture&)> m_onPicture;
    std::vector<CodeRect> m_codeRects;
    bool m_countOnly = false;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    long m_count = 0;
    PresentedPicture m_last;
};

}  // namespace playprobe
