/*
 * Holds the fixed tables that pair DirectShow media types with FFmpeg pixel formats, and the
 * picture size and aspect ratio of each video mode. The format tables are built on first use and
 * then stay unchanged, so references and entry pointers taken from them remain valid while the
 * program runs. The two mode functions are separate switches that must be kept in step when a mode
 * is added.
 */
#include "FormatTables.h"

#include "dshow/Guids.h"

namespace {

// The first character lands in the lowest byte: 'Y','V','1','2' gives 0x32315659. Going through
// BYTE keeps a negative char from spreading its sign into the higher bytes.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

std::vector<FormatEntry> MakeInputTable() {
    std::vector<FormatEntry> table;
    for (const GUID* format : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
        // YV12 and I420 share one pixel format though their chroma planes lie in opposite order,
        // so only the subtype tells them apart.
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, format, AV_PIX_FMT_YUV420P, 12, FourCC('Y', 'V', '1', '2')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY, format, AV_PIX_FMT_UYVY422, 16, FourCC('U', 'Y', 'V', 'Y')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, format, AV_PIX_FMT_YUYV422, 16, FourCC('Y', 'U', 'Y', '2')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_I420, format, AV_PIX_FMT_YUV420P, 12, FourCC('I', '4', '2', '0')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_NV12, format, AV_PIX_FMT_NV12, 12, FourCC('N', 'V', '1', '2')});
    }
    return table;
}

std::vector<FormatEntry> MakeOutputTable() {
    std::vector<FormatEntry> table;
    for (const GUID* format : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_YV12, format, AV_PIX_FMT_YUV420P, 12, FourCC('Y', 'V', '1', '2')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_I420, format, AV_PIX_FMT_YUV420P, 12, FourCC('I', '4', '2', '0')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV, format, AV_PIX_FMT_YUV420P, 12, FourCC('I', 'Y', 'U', 'V')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY, format, AV_PIX_FMT_UYVY422, 16, FourCC('U', 'Y', 'V', 'Y')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, format, AV_PIX_FMT_YUYV422, 16, FourCC('Y', 'U', 'Y', '2')});
        table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_NV12, format, AV_PIX_FMT_NV12, 12, FourCC('N', 'V', '1', '2')});
    }
    // The RGB subtypes are named from the high bits down, while FFmpeg's byte formats follow
    // memory order, hence BGRA and BGR24. They are listed with FORMAT_VideoInfo only.
    table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo, AV_PIX_FMT_BGRA, 32, 0});
    table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_RGB555, &FORMAT_VideoInfo, AV_PIX_FMT_RGB555LE, 16, 0});
    table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_RGB565, &FORMAT_VideoInfo, AV_PIX_FMT_RGB565LE, 16, 0});
    table.push_back({&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, AV_PIX_FMT_BGR24, 24, 0});
    return table;
}

}  // namespace

const std::vector<FormatEntry>& InputFormatTable() {
    static const std::vector<FormatEntry> table = MakeInputTable();
    return table;
}

const std::vector<FormatEntry>& OutputFormatTable() {
    static const std::vector<FormatEntry> table = MakeOutputTable();
    return table;
}

// A subtype listed under both format types yields its FORMAT_VideoInfo entry, which comes first.
// The result points into `table`, and is nullptr when nothing matches.
const FormatEntry* FindFormatBySubtype(const std::vector<FormatEntry>& table, const GUID& subtype) {
    for (const FormatEntry& entry : table) {
        if (*entry.subtype == subtype) return &entry;
    }
    return nullptr;
}

// The first elements of the two arrays repeat the full size. Only the two KVZ modes fill the
// second ones, such as 960 and 720 for HD; an unlisted mode gives all zeros.
ModeSizes SizesOfVideoMode(VIDEO_MODE mode) {
    switch (mode) {
        case KVZ_VIDEO_MODE: return {640, 480, {640, 640}, {480, 480}};
        case KVZ_HD_VIDEO_MODE: return {1280, 720, {1280, 960}, {720, 720}};
        case RUROV2_VIDEO_MODE: return {640, 480, {640, 0}, {480, 0}};
        case RUROV3_SD_VIDEO_MODE:
        case RUROV4_SD_VIDEO_MODE: return {848, 480, {848, 0}, {480, 0}};
        case RUROV3_HD_VIDEO_MODE:
        case RUROV4_HD_VIDEO_MODE:
        case ZRT3_HD_VIDEO_MODE:
        case MP4_HD_VIDEO_MODE: return {1280, 720, {1280, 0}, {720, 0}};
        case RUROV4_FHD_VIDEO_MODE:
        case MP4_FHD_VIDEO_MODE: return {1920, 1080, {1920, 0}, {1080, 0}};
        case ZRT3_SD_VIDEO_MODE:
        case MP4_SD_VIDEO_MODE: return {720, 480, {720, 0}, {480, 0}};
        default: return {0, 0, {0, 0}, {0, 0}};
    }
}

void AspectOfVideoMode(VIDEO_MODE mode, DWORD* x, DWORD* y) {
    switch (mode) {
        case KVZ_VIDEO_MODE:
        case RUROV2_VIDEO_MODE: *x = 4, *y = 3; return;
        // 848 x 480 divided by 16 is exactly 53:30, slightly narrower than 16:9.
        case RUROV3_SD_VIDEO_MODE:
        case RUROV4_SD_VIDEO_MODE: *x = 53, *y = 30; return;
        case ZRT3_SD_VIDEO_MODE:
        case MP4_SD_VIDEO_MODE: *x = 3, *y = 2; return;
        case UNDEF_VIDEO_MODE: *x = 0, *y = 0; return;
        // Takes in the 1280 x 720 and 1920 x 1080 modes, but also any value not listed here, for
        // which SizesOfVideoMode may return zeros.
        default: *x = 16, *y = 9; return;
    }
}
