// One entry of an MP4 recording's index: a video key frame, or the first
// frame of a file that starts with audio.
#pragma once

#include <cstdint>

#include "mp4/Mp4Frame.h"

struct IndexPoint {
    std::int64_t time = 0;    // 100-ns units
    std::uint64_t offset = 0;  // file offset of the frame (64-bit: files over 4 GiB)
    MP4_TRACK_TYPE track = MP4_VIDEO_TRACK;
    std::uint32_t sampleId = 0;
};
