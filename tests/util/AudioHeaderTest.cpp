/*
 * Pins MPEG audio and AAC header arithmetic to fixed values: frame sizes, bit rates and
 * descriptions from MP3 headers, sampling rates from AAC configurations, and the ADTS header put
 * before a raw AAC frame. The MP3_FRAME cases go through Frame, which supplies the first sync
 * byte, while Mp3HeaderBitrate takes the four header bytes as one number, first byte highest. A
 * buffer handed out by BuildAdtsFrame belongs to the caller, who releases it with std::free.
 */
#include "util/AacAdts.h"
#include "util/Mp3Frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

MP3_FRAME Frame(BYTE b1, BYTE b2, BYTE b3, DWORD actualSize = 417) {
    const BYTE header[4] = {0xFF, b1, b2, b3};
    return MP3_FRAME(header, actualSize);
}

TEST(Mp3Frame, ReferenceHeaderDecodesAndMatches) {
    // MPEG 1, Layer III, no CRC, 128 kbit/s, 44.1 kHz, joint stereo.
    const MP3_FRAME frame = Frame(0xFB, 0x90, 0x40);
    EXPECT_EQ(frame.Version, 3);
    // Layer III has the header bits 01, so this member is not the raw field, whereas Version 3
    // equals its raw bits 11.
    EXPECT_EQ(frame.Layer, 2);
    EXPECT_EQ(frame.ProtectionBit, 1);
    EXPECT_EQ(frame.BitrateIndex, 9);
    EXPECT_EQ(frame.ChannelMode, 1);
    // 144 * 128000 / 44100 is 417.96, cut to 417.
    EXPECT_EQ(frame.ExpectedSize, 417u);
    EXPECT_EQ(frame.HeaderDigits(), "3210901000");
    EXPECT_TRUE(frame.MatchesReference);
    EXPECT_EQ(frame.ExpectedCbrSize, 0u);

    // 0x92 sets the padding bit, which adds one byte to the size but leaves the digits alone.
    const MP3_FRAME padded = Frame(0xFB, 0x92, 0x40);
    EXPECT_EQ(padded.ExpectedSize, 418u);
    EXPECT_EQ(padded.HeaderDigits(), "3210901000");

    // 0x44 sets the original bit: the ninth digit changes, and that alone ends the match.
    const MP3_FRAME original = Frame(0xFB, 0x90, 0x44);
    EXPECT_EQ(original.HeaderDigits(), "3210901010");
    EXPECT_FALSE(original.MatchesReference);
}

