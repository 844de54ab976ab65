// Video modes that a container's own picture size gives.
#pragma once

#include <cstdint>

#include "VideoMode.h"

// 720 x 480 is the SD camera; every other size plays as HD.
inline VIDEO_MODE MatroskaModeFromSize(std::uint32_t width, std::uint32_t height) {
    return (width == 720 && height == 480) ? ZRT3_SD_VIDEO_MODE : ZRT3_HD_VIDEO_MODE;
}

// UNDEF_VIDEO_MODE for a size no MP4 camera records.
inline VIDEO_MODE Mp4ModeFromSize(std::uint32_t width, std::uint32_t height) {
    if (width == 720 && height == 480) return MP4_SD_VIDEO_MODE;
    if (width == 1280 && height == 720) return MP4_HD_VIDEO_MODE;
    if (width == 1920 && height == 1080) return MP4_FHD_VIDEO_MODE;
    return UNDEF_VIDEO_MODE;
}
