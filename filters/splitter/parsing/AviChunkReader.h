// Reads one media chunk of a RurOv AVI from a block of bytes: an id whose
// last two characters are "dc" (video) or "wb" (audio), a 32-bit
// little-endian size and the payload. Bytes that start no media chunk are
// skipped. Pure byte code; the stream's chunk index and time come from the
// chunk list the caller keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvzparse {

enum class AviChunkStatus {
    Chunk,     // a chunk was read; payload points into the block
    Skipped,   // a damaged chunk header was consumed without a frame
    NeedMore,  // no whole chunk in the block
};

struct AviChunk {
    AviChunkStatus status = AviChunkStatus::NeedMore;
    std::size_t consumed = 0;
    int streamId = 0;      // 1 for "dc" (Video 1), 3 for "wb" (Audio 1)
    int aviStream = -1;    // the two hexadecimal digits that open the id; -1 when they are not hex
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadSize = 0;
};

// `maxPacketSize` is Video 1's largest frame: a larger size, or one below 8,
// marks the header as damaged. The size is checked before the reader waits
// for more bytes, so a damaged size never makes it wait for data that will
// not come.
AviChunk ReadAviChunk(const std::uint8_t* data, std::size_t length, std::uint32_t maxPacketSize);

}  // namespace kvzparse
