// The media types the filter takes on its inputs and offers on its output,
// and the picture sizes of each video mode.
#pragma once

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "VideoMode.h"
#include "win32/Types.h"

struct FormatEntry {
    const GUID* majorType;
    const GUID* subtype;
    const GUID* formatType;
    AVPixelFormat pixelFormat;
    WORD bitCount;
    DWORD compression;  // FOURCC, 0 for RGB
};

const std::vector<FormatEntry>& InputFormatTable();
const std::vector<FormatEntry>& OutputFormatTable();
// The first entry of the subtype, or null.
const FormatEntry* FindFormatBySubtype(const std::vector<FormatEntry>& table, const GUID& subtype);

struct ModeSizes {
    int outputWidth, outputHeight;
    int scaledWidth[2], scaledHeight[2];
};
ModeSizes SizesOfVideoMode(VIDEO_MODE mode);
// Picture aspect ratio offered with VIDEOINFOHEADER2 output types.
void AspectOfVideoMode(VIDEO_MODE mode, DWORD* x, DWORD* y);
