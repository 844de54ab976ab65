// The built-in default headers: blob layout and bytes as recorders expect,
// and default records whose sizes describe parameter sets that are really
// there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KVZDefaultCodecHeaders.h"
#include "KVZStreamReaders.h"

using namespace kvzparse;

namespace {

// Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would be
// shifted into the sign bit. The index is unchecked, so callers assert the size first.
std::uint32_t LE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Reads at most four bytes meaningfully, since earlier ones are shifted out of the 32 bits. The
// tests use two bytes for sequence header lengths and four for ConfigData lengths.
std::uint32_t BE(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

TEST(KVZDefaultCodecHeaders, ResolutionCodes) {
    struct Case {
        int width, height, code;
    };
    // Code 0 stands for 720x480 and also for sizes not in the table, so it does not prove a match.
    // Width and height are not interchangeable: 480x720 falls back to 0.
    const Case cases[] = {{720, 480, 0}, {320, 240, 1}, {640, 240, 2},  {640, 480, 3},  {720, 240, 4},
                          {848, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}, {160, 128, 0}, {480, 720, 0}};
    for (const Case& c : cases) EXPECT_EQ(ResolutionCode(c.width, c.height), c.code) << c.width << "x" << c.height;
}

TEST(KVZDefaultCodecHeaders, BlobsHoldTheStoredBytes) {
    struct Case {
        int profile, width, height, seqHeaderSize, spsSize;
        std::size_t configSize;
    };
    // Indexed by resolution code, so it needs a row for each default header. The sizes follow from
    // the SPS without its NAL header: 18 gives 2 + 18 + 2 + 3 = 25 for the sequence header and 4 +
    // 19 + 4 + 4 = 31 for the ConfigData.
    const Case cases[] = {{77, 720, 480, 25, 18, 31}, {77, 320, 240, 25, 18, 31}, {66, 640, 240, 29, 22, 35},
                          {77, 640, 480, 29, 22, 35}, {66, 720, 240, 29, 22, 35}};
    for (int code = 0; code < kKVZDefaultHeaderCount; ++code) {
        SCOPED_TRACE(code);
        const Case& c = cases[code];
        const auto blob = LoadSeqHeaderResource(code);
        ASSERT_EQ(blob.size(), kKVZSeqHeaderResourceSize);
        EXPECT_EQ(LE32(blob, 0), std::uint32_t(c.profile));
        EXPECT_EQ(LE32(blob, 4), std::uint32_t(c.width));
        EXPECT_EQ(LE32(blob, 8), std::uint32_t(c.height));
        EXPECT_EQ(LE32(blob, 12), 0x41F00000u);  // 30.0f
        EXPECT_EQ(LE32(blob, 16) | LE32(blob, 20) | LE32(blob, 24), 0u);
        EXPECT_EQ(LE32(blob, 28), 4u);
        EXPECT_EQ(LE32(blob, 32), 3u);
        EXPECT_EQ(LE32(blob, 36), std::uint32_t(c.seqHeaderSize));
        EXPECT_EQ(LE32(blob, 40), 3u);
        EXPECT_EQ(LE32(blob, 44), std::uint32_t(c.spsSize));
        // The PPS too is stored without its NAL header, hence three bytes here against four,
        // starting with 0x68, in the ConfigData.
        EXPECT_EQ(std::vector<std::uint8_t>(blob.begin() + 48, blob.begin() + 51),
                  (std::vector<std::uint8_t>{0xce, 0x3c, 0x80}));
        EXPECT_EQ(blob[1072], c.profile);  // SPS stored without its NAL header
        EXPECT_EQ(BE(&blob[2096], 2), std::uint32_t(c.spsSize));
        EXPECT_EQ(0, std::memcmp(&blob[2098], &blob[1072], std::size_t(c.spsSize)));
        EXPECT_EQ(BE(&blob[2098 + c.spsSize], 2), 3u);
        EXPECT_EQ(blob[2096 + std::size_t(c.seqHeaderSize)], 0);

        const auto config = LoadConfigDataResource(code);
        ASSERT_EQ(config.size(), c.configSize);
        // ConfigData lengths count the NAL header byte, so an SPS of 18 stored bytes is announced
        // as 19.
        EXPECT_EQ(BE(&config[0], 4), std::uint32_t(c.spsSize + 1));
        EXPECT_EQ(config[4], 0x67);
        // For code 1 the comparison stops one byte short, leaving out the last SPS byte, which is
        // checked separately after the loop.
        EXPECT_EQ(0, std::memcmp(&config[5], &blob[1072], std::size_t(c.spsSize) - (code == 1 ? 1 : 0)));
        // Counted back from the end, the PPS length and its four bytes are found whatever the SPS
        // size.
        EXPECT_EQ(BE(&config[config.size() - 8], 4), 4u);
        EXPECT_EQ(BE(&config[config.size() - 4], 4), 0x68ce3c80u);
    }
    // 320x240 carries the 720x480 sets; only its ConfigData's last SPS byte differs.
    auto code0 = LoadConfigDataResource(0), code1 = LoadConfigDataResource(1);
    EXPECT_EQ(code0[22], 0x20);
    EXPECT_EQ(code1[22], 0xa0);
    // Evening out this one byte and then comparing the whole vectors proves that nothing else
    // differs.
    code1[22] = 0x20;
    EXPECT_EQ(code0, code1);
}

TEST(KVZDefaultCodecHeaders, DefaultRecordCarriesWholeParameterSets) {
    for (int code = 0; code < kKVZDefaultHeaderCount; ++code) {
        SCOPED_TRACE(code);
        const auto record = DefaultSeqHeader(code);
        ASSERT_TRUE(record);
        const auto config = LoadConfigDataResource(code);
        const auto blob = LoadSeqHeaderResource(code);
        // Stops at byte 36, where the blob's sequence header size begins: from there on the record
        // differs, because its sizes include the NAL headers. For code 0 it holds 27 where the
        // blob holds 25.
        EXPECT_EQ(0, std::memcmp(&*record, blob.data(), 36)) << "header fields from the SeqHeader blob";
        EXPECT_EQ(record->nLevel, 0);
        EXPECT_EQ(record->bInterlaced, 0);

        // SPS and PPS are the ConfigData's whole NAL units, and the sizes count them.
        const std::size_t spsSize = BE(&config[0], 4);
        // This must stop the test on a mismatch, as the size bounds the comparisons and offsets
        // below.
        ASSERT_EQ(std::size_t(record->nSPSSize), spsSize);
        EXPECT_EQ(0, std::memcmp(record->SPS, &config[4], spsSize));
        ASSERT_EQ(record->nPPSSize, 4);
        EXPECT_EQ(0, std::memcmp(record->PPS, "\x68\xce\x3c\x80", 4));
        ASSERT_EQ(std::size_t(record->nSeqHeaderSize), 2 + spsSize + 2 + 4);
        EXPECT_EQ(BE(record->SeqHeader, 2), spsSize);
        EXPECT_EQ(0, std::memcmp(record->SeqHeader + 2, record->SPS, spsSize));
        EXPECT_EQ(BE(record->SeqHeader + 2 + spsSize, 2), 4u);
        EXPECT_EQ(0, std::memcmp(record->SeqHeader + 4 + spsSize, record->PPS, 4));

        // The SPS is a real one: it parses, and says the picture the record says
        // (320x240 excepted: its sets describe 720x480).
        KVZVideoFormat format;
        // The parser is given the SPS past its NAL header byte, so both the pointer and the size
        // move by one.
        ASSERT_NO_THROW(ParseSequenceParameterSet(record->SPS + 1, spsSize - 1, format));
        EXPECT_EQ(format.nProfile, record->nProfile);
        EXPECT_EQ(format.nWidth, code == 1 ? 720 : record->nWidth);
        EXPECT_EQ(format.nHeight, code == 1 ? 480 : record->nHeight);
    }
}

TEST(KVZDefaultCodecHeaders, CodesWithoutDefaultGiveNothing) {
    // Codes 5 to 7 are real results of ResolutionCode (848x480, 1280x720, 1920x1080) that have no
    // default header, so callers must handle an empty result even for a known size.
    for (int code : {-1, 5, 6, 7, 8}) {
        EXPECT_FALSE(DefaultSeqHeader(code)) << code;
        EXPECT_TRUE(LoadSeqHeaderResource(code).empty()) << code;
        EXPECT_TRUE(LoadConfigDataResource(code).empty()) << code;
    }
}

}  // namespace
