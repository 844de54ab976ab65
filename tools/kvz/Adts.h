// ADTS framing of raw AAC frames, so an exported audio stream can be read by
// any AAC demuxer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvz {

// The 7-byte ADTS header (no CRC) for one raw frame of `frameSize` bytes,
// from the stream's AudioSpecificConfig; nothing when that config cannot be
// expressed in ADTS (object type above 4, explicit frequency, frame too big).
std::optional<std::array<uint8_t, 7>> MakeAdtsHeader(const uint8_t* asc, size_t ascSize, size_t frameSize);

}  // namespace kvz
