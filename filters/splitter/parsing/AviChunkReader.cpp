#include "AviChunkReader.h"

#include "avi/AviFormat.h"

namespace kvzparse {
namespace {

using avi::kChunkHeaderSize;
constexpr std::uint32_t kMinChunkSize = 8;

int MediaStreamId(const std::uint8_t* id) {
    const std::uint32_t ckid = avi::Le32(id);
    if (avi::IsVideoChunk(ckid)) return 1;
    if (avi::IsAudioChunk(ckid)) return 3;
    return 0;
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
    const std::uint32_t size = avi::Le32(header + 4);
    if (size > maxPacketSize || size < kMinChunkSize) {
        chunk.status = AviChunkStatus::Skipped;
        chunk.consumed = pos + kChunkHeaderSize;
        return chunk;
    }
    if (length - pos - kChunkHeaderSize < size) return chunk;  // the chunk comes back whole with more data

    chunk.status = AviChunkStatus::Chunk;
    chunk.streamId = MediaStreamId(header);
    chunk.aviStream = avi::StreamNumber(avi::Le32(header));
    chunk.payload = header + kChunkHeaderSize;
    chunk.payloadSize = size;
    chunk.consumed = pos + kChunkHeaderSize + size;
    return chunk;
}

}  // namespace kvzparse
