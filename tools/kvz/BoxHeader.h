// Writes the 24-byte header in front of every box of a recording; its
// fields, limits and reading are the container's own (kvz/KvzBox.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kvz/KvzBox.h"

namespace kvz {

// `magic` lets damage writers put something other than "qbox" there.
std::array<uint8_t, kHeaderSize> EncodeHeader(const BoxHeader& header, const uint8_t* magic = kMagic);

}  // namespace kvz
