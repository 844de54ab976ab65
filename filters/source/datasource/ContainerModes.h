// Video modes that a container's own picture size gives.
#pragma once

#include <cstdint>
#include <string>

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

// Why the MP4 file at `path` would not open, in words for the user: the box
// that runs past the end, or the tables that could not be read. `fileSize`
// is the recording's whole size when the file holds its head only (0: the
// file is whole). `noVideo`, the parser's word on a file without H.264
// video, is given when no damage is found.
std::wstring Mp4DamageReason(const std::string& path, std::uint64_t fileSize, const std::string& noVideo = {});

// Why an MP4 recording of this size is refused, in words for the user.
inline std::wstring Mp4SizeRefusal(std::uint32_t width, std::uint32_t height) {
    return L"its picture size is " + std::to_wstring(width) + L"x" + std::to_wstring(height) +
           L", and MP4 recordings are played only at 720x480, 1280x720 or 1920x1080";
}
