// Rewrites an MP4 file into structural variants that ffmpeg does not write
// itself: co64 chunk offsets, a 64-bit mdat size, stz2 sample sizes, no stss.
// The chunk offsets follow the media data to its new place.
#pragma once

#include "BoxBuilder.h"

namespace mp4test {

struct RewriteOptions {
    bool co64 = false;
    bool largeMdat = false;
    bool stz2 = false;  // 16-bit fields; every sample must be below 64 KiB
    bool dropStss = false;
    // 1 or 2: every sample's NAL lengths rewritten in that many bytes, with
    // the sample sizes, chunk offsets and avcC to match. Video-only files
    // whose samples lie in order in the media data.
    int nalLengthSize = 4;
};

// Throws std::runtime_error for a file it cannot rewrite (several mdat
// boxes, samples too large for stz2).
Bytes RewriteMp4(const Bytes& file, const RewriteOptions& options);

}  // namespace mp4test
