/*
 * Translates between DirectShow video media types and FFmpeg pixel formats through one static
 * table. Output types are built from a table entry plus a geometry. An incoming type is matched
 * against the same table and reduced to a PictureLayout, which PicturePlanes then turns into plane
 * pointers and line sizes for a sample buffer. The layout must therefore be filled by
 * DescribePicture before the planes are computed.
 */
#include "dshowfilters/VideoFormats.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "dshow/Formats.h"

namespace {

// Packs the first character into the lowest byte, so 'Y','V','1','2' gives 0x32315659. The uint8_t
// casts stop a negative char from sign-extending over the higher bytes.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | (DWORD(uint8_t(b)) << 8) | (DWORD(uint8_t(c)) << 16) | (DWORD(uint8_t(d)) << 24);
}

// Table order is the index order seen through VideoFormatAt. Each subtype and format type pair
// occurs once, so a lookup has at most one match. RGB is listed with FORMAT_VideoInfo only.
const VideoFormatEntry kFormats[] = {
    {MEDIASUBTYPE_YV12, FORMAT_VideoInfo, AV_PIX_FMT_YUV420P, 12, Fourcc('Y', 'V', '1', '2')},
    {MEDIASUBTYPE_I420, FORMAT_VideoInfo, AV_PIX_FMT_YUV420P, 12, Fourcc('I', '4', '2', '0')},
    {MEDIASUBTYPE_IYUV, FORMAT_VideoInfo, AV_PIX_FMT_YUV420P, 12, Fourcc('I', 'Y', 'U', 'V')},
    {MEDIASUBTYPE_NV12, FORMAT_VideoInfo, AV_PIX_FMT_NV12, 12, Fourcc('N', 'V', '1', '2')},
    {MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, AV_PIX_FMT_YUYV422, 16, Fourcc('Y', 'U', 'Y', '2')},
    {MEDIASUBTYPE_UYVY, FORMAT_VideoInfo, AV_PIX_FMT_UYVY422, 16, Fourcc('U', 'Y', 'V', 'Y')},
    {MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, AV_PIX_FMT_YUV420P, 12, Fourcc('Y', 'V', '1', '2')},
    {MEDIASUBTYPE_I420, FORMAT_VideoInfo2, AV_PIX_FMT_YUV420P, 12, Fourcc('I', '4', '2', '0')},
    {MEDIASUBTYPE_IYUV, FORMAT_VideoInfo2, AV_PIX_FMT_YUV420P, 12, Fourcc('I', 'Y', 'U', 'V')},
    {MEDIASUBTYPE_NV12, FORMAT_VideoInfo2, AV_PIX_FMT_NV12, 12, Fourcc('N', 'V', '1', '2')},
    {MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, AV_PIX_FMT_YUYV422, 16, Fourcc('Y', 'U', 'Y', '2')},
    {MEDIASUBTYPE_UYVY, FORMAT_VideoInfo2, AV_PIX_FMT_UYVY422, 16, Fourcc('U', 'Y', 'V', 'Y')},
    {MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, AV_PIX_FMT_BGRA, 32, 0},
    {MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, AV_PIX_FMT_BGR24, 24, 0},
    {MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, AV_PIX_FMT_RGB565LE, 16, 0},
    {MEDIASUBTYPE_RGB555, FORMAT_VideoInfo, AV_PIX_FMT_RGB555LE, 16, 0},
};

// Zero compression doubles as the RGB marker, so a YUV entry must keep a nonzero code or it would
// get bitmap stride and row order.
bool IsRgb(const VideoFormatEntry& e) { return e.compression == 0; }

// The result points into the format block of mt and lives only as long as that block. The size is
// checked before the cast so a short block is never read as a full header.
const BITMAPINFOHEADER* Bitmap(const AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat == nullptr) return nullptr;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    }
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    }
    return nullptr;
}

}  // namespace

int VideoFormatCount() { return int(sizeof(kFormats) / sizeof(kFormats[0])); }

// The index must be from 0 to VideoFormatCount() - 1; it is not checked here.
const VideoFormatEntry& VideoFormatAt(int index) { return kFormats[index]; }

const VideoFormatEntry* FindVideoFormat(const AM_MEDIA_TYPE& mt) {
    if (mt.majortype != MEDIATYPE_Video) return nullptr;
    for (const VideoFormatEntry& e : kFormats) {
        if (e.subtype == mt.subtype && e.formatType == mt.formattype) return &e;
    }
    return nullptr;
}

