// The 24-byte header in front of every box of a recording.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvz {

constexpr size_t kHeaderSize = 24;
constexpr uint32_t kMaxBoxSize = 819200;  // readers reject anything larger
constexpr uint8_t kMagic[4] = {'q', 'b', 'o', 'x'};

// Stream ids of the header.
enum StreamId : uint16_t {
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
enum BoxFlags : uint32_t {
    kFlagConfig = 0x1,
    kFlagSample = 0x2,
    kFlagSync = 0x4,
    kFlagNotFrame = 0x80,
    kFlagNotFrame2 = 0x100,
};

struct BoxHeader {
    uint32_t size = 0;  // whole box, header included
    uint16_t streamId = 0;
    uint32_t flags = 0;
    uint32_t time = 0;  // 90 kHz clock, wraps at 2^32
};

// `magic` lets damage writers put something other than "qbox" there.
std::array<uint8_t, kHeaderSize> EncodeHeader(const BoxHeader& header, const uint8_t* magic = kMagic);

// Reads the fields of a header from 24 bytes; the magic is not checked.
BoxHeader DecodeHeader(const uint8_t* p);

// True when the four bytes at p + 4 are "qbox".
bool HasMagic(const uint8_t* p);

}  // namespace kvz
