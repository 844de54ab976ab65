// The AVI decoders where their callers rely on an edge: short header bodies,
// the stream number of a chunk id, and the index found in a recording's tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "avi/AviFormat.h"

namespace {

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string Le32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = static_cast<char>(v >> (8 * i));
    return b;
}

TEST(AviFormat, ShortStreamHeaderLeavesTheFieldsItDoesNotReachZero) {
    // "vids", handler, flags, priority/language, initial frames, scale 1, rate 30, start 5, length 90.
    const std::string body = "vidsH264" + Le32(0) + Le32(0) + Le32(0) + Le32(1) + Le32(30) + Le32(5) + Le32(90) +
                             std::string(20, '\x7f');
    const avi::AviStreamHeader h = avi::DecodeStreamHeader(Bytes(body), 36);
    EXPECT_EQ(h.fccType, avi::kVids);
    EXPECT_EQ(h.dwRate, 30u);
    EXPECT_EQ(h.dwLength, 90u);
    EXPECT_EQ(h.dwSuggestedBufferSize, 0u) << "bytes past the given size are not read";
    EXPECT_EQ(avi::DecodeStreamHeader(Bytes(body), 56).dwSuggestedBufferSize, 0x7f7f7f7fu);
}

TEST(AviFormat, ChunkIds) {
    struct Case {
        const char* id;
        int stream;
        bool video;
        bool audio;
    };
    const Case cases[] = {{"00dc", 0, true, false}, {"01wb", 1, false, true}, {"1Fdb", 31, false, false},
                          {"ixdc", -1, true, false}, {"idx1", -1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::uint32_t ckid = avi::Le32(Bytes(c.id));
        EXPECT_EQ(avi::StreamNumber(ckid), c.stream);
        EXPECT_EQ(avi::IsVideoChunk(ckid), c.video);
        EXPECT_EQ(avi::IsAudioChunk(ckid), c.audio);
    }
}

TEST(AviFormat, TrailingIndexIsTheLastIdx1WhoseSizeFitsTheBytesAfterIt) {
    const std::string index = "idx1" + Le32(32) + std::string(32, 'e');
    struct Case {
        const char* name;
        std::string tail;
        std::uint64_t extraToEnd;  // bytes of the file past what was read
        std::int64_t found;
    };
    const Case cases[] = {
        {"index at the end", std::string(20, 'm') + index, 0, 20},
        {"idx1 inside media data after the index is passed over", std::string(4, 'm') + index + "idx1" + Le32(999),
         0, 4},
        {"an index running past the end", std::string(4, 'm') + "idx1" + Le32(33) + std::string(32, 'e'), 0, -1},
        {"the file goes on past what was read", "idx1" + Le32(40) + std::string(32, 'e'), 8, 0},
        {"nothing", std::string(7, 'x'), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avi::FindTrailingIdx1(Bytes(c.tail), c.tail.size(), c.tail.size() + c.extraToEnd), c.found);
    }
    const std::string entries = "00dc" + Le32(0x10) + Le32(4) + Le32(100) + "01wb" + Le32(0) + Le32(112);
    const auto decoded = avi::DecodeIdx1(Bytes(entries), entries.size());
    ASSERT_EQ(decoded.size(), 1u) << "a cut last entry is dropped";
    EXPECT_EQ(decoded[0].dwFlags, 0x10u);
    EXPECT_EQ(decoded[0].dwSize, 100u);
}

}  // namespace

// Only a PCM stream counted in whole sample blocks, whose format agrees with
// itself, has its header's rate checked against the format's; a header that
// gives the rate as bytes a second over the block size agrees with it.
TEST(AviFormat, PcmHeaderRateDamagedOnlyWhereThePcmFormatSaysOtherwise) {
    const avi::WaveFormat stereo{1, 2, 44100, 176400, 4, 16};
    avi::WaveFormat adpcm = stereo;
    adpcm.formatTag = 0x11;
    avi::WaveFormat selfContradicting = stereo;
    selfContradicting.avgBytesPerSec = 1;
    struct Case {
        const char* name;
        avi::WaveFormat format;
        std::uint32_t scale, rate, sampleSize;
        bool damaged;
    };
    const Case cases[] = {
        {"samples a second", stereo, 1, 44100, 4, false},
        {"bytes a second over the block", stereo, 4, 176400, 4, false},
        {"1 a second", stereo, 1, 1, 4, true},
        {"half the rate", stereo, 1, 22050, 4, true},
        {"no scale", stereo, 0, 44100, 4, true},
        {"no rate", stereo, 1, 0, 4, true},
        {"not counted in blocks", stereo, 1, 1, 0, false},
        {"not PCM", adpcm, 1, 1, 4, false},
        {"a format that contradicts itself", selfContradicting, 1, 1, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(avi::PcmHeaderRateDamaged(c.format, c.scale, c.rate, c.sampleSize), c.damaged) << c.name;
    }
}
