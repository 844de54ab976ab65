// Inline byte buffers of the records carry a separate length; a copy keeps
// only the recorded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace records {

// Zeroes the bytes past `length` and clamps a length larger than the buffer,
// so a length never exceeds its buffer.
template <std::size_t N>
void KeepRecordedBytes(std::uint8_t (&buffer)[N], std::uint32_t& length) {
    if (length > N) length = static_cast<std::uint32_t>(N);
    std::memset(buffer + length, 0, N - length);
}

}  // namespace records
