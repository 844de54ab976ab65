// Emulation prevention bytes of H.264 NAL unit payloads (the 03 inserted
// after two zero bytes so that a payload never contains a start code).
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `count` bytes to `destination` (room for `count` bytes), dropping
// the 03 of every 00 00 03. Returns the number of source bytes consumed.
std::size_t StripEmulationPrevention(const std::uint8_t* source, std::size_t count, std::uint8_t* destination,
                                     std::size_t* outCount);

// Room InsertEmulationPrevention needs for `count` source bytes.
constexpr std::size_t EmulationPreventionBound(std::size_t count) {
    return count + count / 2 + 1;
}

// Copies `count` bytes, inserting 03 wherever two zero bytes are followed by
// a byte below 4. Returns the output length, or 0 when the output would not
// fit `capacity` (EmulationPreventionBound(count) always fits).
std::size_t InsertEmulationPrevention(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                                      std::size_t count);
