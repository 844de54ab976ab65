// Reads bit fields, most significant bit first, from a caller-owned byte
// buffer, with unsigned Exp-Golomb codes. H.264 parameter-set and slice-header
// readers are built on it.
#pragma once

#include <cstddef>
#include <cstdint>

// Thrown as an exception value: the reader never reads past its buffer.
enum BitstreamErr_t {
    BITSTREAM_TOO_MANY_BITS = 0,  // more than 32 bits asked for at once
    BITSTREAM_EXHAUSTED = 1,      // the data ran out
    BITSTREAM_OUT_OF_RANGE = 2,   // a count read from the data exceeds what a record holds
};

class CBitReader {
public:
    CBitReader(const std::uint8_t* data, std::size_t length);

    // The next n bits (0 to 32) as an unsigned value, first bit most significant.
    std::uint32_t ReadBits(unsigned n);
    // One unsigned Exp-Golomb code ue(v).
    std::uint32_t ReadExpGolomb();
    // Bits not yet read.
    std::uint64_t BitsLeft() const { return BitsInCurrentByte + BitsRemaining; }

private:
    const std::uint8_t* NextByte;
    std::uint8_t CurrentByte = 0;
    unsigned BitsInCurrentByte = 0;   // unread bits left in CurrentByte
    std::uint64_t BitsRemaining = 0;  // unread bits from NextByte on
};

// se(v) from the unsigned code k: odd k gives (k + 1) / 2, even k gives -(k / 2).
inline std::int32_t SignedExpGolomb(std::uint32_t k) {
    if (k & 1) return static_cast<std::int32_t>((static_cast<std::uint64_t>(k) + 1) / 2);
    return -static_cast<std::int32_t>(k / 2);
}
