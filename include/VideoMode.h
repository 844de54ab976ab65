// Video modes and stream types shared by the source filter, the splitter,
// the transform filter, the indexer and the player.
#pragma once

enum VIDEO_MODE {
    KVZ_VIDEO_MODE = 0,
    KVZ_HD_VIDEO_MODE,
    RUROV2_VIDEO_MODE,
    RUROV3_SD_VIDEO_MODE,
    RUROV3_HD_VIDEO_MODE,
    RUROV4_SD_VIDEO_MODE,
    RUROV4_HD_VIDEO_MODE,
    RUROV4_FHD_VIDEO_MODE,
    ZRT3_SD_VIDEO_MODE,
    ZRT3_HD_VIDEO_MODE,
    MP4_SD_VIDEO_MODE,
    MP4_HD_VIDEO_MODE,
    MP4_FHD_VIDEO_MODE,
    UNDEF_VIDEO_MODE  // 13
};

enum STREAM_TYPE {
    UNDEF_STREAM = -1,
    VIDEO_STREAM1 = 0,
    VIDEO_STREAM2,
    AUDIO_STREAM1,
    AUDIO_STREAM2,
    METADATA_STREAM
};
