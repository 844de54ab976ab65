// Video modes that a container's own picture size gives.
#pragma once

#include <cstdint>
#include <string>

#include "VideoMode.h"
#include "records/Mp4Track.h"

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

// The video mode of an MP4 recording, from the size its pictures are played
// at (Mp4PlayedPictureSize: its SPS's where the sample description says
// another). UNDEF_VIDEO_MODE for a size no MP4 camera records, with
// `refusal` saying why in words for the user. A description whose size
// differs from the SPS's is told in the log.
VIDEO_MODE Mp4TrackMode(const Mp4Track& video, const std::string& path, std::wstring* refusal);
