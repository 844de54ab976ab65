// The box of the KVZ container: a 24-byte big-endian header (size, "qbox",
// six unread bytes, stream id, flags, 90 kHz time) in front of its payload.
// Everything here is pure byte code over memory the caller owns; the readers
// that walk a stream of boxes are in KvzBoxReader.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvz {

constexpr std::size_t kHeaderSize = 24;
// Larger sizes are damage, never a box: no recorder writes a bigger one, and
// a reader must be able to hold a whole box.
constexpr std::uint32_t kMaxBoxSize = 819200;
constexpr std::size_t kMagicOffset = 4;
constexpr std::uint8_t kMagic[4] = {'q', 'b', 'o', 'x'};
// The header's first fields, size and magic: what tells a box's start and
// length when fewer bytes than a whole header are at hand.
constexpr std::size_t kSizeAndMagicSize = kMagicOffset + sizeof kMagic;

// Stream ids of the header.
enum StreamId : std::uint16_t {
    kVideo1 = 1,
    kVideo2 = 2,
    kAudio1 = 3,
    kAudio2 = 4,
    kMetadata = 5,
    kTraceOnly = 6,     // trace point, no index entry
    kTraceVideo1 = 17,  // trace point that also marks Video 1
    kTraceVideo2 = 18,  // trace point that also marks Video 2
};

// Flag bits of the header.
enum BoxFlags : std::uint32_t {
    kFlagConfig = 0x1,
    kFlagSample = 0x2,
    kFlagSync = 0x4,
    kFlagNotFrame = 0x80,
    kFlagNotFrame2 = 0x100,
};

struct BoxHeader {
    std::uint32_t size = 0;  // whole box, header included
    std::uint16_t streamId = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;  // 90 kHz clock, wraps at 2^32
};

// Reads the fields of a header from 24 bytes; the magic is not checked.
BoxHeader DecodeHeader(const std::uint8_t* p);

// Reads the size field alone, from the header's first 4 bytes.
std::uint32_t DecodeSize(const std::uint8_t* p);

// True when the four bytes at p + 4 are "qbox" (p must have 8 bytes).
bool HasMagic(const std::uint8_t* p);

// A size that can belong to a box: at least its own header, at most the limit.
constexpr bool IsBoxSize(std::uint32_t size) { return size >= kHeaderSize && size <= kMaxBoxSize; }

}  // namespace kvz
