/*
 * Collects bits in m_byte and stores it when the eighth arrives, so a last partial byte reaches
 * the buffer only through WriteTrailingBits. The other writes all end in WriteBit, the one place
 * that checks the capacity.
 */
#include "h264/SpsBitWriter.h"

#include "util/BitReader.h"

SpsBitWriter::SpsBitWriter(std::uint8_t* output, std::size_t capacity) : m_output(output), m_capacity(capacity) {}

void SpsBitWriter::WriteBit(unsigned bit) {
    m_byte = static_cast<std::uint8_t>((m_byte << 1) | (bit & 1));
    if (--m_bitsFree > 0) return;
    if (m_length >= m_capacity) throw BITSTREAM_EXHAUSTED;
    m_output[m_length++] = m_byte;
    m_byte = 0;
    m_bitsFree = 8;
}

void SpsBitWriter::WriteBits(unsigned n, std::uint64_t value) {
    for (unsigned i = n; i > 0; --i) {
        unsigned bit = (i - 1) < 64 ? static_cast<unsigned>((value >> (i - 1)) & 1) : 0;
        WriteBit(bit);
    }
}

void SpsBitWriter::WriteUnsignedExpGolomb(std::uint64_t value) {
    // i zeros, then value + 1 in i + 1 bits, i being the bit length of
    // (value + 1) minus one.
    std::uint64_t code = value + 1;
    // Only UINT64_MAX wraps to zero here. A value of 3 gives code 4, three significant bits,
    // written as 00100.
    if (code == 0) throw BITSTREAM_OUT_OF_RANGE;
    unsigned significant = 0;
    for (std::uint64_t v = code; v != 0; v >>= 1) ++significant;
    WriteBits(significant - 1, 0);
    WriteBits(significant, code);
}

void SpsBitWriter::WriteSignedExpGolomb(std::int64_t value) {
    // Adding 1 before negating keeps the negation from overflowing at INT64_MIN. 1 maps to 1, -1
    // to 2 and 2 to 3.
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
    WriteUnsignedExpGolomb(value > 0 ? 2 * magnitude - 1 : 2 * magnitude);
}

void SpsBitWriter::WriteTrailingBits() {
    WriteBit(1);
    while (m_bitsFree != 8) WriteBit(0);
}
