// The AVI chunk reader on built chunks: media chunks are found after other
// bytes, damaged sizes are stepped over without waiting, cut chunks wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviChunkReader.h"

using kvzparse::AviChunkStatus;
using kvzparse::ReadAviChunk;

namespace {

// The declared size is written little-endian and kept apart from the payload length, so a case can
// announce more bytes than it holds.
std::vector<std::uint8_t> Chunk(const std::string& id, std::uint32_t size, std::size_t payloadBytes) {
    std::vector<std::uint8_t> c(id.begin(), id.end());
    for (int i = 0; i < 4; ++i) c.push_back(std::uint8_t(size >> (8 * i)));
    c.resize(c.size() + payloadBytes, 0xAB);
    return c;
}

TEST(AviChunkReader, ChunksDamageAndCutBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        AviChunkStatus status;
        std::size_t consumed;
        int streamId;
        int aviStream;
    };
    auto afterJunk = Chunk("01wb", 16, 16);
    afterJunk.insert(afterJunk.begin(), {'J', 'U', 'N', 'K', 4, 0, 0});
    // A whole chunk consumes its 8-byte header and payload, plus any bytes before it: 7 + 8 + 16 =
    // 31. A skipped one consumes only the header, so the search resumes right behind it. A cut one
    // consumes nothing and can be read again once more bytes arrive. Of 20 bytes without an id 13
    // go, because the last 7 could still begin a header.
    const Case cases[] = {
        {"video", Chunk("00dc", 100, 100), AviChunkStatus::Chunk, 108, 1, 0},
        {"audio after other bytes", afterJunk, AviChunkStatus::Chunk, 7 + 24, 3, 1},
        {"upper-case stream number", Chunk("0Adc", 8, 8), AviChunkStatus::Chunk, 16, 1, 10},
        {"audio of 4 bytes", Chunk("01wb", 4, 4), AviChunkStatus::Skipped, 8, 0, -1},
        {"above the largest frame", Chunk("00dc", 1001, 10), AviChunkStatus::Skipped, 8, 0, -1},
        {"size 0xFFFFFFFF", Chunk("00dc", 0xFFFFFFFFu, 0), AviChunkStatus::Skipped, 8, 0, -1},
        {"cut", Chunk("00dc", 100, 99), AviChunkStatus::NeedMore, 0, 0, -1},
        {"no chunk id", std::vector<std::uint8_t>(20, 0), AviChunkStatus::NeedMore, 13, 0, -1},
        {"header cut", {'0', '0', 'd', 'c', 1}, AviChunkStatus::NeedMore, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 1000 is why a declared size of 1001 is skipped.
        const auto chunk = ReadAviChunk(c.bytes.data(), c.bytes.size(), 1000);
        EXPECT_EQ(chunk.status, c.status);
        EXPECT_EQ(chunk.consumed, c.consumed);
        if (c.status != AviChunkStatus::Chunk) continue;
        EXPECT_EQ(chunk.streamId, c.streamId);
        EXPECT_EQ(chunk.aviStream, c.aviStream);
        // The payload points into the caller's buffer and ends where the consumed bytes end, so it
        // is valid only as long as that buffer.
        EXPECT_EQ(chunk.payload, c.bytes.data() + c.consumed - chunk.payloadSize);
    }
}

}  // namespace
