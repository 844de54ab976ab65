/*
 * Checks media types from two sides: fixed numbers that other programs depend on, and the
 * ownership of the format block. The first two tests compare sizes, offsets, GUIDs and codes with
 * constants. The others copy, compare, match and refuse types, most of them built by
 * MakeVideoType, and share no state.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "KVZEvents.h"
#include "dshow/BaseClasses.h"
#include "dshow/Formats.h"
#include "dshow/MediaType.h"
#include "dshow/VfwErrors.h"

namespace {

TEST(MediaType, FormatBlocksKeepPublishedLayout) {
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER2), 112u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), 48u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY), 60u);
    EXPECT_EQ(offsetof(MPEG1VIDEOINFO, bSequenceHeader), 96u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwProfile), 120u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwFlags), 128u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwSequenceHeader), 132u);
    // 18 holds only with byte packing: cbSize sits at 16 and takes two bytes, and normal alignment
    // would round the size up to 20. SubFormat at 24 likewise follows from 18 + 2 + 4.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    // Only a lower bound, because the structure holds pointers and its size depends on the
    // platform.
    EXPECT_EQ(sizeof(AM_MEDIA_TYPE) >= 72u, true);
}

TEST(MediaType, FourccGuidsAndPublishedNumbers) {
    EXPECT_EQ(FOURCCMap(MAKEFOURCC('H', '2', '6', '4')), MEDIASUBTYPE_H264);
    EXPECT_EQ(FOURCCMap(MAKEFOURCC('Y', 'V', '1', '2')), MEDIASUBTYPE_YV12);
    EXPECT_EQ(FOURCCMap(MAKEFOURCC('N', 'V', '1', '2')), MEDIASUBTYPE_NV12);
    // Audio format tags go through the same mapping as four-character codes.
    EXPECT_EQ(FOURCCMap(WAVE_FORMAT_RAW_AAC1), MEDIASUBTYPE_RAW_AAC1);
    EXPECT_EQ(FOURCCMap(MEDIASUBTYPE_AVC1).GetFOURCC(), MAKEFOURCC('A', 'V', 'C', '1'));
    // HRESULT is signed, so the cast lets failure codes, which have the top bit set, compare with
    // unsigned constants.
    EXPECT_EQ(static_cast<DWORD>(VFW_S_CANT_CUE), 0x00040268u);
    EXPECT_EQ(static_cast<DWORD>(VFW_S_NO_MORE_ITEMS), 0x00040103u);
    EXPECT_EQ(static_cast<DWORD>(VFW_E_WRONG_STATE), 0x80040227u);
    EXPECT_EQ(static_cast<DWORD>(VFW_E_NOT_FOUND), 0x80040216u);
    EXPECT_EQ(EC_BUFFERING_DATA, 0x11);
    EXPECT_EQ(EC_STREAM_DETECTED, 0x8001);
    EXPECT_EQ(EC_FILE_CHANGED, 0x8006);
}

// The width lives inside the format block, so two types of different width differ in nothing but
// those bytes.
CMediaType MakeVideoType(LONG width) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_H264);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biWidth = width;
    return mt;
}

TEST(MediaType, CopyIsDeepAndCompareLooksAtFormatBytes) {
    CMediaType a = MakeVideoType(640);
    CMediaType b = a;
    // Separate blocks are what lets b be edited below without changing a.
    ASSERT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 720;
    EXPECT_FALSE(a == b);

    b = a;  // assignment replaces the block
    EXPECT_TRUE(a == b);
    a = a;  // self-assignment keeps it
    EXPECT_EQ(a.FormatLength(), sizeof(VIDEOINFOHEADER));

    // The caller owns both the structure and its block, and DeleteMediaType frees the two
    // together.
    AM_MEDIA_TYPE* copy = CreateMediaType(&a);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(CMediaType(*copy) == a);
    DeleteMediaType(copy);
}

TEST(MediaType, SampleSizeAndPartialMatch) {
    CMediaType mt;
    EXPECT_FALSE(mt.IsValid());
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    mt.SetSampleSize(256000);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 256000u);

    CMediaType full = MakeVideoType(640);
    CMediaType partial(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    // Only the major type is set in partial, and what is unset matches anything. Once a subtype is
    // given it has to agree, and YV12 is not H264.
    EXPECT_TRUE(full.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_YV12);
    EXPECT_FALSE(full.MatchesPartial(&partial));
}

TEST(MediaType, HostileFormatSizeIsRefused) {
    CMediaType mt;
    EXPECT_EQ(mt.AllocFormatBuffer(MAX_FORMAT_BLOCK + 1), nullptr);
    // The type claims almost 4 GB but has one byte behind its pointer, so the copy must be refused
    // before any of it is read, and the target must be left without a block.
    AM_MEDIA_TYPE bogus{};
    BYTE byte = 0;
    bogus.pbFormat = &byte;
    bogus.cbFormat = 0xFFFFFFFFu;
    AM_MEDIA_TYPE target{};
    EXPECT_EQ(CopyMediaType(&target, &bogus), E_OUTOFMEMORY);
    EXPECT_EQ(target.pbFormat, nullptr);
}

}  // namespace
