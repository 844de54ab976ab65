// The names the splitter's log lines give video modes and streams.
#pragma once

#include "VideoMode.h"

// The value indexes the table directly, so the names must stand in the order of the VIDEO_MODE
// enumerators: a mode added in the middle needs its name at the same place.
inline const char* VideoModeName(int mode) {
    static const char* const kNames[] = {
        "KVZ_VIDEO_MODE",       "KVZ_HD_VIDEO_MODE",    "RUROV2_VIDEO_MODE",     "RUROV3_SD_VIDEO_MODE",
        "RUROV3_HD_VIDEO_MODE", "RUROV4_SD_VIDEO_MODE", "RUROV4_HD_VIDEO_MODE",  "RUROV4_FHD_VIDEO_MODE",
        "ZRT3_SD_VIDEO_MODE",   "ZRT3_HD_VIDEO_MODE",   "MP4_SD_VIDEO_MODE",     "MP4_HD_VIDEO_MODE",
        "MP4_FHD_VIDEO_MODE",   "UNDEF_VIDEO_MODE"};
    // The range is checked before the lookup, so a mode of -1 gives the undefined name instead of
    // reading outside the table.
    if (mode < 0 || mode > UNDEF_VIDEO_MODE) return "UNDEF_VIDEO_MODE";
    return kNames[mode];
}

inline const char* StreamName(int stream) {
    static const char* const kNames[] = {"VIDEO_STREAM1", "VIDEO_STREAM2", "AUDIO_STREAM1", "AUDIO_STREAM2",
                                         "METADATA_STREAM"};
    if (stream < 0 || stream > METADATA_STREAM) return "UNDEF_STREAM";
    return kNames[stream];
}
