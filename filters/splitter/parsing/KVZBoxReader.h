// Reads one box of the KVZ container from a block of bytes. A box is a
// 24-byte big-endian header (size, "qbox", 6 unread bytes, stream id, flags,
// 90 kHz time) followed by its payload; bytes that start no box are skipped
// by scanning for the magic. Pure byte code: the caller keeps the block and
// presents the unconsumed bytes again, followed by new data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvzparse {

constexpr std::size_t kKVZBoxHeaderSize = 24;
constexpr std::uint32_t kKVZMaxBoxSize = 819200;

enum class KVZBoxStatus {
    Box,       // a box was read; payload points into the block
    Skipped,   // a damaged box or header was consumed without a sample
    NeedMore,  // no whole box in the block; `consumed` bytes start no box
};

struct KVZBox {
    KVZBoxStatus status = KVZBoxStatus::NeedMore;
    std::size_t consumed = 0;  // bytes the caller may drop from the block
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadSize = 0;
    std::uint16_t streamId = 0;
    std::uint32_t flags = 0;
    std::uint32_t time90 = 0;
};

// Reads the box at the start of the block (after any skipped bytes). Unless
// `endOfStream`, a media box (flag 0x2) is only taken once the next box's
// size and magic are present too, and is skipped as damaged when that magic
// is not "qbox". At end of stream there is no look-ahead, and a box cut
// short by the end of the input is never read past the block.
KVZBox ReadKVZBox(const std::uint8_t* data, std::size_t length, bool endOfStream);

}  // namespace kvzparse
