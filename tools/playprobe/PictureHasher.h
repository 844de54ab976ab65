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

#include "dshowfilters/VideoSurface.h"

namespace playprobe {

struct PresentedPicture {
    REFERENCE_TIME mediaTime = -1;
    REFERENCE_TIME start = 0;
    std::string md5;
};

// MD5 of the picture's pixels as YUV 4:2:0; empty when the layout is not one
// the renderer can give (or the buffer is short).
std::string PictureMd5(const VideoPicture& picture);

class CPictureHasher final : public IVideoSurface {
public:
    // `onPicture` runs on the renderer's streaming thread for every picture.
    explicit CPictureHasher(std::function<void(const PresentedPicture&)> onPicture);
    void Present(const VideoPicture& picture) override;

    long Count() const;
    PresentedPicture Last() const;
    // Waits until more than `count` pictures were presented; false on time-out.
    bool WaitBeyond(long count, int milliseconds) const;

private:
    std::function<void(const PresentedPicture&)> m_onPicture;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    long m_count = 0;
    PresentedPicture m_last;
};

}  // namespace playprobe
