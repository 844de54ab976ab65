// Writes bit fields, most significant bit first, into a caller-owned buffer,
// with the Exp-Golomb codes of H.264. Throws BitstreamErr_t
// BITSTREAM_EXHAUSTED rather than write past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

class SpsBitWriter {
public:
    SpsBitWriter(std::uint8_t* output, std::size_t capacity);

    // n bits of value; for n above 32, n - 32 zero bits, then 32 bits.
    void WriteBits(unsigned n, std::uint64_t value);
    void WriteFlag(std::uint32_t flag) { WriteBits(1, flag ? 1 : 0); }
    void WriteUnsignedExpGolomb(std::uint64_t value);  // ue(v)
    void WriteSignedExpGolomb(std::int64_t value);     // se(v)
    // A 1 bit, then zero bits up to the byte boundary.
    void WriteTrailingBits();

    // Whole bytes written so far.
    std::size_t Length() const { return m_length; }

private:
    void WriteBit(unsigned bit);

    std::uint8_t* m_output;
    std::size_t m_capacity;
    std::size_t m_length = 0;
    std::uint8_t m_byte = 0;
    unsigned m_bitsFree = 8;  // bit positions left in m_byte
};
