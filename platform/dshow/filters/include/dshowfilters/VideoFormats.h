// The uncompressed picture formats the decoders and the deinterlacer offer
// and the video renderer takes, with their FFmpeg pixel formats, and the
// copying of a decoded picture into a sample buffer of one of them.
#pragma once

#include <cstdint>

#include "dshow/MediaType.h"

struct AVFrame;

// Per-sample video flags (AM_SAMPLE2_PROPERTIES::dwTypeSpecificFlags): the
// decoder marks interlaced pictures whose top field comes first.
constexpr DWORD AM_VIDEO_FLAG_FIELD1FIRST = 0x0004;
constexpr DWORD AM_VIDEO_FLAG_WEAVE = 0x0008;  // a progressive picture
// This layer's own bit: the picture's field order is given (FIELD1FIRST set
// or clear), as the decoders of this folder mark every picture.
constexpr DWORD BP_VIDEO_FLAG_FIELD_ORDER_KNOWN = 0x00010000;
// This layer's own bit: a key picture, one decoding may start at (a seek
// begins at one), so a filter that looks at neighbouring pictures looks at
// none before it.
constexpr DWORD BP_VIDEO_FLAG_KEY_PICTURE = 0x00020000;

struct VideoFormatEntry {
    GUID subtype;
    GUID formatType;
    int pixelFormat;  // AVPixelFormat
    WORD bitCount;
    DWORD compression;  // FOURCC, 0 for RGB
};

// Offered in this order: the planar and packed YUV types with VIDEOINFOHEADER,
// then with VIDEOINFOHEADER2, then RGB with VIDEOINFOHEADER.
int VideoFormatCount();
const VideoFormatEntry& VideoFormatAt(int index);
// The entry of a media type (major type, subtype and format type), or null.
const VideoFormatEntry* FindVideoFormat(const AM_MEDIA_TYPE& mt);

struct PictureGeometry {
    int width = 0;
    int height = 0;
    REFERENCE_TIME avgTimePerFrame = 0;
    DWORD aspectX = 0;
    DWORD aspectY = 0;
    DWORD interlaceFlags = 0;
};
// The media type of an entry for pictures of this geometry. RGB types are
// bottom-up (positive height) as bitmaps are.
HRESULT BuildVideoType(const VideoFormatEntry& entry, const PictureGeometry& geometry, CMediaType* pmt);

// Layout of a picture in a sample buffer of a media type.
struct PictureLayout {
    int pixelFormat = -1;
    int width = 0;
    int height = 0;
    int stride = 0;        // bytes per row of the first plane
    bool bottomUp = false; // RGB with a positive height
    bool swapChroma = false;  // YV12: V before U
    size_t size = 0;       // bytes of the whole picture
};
// FALSE for a type this layer does not describe or dimensions that are out of range.
bool DescribePicture(const AM_MEDIA_TYPE& mt, PictureLayout* layout);
// Plane pointers and pitches of a picture at `buffer`.
void PicturePlanes(const PictureLayout& layout, uint8_t* buffer, uint8_t* data[4], int linesize[4]);
