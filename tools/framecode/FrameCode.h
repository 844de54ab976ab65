// The frame number that the fixture script draws into every picture: the top
// band (height h/12) holds 16 blocks of width w/16, block k (from the left)
// white when bit k of the number is set. Read at the middle of each block so
// that scaling and compression blur at the block edges do not matter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framecode {

constexpr int kBits = 16;
constexpr int kLumaThreshold = 128;  // above: the block is white

// `luma` holds `height` rows of `width` 8-bit samples, `stride` bytes apart.
// Returns -1 when the picture is too small to hold the band.
int ReadFrameCode(const uint8_t* luma, int width, int height, std::ptrdiff_t stride);

}  // namespace framecode
