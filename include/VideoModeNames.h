// The names of the video modes and streams as the log lines print them.
#pragma once

#include <iterator>

#include "VideoMode.h"

inline constexpr const char* kVideoModeNames[] = {
    "KVZ_VIDEO_MODE",       "KVZ_HD_VIDEO_MODE",    "RUROV2_VIDEO_MODE",     "RUROV3_SD_VIDEO_MODE",
    "RUROV3_HD_VIDEO_MODE", "RUROV4_SD_VIDEO_MODE", "RUROV4_HD_VIDEO_MODE",  "RUROV4_FHD_VIDEO_MODE",
    "ZRT3_SD_VIDEO_MODE",   "ZRT3_HD_VIDEO_MODE",   "MP4_SD_VIDEO_MODE",     "MP4_HD_VIDEO_MODE",
    "MP4_FHD_VIDEO_MODE",   "UNDEF_VIDEO_MODE"};
static_assert(std::size(kVideoModeNames) == UNDEF_VIDEO_MODE + 1, "one name per video mode");

// Modes arrive as plain numbers too, so any value is accepted: one outside
// the enumeration is named `outside`, which differs between the components'
// logs (the player's says "UNKNOWN", the transform filter's prints nothing).
constexpr const char* VideoModeName(int mode, const char* outside = "UNDEF_VIDEO_MODE") noexcept {
    return mode >= 0 && mode <= UNDEF_VIDEO_MODE ? kVideoModeNames[mode] : outside;
}

constexpr const char* StreamName(int stream) noexcept {
    constexpr const char* kNames[] = {"VIDEO_STREAM1", "VIDEO_STREAM2", "AUDIO_STREAM1", "AUDIO_STREAM2",
                                      "METADATA_STREAM"};
    return stream >= 0 && stream <= METADATA_STREAM ? kNames[stream] : "UNDEF_STREAM";
}
