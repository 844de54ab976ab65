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

// The container a recording of a video mode is stored in. Every component
// that branches on the container asks this one function, so a new mode is
// added here and nowhere else.
enum class Container {
    Kvz,       // our own box format
    RurOv,     // AVI with a separate idx1 index
    Matroska,  // ZRT3 cameras
    Mp4,
    Undefined  // UNDEF_VIDEO_MODE or a value outside the enumeration
};

// Takes an int as well, because modes also arrive as plain numbers across
// the COM interfaces and the indexer's own enumeration has the same values.
constexpr Container ContainerOf(int mode) noexcept {
    switch (mode) {
        case KVZ_VIDEO_MODE:
        case KVZ_HD_VIDEO_MODE:
            return Container::Kvz;
        case RUROV2_VIDEO_MODE:
        case RUROV3_SD_VIDEO_MODE:
        case RUROV3_HD_VIDEO_MODE:
        case RUROV4_SD_VIDEO_MODE:
        case RUROV4_HD_VIDEO_MODE:
        case RUROV4_FHD_VIDEO_MODE:
            return Container::RurOv;
        case ZRT3_SD_VIDEO_MODE:
        case ZRT3_HD_VIDEO_MODE:
            return Container::Matroska;
        case MP4_SD_VIDEO_MODE:
        case MP4_HD_VIDEO_MODE:
        case MP4_FHD_VIDEO_MODE:
            return Container::Mp4;
        default:
            return Container::Undefined;
    }
}

constexpr Container ContainerOf(VIDEO_MODE mode) noexcept { return ContainerOf(static_cast<int>(mode)); }

// The container's name as a failure text gives it ("the MP4 container is
// damaged"); "recording's" for none ("the recording's container").
constexpr const wchar_t* ContainerWord(Container container) noexcept {
    switch (container) {
        case Container::Kvz: return L"KVZ";
        case Container::RurOv: return L"AVI";
        case Container::Matroska: return L"Matroska";
        case Container::Mp4: return L"MP4";
        case Container::Undefined: break;
    }
    return L"recording's";
}