HRESULT BuildVideoType(const VideoFormatEntry& entry, const PictureGeometry& g, CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&entry.subtype);
    pmt->SetFormatType(&entry.formatType);
    pmt->SetTemporalCompression(FALSE);
    // Alignment 1 means rows without padding. FFmpeg reports bad dimensions as a negative value,
    // and on that return pmt already holds the types set above.
    const int size = av_image_get_buffer_size(AVPixelFormat(entry.pixelFormat), g.width, g.height, 1);
    if (size <= 0) return E_INVALIDARG;
    pmt->SetSampleSize(ULONG(size));

    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = g.width;
    bmi.biHeight = g.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = entry.bitCount;
    bmi.biCompression = entry.compression;
    bmi.biSizeImage = DWORD(size);
    const RECT rc{0, 0, g.width, g.height};

    if (entry.formatType == FORMAT_VideoInfo2) {
        VIDEOINFOHEADER2 vih{};
        vih.rcSource = rc;
        vih.rcTarget = rc;
        vih.AvgTimePerFrame = g.avgTimePerFrame;
        vih.dwInterlaceFlags = g.interlaceFlags;
        // A zero aspect value falls back to the picture dimension, so 1920x1080 with both unset
        // yields 1920:1080, meaning square pixels.
        vih.dwPictAspectRatioX = g.aspectX != 0 ? g.aspectX : DWORD(g.width);
        vih.dwPictAspectRatioY = g.aspectY != 0 ? g.aspectY : DWORD(g.height);
        vih.bmiHeader = bmi;
        return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih)) ? S_OK : E_OUTOFMEMORY;
    }
    VIDEOINFOHEADER vih{};
    vih.rcSource = rc;
    vih.rcTarget = rc;
    vih.AvgTimePerFrame = g.avgTimePerFrame;
    vih.bmiHeader = bmi;
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih)) ? S_OK : E_OUTOFMEMORY;
}

// Returns false for an unlisted type, a missing or short format block, or dimensions out of range,
// leaving layout untouched in those cases.
bool DescribePicture(const AM_MEDIA_TYPE& mt, PictureLayout* layout) {
    const VideoFormatEntry* entry = FindVideoFormat(mt);
    const BITMAPINFOHEADER* bmi = Bitmap(mt);
    if (entry == nullptr || bmi == nullptr) return false;
    const int width = bmi->biWidth;
    const int height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    // The upper limit also keeps the arithmetic below in range: 16384 x 16384 at 32 bits is 2^30
    // bytes, which fits an int.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    layout->pixelFormat = entry->pixelFormat;
    layout->width = width;
    layout->height = height;
    // Only RGB uses the sign of biHeight for row order; for YUV the sign is dropped.
    layout->bottomUp = IsRgb(*entry) && bmi->biHeight > 0;
    layout->swapChroma = entry->subtype == MEDIASUBTYPE_YV12;
    int linesize[4];
    av_image_fill_linesizes(linesize, AVPixelFormat(entry->pixelFormat), width);
    // RGB rows are padded to a multiple of 4 bytes: a 2 pixel wide 24-bit row holds 6 bytes but
    // has a stride of 8.
    layout->stride = IsRgb(*entry) ? int(WIDTHBYTES(DWORD(width) * entry->bitCount)) : linesize[0];
    const int size = av_image_get_buffer_size(AVPixelFormat(entry->pixelFormat), width, height, 1);
    if (size <= 0) return false;
    layout->size = IsRgb(*entry) ? size_t(layout->stride) * size_t(height) : size_t(size);
    return true;
}

// Allocates nothing: the pointers refer into buffer, which must hold at least layout.size bytes.
void PicturePlanes(const PictureLayout& layout, uint8_t* buffer, uint8_t* data[4], int linesize[4]) {
    av_image_fill_arrays(data, linesize, buffer, AVPixelFormat(layout.pixelFormat), layout.width, layout.height, 1);
    if (layout.pixelFormat == AV_PIX_FMT_BGRA || layout.pixelFormat == AV_PIX_FMT_BGR24 ||
        layout.pixelFormat == AV_PIX_FMT_RGB565LE || layout.pixelFormat == AV_PIX_FMT_RGB555LE) {
        // The call above assumed unpadded rows, so the padded stride has to replace its line size.
        linesize[0] = layout.stride;
        if (layout.bottomUp) {
            // Bitmaps store the bottom row first: write through a negative pitch.
            data[0] = buffer + size_t(layout.stride) * size_t(layout.height - 1);
            linesize[0] = -layout.stride;
        }
    }
    // YV12 stores V before U, while YUV420P expects U in data[1]. Both chroma planes have the same
    // line size, so swapping the pointers is enough.
    if (layout.swapChroma) std::swap(data[1], data[2]);
}
