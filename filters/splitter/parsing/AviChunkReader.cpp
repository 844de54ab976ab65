#include "AviChunkReader.h"

namespace kvzparse {
namespace {

constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::uint32_t kMinChunkSize = 8;

int MediaStreamId(const std::uint8_t* id) {
    if (id[2] == 'd' && id[3] == 'c') return 1;
    if (id[2] == 'w' && id[3] == 'b') return 3;
    return 0;
}

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

AviChunk ReadAviChunk(const std::uint8_t* data, std::size_t length, std::uint32_t maxPacketSize) {
    AviChunk chunk;
    std::size_t pos = 0;
    while (length - pos >= kChunkHeaderSize && MediaStreamId(data + pos) == 0) ++pos;
    // Bytes that opened no media chunk id are consumed, so a block of other
    // bytes still moves the reader forward.
    chunk.consumed = pos;
    if (length - pos < kChunkHeaderSize) return chunk;

    const std::uint8_t* header = data + pos;
    const std::uint32_t size = Le32(header + 4);
    if (size > maxPacketSize || size < kMinChunkSize) {
        chunk.status = AviChunkStatus::Skipped;
        chunk.consumed = pos + kChunkHeaderSize;
        return chunk;
    }
    if (length - pos - kChunkHeaderSize < size) return chunk;  // the chunk comes back whole with more data

    const int high = HexDigit(header[0]);
    const int low = HexDigit(header[1]);
    chunk.status = AviChunkStatus::Chunk;
    chunk.streamId = MediaStreamId(header);
    chunk.aviStream = high < 0 || low < 0 ? -1 : high * 16 + low;
    chunk.payload = header + kChunkHeaderSize;
    chunk.payloadSize = size;
    chunk.consumed = pos + kChunkHeaderSize + size;
    return chunk;
}

}  // namespace kvzparse