TEST(Mp3Frame, ExpectedSizes) {
    struct Case {
        BYTE b1, b2;
        DWORD size;
        const char* what;
    };
    const Case cases[] = {
        {0xFB, 0x54, 192, "MPEG 1 Layer III 64 kbit/s 48 kHz"},
        {0xF3, 0x80, 208, "MPEG 2 Layer III 64 kbit/s 22.05 kHz"},
        {0xFF, 0x90, 4 * (12 * 288000 / 44100), "MPEG 1 Layer I 288 kbit/s 44.1 kHz"},
        {0xEB, 0x90, 417, "reserved version"},
        {0xFB, 0x9E, 418, "reserved sampling index, padded"},
        {0xFB, 0xF0, 0, "invalid bit-rate index 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(Frame(c.b1, c.b2, 0x40).ExpectedSize, c.size) << c.what;
}

TEST(Mp3Frame, DescribeComparesMeasuredAndHeaderSize) {
    EXPECT_EQ(Frame(0xFB, 0x90, 0x40, 418).Describe(),
              "MPEG Version 1, Layer III, Bitrate: 128 Kbps, Freq: 44100 Hz, Joint Stereo, Padding Bit: 0, "
              "Actual Size: 418, Expected Constant Bitrate Size: 0, Size Valid: 0");
    MP3_FRAME frame = Frame(0xFB, 0x92, 0xC0, 418);
    // 417 plus the padding byte makes the measured 418, hence Size Valid: 1.
    frame.ExpectedCbrSize = 417;
    EXPECT_EQ(frame.Describe(),
              "MPEG Version 1, Layer III, Bitrate: 128 Kbps, Freq: 44100 Hz, Mono, Padding Bit: 1, "
              "Actual Size: 418, Expected Constant Bitrate Size: 417, Size Valid: 1");
}

TEST(Mp3HeaderBitrate, TableEdges) {
    struct Case {
        DWORD header;
        DWORD kbps;
    };
    const Case cases[] = {
        {0xFFFB9040, 128},  // MPEG 1 Layer III
        {0xFFFB0040, 0},    // free format
        {0xFFFBF040, 0},    // invalid index 15
        {0xFFF9E040, 0},    // MPEG 1, reserved layer
        {0xFFFFE040, 448},  // MPEG 1 Layer I, index 14
        {0xFFFDE040, 384},  // MPEG 1 Layer II, index 14
        {0xFFF7E040, 256},  // MPEG 2 Layer I, index 14
        {0xFFF31040, 8},    // MPEG 2 Layer III, index 1
        {0xFFE5E040, 160},  // MPEG 2.5 Layer II, index 14
        {0xFFE7F040, 0},    // MPEG 2.5 Layer I, index 15
    };
    for (const auto& c : cases) EXPECT_EQ(Mp3HeaderBitrate(c.header), c.kbps) << std::hex << c.header;
}

TEST(AacAdts, ConfigSamplingRate) {
    // The first 5 bits are the object type and the next 4 the sampling index: 0x12 0x10 starts
    // 00010 0100, type 2 and index 4.
    const BYTE lc44[] = {0x12, 0x10};
    const BYTE lc48[] = {0x11, 0x90};
    EXPECT_EQ(AacConfigSamplingRate(lc44), 44100u);
    EXPECT_EQ(AacConfigSamplingRate(lc48, sizeof lc48), 48000u);

    // Object type 2, index 15, then an explicit 24-bit rate.
    const std::uint64_t bits = (2ull << 35) | (15ull << 31) | (0x123456ull << 7);
    std::vector<BYTE> explicitRate;
    for (int shift = 32; shift >= 0; shift -= 8) explicitRate.push_back(static_cast<BYTE>(bits >> shift));
    EXPECT_EQ(AacConfigSamplingRate(explicitRate.data()), 0x123456u);
    EXPECT_EQ(AacConfigSamplingRate(explicitRate.data(), 4), 0u);  // cut short
    EXPECT_EQ(AacConfigSamplingRate(lc44, 1), 0u);
    EXPECT_EQ(AacConfigSamplingRate(nullptr, 2), 0u);
}

TEST(AacAdts, SamplingIndex) {
    EXPECT_EQ(AdtsSamplingIndex(44100), 4);
    EXPECT_EQ(AdtsSamplingIndex(7350), 12);
    // A rate outside the table gives 15, the index that announces an explicit rate, while 0 gives
    // 13.
    EXPECT_EQ(AdtsSamplingIndex(12345), 15);
    EXPECT_EQ(AdtsSamplingIndex(0), 13);
}

TEST(AacAdts, BuildsHeaderInFrontOfTheFrame) {
    std::vector<BYTE> raw(100);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<BYTE>(i);
    BYTE* out = nullptr;
    DWORD outLength = 0;
    ASSERT_TRUE(BuildAdtsFrame(raw.data(), 100, 0, 1, 44100, 2, &out, &outLength));
    std::vector<BYTE> frame(out, out + outLength);
    std::free(out);
    ASSERT_EQ(frame.size(), 107u);
    // The length field counts the header too: 107 >> 3 is 0x0D, and the low bits 011 head the next
    // byte, 0x7F. In 0x50 lie profile 1 and sampling index 4.
    EXPECT_EQ(std::vector<BYTE>(frame.begin(), frame.begin() + 7), (std::vector<BYTE>{0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}));
    EXPECT_EQ(std::vector<BYTE>(frame.begin() + 7, frame.end()), raw);
}

TEST(AacAdts, RefusesFramesLongerThanTheLengthField) {
    std::vector<BYTE> raw(8185);
    BYTE* out = nullptr;
    DWORD outLength = 0;
    // The length field has 13 bits, at most 8191: 8184 + 7 just fits, 8185 + 7 = 8192 does not.
    EXPECT_FALSE(BuildAdtsFrame(raw.data(), 8185, 0, 1, 44100, 2, &out, &outLength));
    EXPECT_EQ(out, nullptr);
    ASSERT_TRUE(BuildAdtsFrame(raw.data(), 8184, 0, 1, 44100, 2, &out, &outLength));
    EXPECT_EQ(outLength, 8191u);
    std::free(out);
}

}  // namespace
