// Conversions of H.264 samples between the two NAL framings: Annex-B start
// codes (00 00 00 01 before every unit) and 4-byte big-endian length
// prefixes.
#pragma once

#include <cstdint>
#include <vector>

#include "mp4/NalScan.h"

// In place. A buffer already starting 00 00 00 01 is left alone. Otherwise
// every 4-byte length becomes a start code; a zero length, or fewer than 4
// bytes left, cuts the buffer there. Always true.
bool LengthPrefixesToStartCodes(std::uint8_t* buffer, std::uint32_t* size);

// In place, up to `capacity` bytes (3-byte start codes grow by one byte). A
// buffer not starting 00 00 00 01 is left alone (true). Otherwise every unit,
// to the end of the buffer, is written again behind its 4-byte length. False
// when no unit was found or the result would not fit (the buffer is then
// unchanged).
bool StartCodesToLengthPrefixes(std::uint8_t* buffer, std::uint32_t* size, std::uint32_t capacity);

// Appends `units` of `sample` to out[*written...] in `format` (0 start codes,
// 1 length prefixes). False when they do not fit in `capacity`.
bool WriteNalUnits(const std::uint8_t* sample, const std::vector<NalEntry>& units, std::int32_t format,
                   std::uint8_t* out, std::uint32_t capacity, std::uint32_t* written);
