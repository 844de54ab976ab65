// Format blocks carried by media types. Their layouts are the published ones
// byte for byte: format blocks are copied to and from files and other filters.
#pragma once

#include "win32/Types.h"

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// dwInterlaceFlags
constexpr DWORD AMINTERLACE_IsInterlaced = 0x00000001;
constexpr DWORD AMINTERLACE_1FieldPerSample = 0x00000002;
constexpr DWORD AMINTERLACE_Field1First = 0x00000004;
constexpr DWORD AMINTERLACE_FieldPatBothRegular = 0x00000030;
constexpr DWORD AMINTERLACE_DisplayModeBobOrWeave = 0x00000080;

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];  // cbSequenceHeader bytes follow the fixed part
};
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];  // cbSequenceHeader bytes follow the fixed part
};
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);

// MPEG2VIDEOINFO::dwFlags: length prefix size of the NAL units (4 bytes -> 4).
constexpr DWORD AMMPEG2_DoPanScan = 0x00000001;
constexpr DWORD AMMPEG2_DVDLine21Field1 = 0x00000002;
constexpr DWORD AMMPEG2_DVDLine21Field2 = 0x00000004;

// Size of a format block with its trailing sequence header.
constexpr ULONG SIZE_MPEG1VIDEOINFO(const MPEG1VIDEOINFO* p) {
    return static_cast<ULONG>(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + p->cbSequenceHeader;
}
constexpr ULONG SIZE_MPEG2VIDEOINFO(const MPEG2VIDEOINFO* p) {
    return static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + p->cbSequenceHeader;
}

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // extra bytes after the structure
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr WORD WAVE_FORMAT_RAW_AAC1 = 0x00FF;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Bytes of one row of a bitmap, rounded up to whole DWORDs.
constexpr DWORD WIDTHBYTES(DWORD bits) { return ((bits + 31) & ~31u) >> 3; }
constexpr DWORD DIBWIDTHBYTES(const BITMAPINFOHEADER& bi) {
    return WIDTHBYTES(static_cast<DWORD>(bi.biWidth) * bi.biBitCount);
}
constexpr DWORD DIBSIZE(const BITMAPINFOHEADER& bi) {
    return DIBWIDTHBYTES(bi) * static_cast<DWORD>(bi.biHeight < 0 ? -bi.biHeight : bi.biHeight);
}
