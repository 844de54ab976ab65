/*
 * Serves bit fields by shifting them out of one loaded byte at a time, with the rest of the buffer
 * counted in bits. ReadExpGolomb works through ReadBits except for its zero-byte shortcut, so both
 * advance the same position.
 */
#include "util/BitReader.h"

#include <algorithm>

CBitReader::CBitReader(const std::uint8_t* data, std::size_t length)
    : NextByte(data), BitsRemaining(static_cast<std::uint64_t>(length) * 8) {}

std::uint32_t CBitReader::ReadBits(unsigned n) {
    if (n > 32) throw BITSTREAM_TOO_MANY_BITS;
    if (n == 0) return 0;
    // Checked before the loop consumes anything, so a refused read leaves the position unchanged
    // and the loop can load bytes without checking.
    if (BitsLeft() < n) throw BITSTREAM_EXHAUSTED;

    std::uint64_t result = 0;
    while (n > 0) {
        if (BitsInCurrentByte == 0) {
            CurrentByte = *NextByte++;
            BitsRemaining -= 8;
            BitsInCurrentByte = 8;
        }
        unsigned take = std::min(n, BitsInCurrentByte);
        unsigned bits = (CurrentByte >> (BitsInCurrentByte - take)) & ((1u << take) - 1);
        result = (result << take) | bits;
        BitsInCurrentByte -= take;
        n -= take;
    }
    return static_cast<std::uint32_t>(result);
}

std::uint32_t CBitReader::ReadExpGolomb() {
    unsigned leadingZeros = 0;
    // Whole zero bytes first: a long run of zeros costs one step per byte.
    while (BitsInCurrentByte == 0 && BitsRemaining >= 8 && *NextByte == 0) {
        ++NextByte;
        BitsRemaining -= 8;
        leadingZeros += 8;
    }
    while (ReadBits(1) == 0) {
        ++leadingZeros;
    }
    // The marker bit and the suffix together would need more than 32 bits.
    if (leadingZeros > 31) throw BITSTREAM_TOO_MANY_BITS;
    std::uint32_t suffix = ReadBits(leadingZeros);
    // Bits 00101 give two zeros and suffix 01, so the value is 4 - 1 + 1 = 4.
    return static_cast<std::uint32_t>((1ull << leadingZeros) - 1 + suffix);
}
