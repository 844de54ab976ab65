// Media-type texts of the log: summaries of typical video and audio types,
// codec names, the dump's extra-byte rows, and blocks shorter than their
// format type says.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mediatype/MediaTypeDescription.h"
#include "dshow/Guids.h"

using namespace mediatype;

namespace {

// A media type owning its format block.
struct TestType {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;
    TestType(const GUID& major, const GUID& subtype, const GUID& format, size_t size) : block(size, 0) {
        mt.majortype = major;
        mt.subtype = subtype;
        mt.formattype = format;
        Sync();
    }
    void Sync() {
        mt.cbFormat = ULONG(block.size());
        mt.pbFormat = block.empty() ? nullptr : block.data();
    }
    template <typename T>
    void Put(size_t offset, T value) {
        std::memcpy(block.data() + offset, &value, sizeof(T));
    }
};

TestType VideoInfo(LONG width, LONG height, REFERENCE_TIME perFrame, DWORD bitRate, DWORD compression) {
    TestType t(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, 88);
    t.Put<DWORD>(32, bitRate);
    t.Put<REFERENCE_TIME>(40, perFrame);
    t.Put<DWORD>(48, 40);
    t.Put<LONG>(52, width);
    t.Put<LONG>(56, height);
    t.Put<DWORD>(64, compression);
    return t;
}

TestType Wave(WORD tag, const GUID& subtype, WORD channels, DWORD rate, DWORD bytesPerSec, size_t size = 18) {
    TestType t(MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx, size);
    t.Put<WORD>(0, tag);
    t.Put<WORD>(2, channels);
    t.Put<DWORD>(4, rate);
    t.Put<DWORD>(8, bytesPerSec);
    return t;
}

constexpr GUID kOtherSubtype = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(MediaTypeDescription, Summaries) {
    TestType vi2(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo2, 112);
    vi2.Put<REFERENCE_TIME>(40, 400000);
    vi2.Put<DWORD>(56, 16);
    vi2.Put<DWORD>(60, 9);
    vi2.Put<DWORD>(72, 40);
    vi2.Put<LONG>(76, 720);
    vi2.Put<LONG>(80, -576);
    vi2.Put<DWORD>(88, MAKEFOURCC('H', '2', '6', '4'));
    TestType text(MEDIATYPE_Text, GUID_NULL, GUID_NULL, 0);
    TestType stream(MEDIATYPE_Stream, GUID_NULL, GUID_NULL, 0);
    struct {
        const char* what;
        TestType type;
        const char* summary;
    } cases[] = {
        {"25 fps, no bit rate", VideoInfo(720, 576, 400000, 0, MAKEFOURCC('h', '2', '6', '4')), "Video: H264 720x576 25fps"},
        {"NTSC rate", VideoInfo(720, 576, 333667, 0, MAKEFOURCC('H', '2', '6', '4')), "Video: H264 720x576 29.97fps"},
        {"no rate, bit rate", VideoInfo(1280, 720, 0, 4000000, MAKEFOURCC('A', 'V', 'C', '1')),
         "Video: MPEG4 Video (H264) 1280x720 4000kbps"},
        {"unknown FOURCC", VideoInfo(320, 240, 0, 0, MAKEFOURCC('A', 'B', 'C', 'D')), "Video: ABCD 320x240"},
        {"small compression value", VideoInfo(320, 240, 0, 0, 3), "Video: 3 320x240"},
        {"aspect from VIDEOINFOHEADER2", vi2, "Video: H264 720x576 (16:9) 25fps"},
        {"PCM stereo", Wave(1, MEDIASUBTYPE_PCM, 2, 48000, 192000), "Audio: PCM 48000Hz stereo 1536kbps"},
        {"AAC by tag", Wave(0x00FF, kOtherSubtype, 1, 44100, 0), "Audio: AAC 44100Hz mono"},
        {"unknown tag", Wave(0x1234, kOtherSubtype, 6, 48000, 0), "Audio: 0x1234 48000Hz 6ch"},
        {"text", text, "Text"},
        {"other major type", stream, "Unknown"},
    };
    for (auto& c : cases) {
        c.type.Sync();
        EXPECT_EQ(MediaTypeToString(c.type.mt), c.summary) << c.what;
    }
}

TEST(MediaTypeDescription, AudioCodecNames) {
    EXPECT_EQ(AudioCodecName(kOtherSubtype, 0x0092), "S/PDIF");
    EXPECT_EQ(AudioCodecName(MEDIASUBTYPE_PCM, 0x0092), "S/PDIF");
    EXPECT_EQ(AudioCodecName(MEDIASUBTYPE_PCM, 0x00FF), "PCM");
    EXPECT_EQ(AudioCodecName(kOtherSubtype, 0xFFFE), "WAVE_FORMAT_EXTENSIBLE");
    EXPECT_EQ(VideoCodecName(MEDIASUBTYPE_RGB24, 0), "RGB24");
    EXPECT_EQ(VideoCodecName(kOtherSubtype, 0), "");
}

TEST(MediaTypeDescription, DumpShowsExtraBytesOnlyBeyondTheStructure) {
    TestType exact = Wave(1, MEDIASUBTYPE_PCM, 2, 48000, 192000, 18);
    std::vector<std::string> lines;
    DumpMediaType(exact.mt, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Audio: PCM 48000Hz stereo 1536kbps");
    EXPECT_EQ(lines[1], "AM_MEDIA_TYPE: ");
    EXPECT_EQ(lines[2], "majortype: MEDIATYPE_Audio {73647561-0000-0010-8000-00AA00389B71}");
    for (const std::string& line : lines) EXPECT_EQ(line.find("Extradata"), std::string::npos) << line;

    TestType longer = Wave(1, MEDIASUBTYPE_PCM, 2, 48000, 192000, 20);
    longer.block[18] = 'A';
    longer.block[19] = 0x01;
    longer.Sync();
    DumpMediaType(longer.mt, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Extradata: 2");
    EXPECT_EQ(lines.back(), "0000: 41 01" + std::string(14 * 3, ' ') + " A.");
}

// The bytes a recording carries (a sound decoder's configuration, a
// picture's parameter sets, a FOURCC) reach the log as text only where they
// are printable ASCII: a lone byte of 0x80 or more is no character in the
// log's UTF-8 and made the whole log binary to the tools that read it, and
// a file could spell any character (a right-to-left override, a line
// separator) into a line the reviewer reads. Each such byte shows as ".".
TEST(MediaTypeDescription, BytesFromTheRecordingAreWrittenAsPrintableAsciiOnly) {
    TestType aac = Wave(0x00FF, kOtherSubtype, 2, 48000, 0, 18 + 8);
    const BYTE extra[] = {0x11, 0x90, 'A', 0x7F, 0xE2, 0x80, 0xAE, 0xFF};
    std::memcpy(aac.block.data() + 18, extra, sizeof(extra));
    aac.Sync();
    std::vector<std::string> lines;
    DumpMediaType(aac.mt, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "0000: 11 90 41 7f e2 80 ae ff" + std::string(8 * 3, ' ') + " ..A.....");

    TestType video = VideoInfo(320, 240, 0, 0, MAKEFOURCC('H', 0xE9, '\n', '4'));
    DumpMediaType(video.mt, lines);
    EXPECT_EQ(MediaTypeToString(video.mt), "Video: H..4 320x240");
    for (const std::string& line : lines)
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;

    // A track name keeps its characters but no line break.
    constexpr GUID kSubtitle = {0xA33D2F7D, 0x96BC, 0x4337, {0xB2, 0x3B, 0xA8, 0xB9, 0xFB, 0xC2, 0x95, 0xE9}};
    TestType subtitle(MEDIATYPE_Text, GUID_NULL, kSubtitle, 520);
    const char16_t name[] = u"a\nb";
    std::memcpy(subtitle.block.data() + 8, name, sizeof(name));
    subtitle.Sync();
    DumpMediaType(subtitle.mt, lines);
    EXPECT_EQ(lines.back(), "TrackName: a.b");
}

TEST(MediaTypeDescription, ShortOrMissingBlocksAreNeverReadPastTheirEnd) {
    // Each block is cut below the size its format type names; under the
    // address checker any read past the vector's end fails the test.
    const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video,
                            FORMAT_WaveFormatEx};
    for (const GUID& format : formats) {
        for (size_t size : {size_t(0), size_t(10), size_t(47), size_t(60), size_t(100), size_t(131)}) {
            const bool video = !(format == FORMAT_WaveFormatEx);
            TestType t(video ? MEDIATYPE_Video : MEDIATYPE_Audio, MEDIASUBTYPE_H264, format, size);
            std::fill(t.block.begin(), t.block.end(), BYTE(0xFF));
            std::vector<std::string> lines;
            DumpMediaType(t.mt, lines);
            EXPECT_FALSE(lines.empty());
            BITMAPINFOHEADER bih;
            const BOOL has = GetBitmapInfoHeader(t.mt, &bih);
            if (size < 88) {
                EXPECT_FALSE(has) << size;
            }
        }
    }
    // A track name that fills its field without a terminating zero.
    constexpr GUID kSubtitle = {0xA33D2F7D, 0x96BC, 0x4337, {0xB2, 0x3B, 0xA8, 0xB9, 0xFB, 0xC2, 0x95, 0xE9}};
    TestType subtitle(MEDIATYPE_Text, GUID_NULL, kSubtitle, 520);
    std::fill(subtitle.block.begin(), subtitle.block.end(), BYTE('x'));
    std::vector<std::string> lines;
    DumpMediaType(subtitle.mt, lines);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines.back().rfind("TrackName: ", 0), 0u);
}

}  // namespace
