/*
 * Bytes arrive one at a time, up to eight, and are joined first byte highest when the value is
 * asked for.
 */
#include "matroska/EbmlNumber.h"

void EBMLNumber::Clear() {
    m_iLength = 0;
    for (auto& b : m_bytes) b = 0;
}

void EBMLNumber::AddByte(std::uint8_t byte) {
    if (m_iLength >= 8) return;
    if (m_iLength == 0 && m_bIsDataSize) {
        int length = LengthFromFirstByte(byte);
        // A size starting with 0x40 has length 2, so 0x80 >> 1 clears the marker and leaves 0x00.
        if (length > 0) byte = static_cast<std::uint8_t>(byte & ~(0x80u >> (length - 1)));
    }
    m_bytes[m_iLength++] = byte;
}

std::uint64_t EBMLNumber::Value() const {
    std::uint64_t value = 0;
    for (int i = 0; i < m_iLength; ++i) value = (value << 8) | m_bytes[i];
    return value;
}

int EBMLNumber::LengthFromFirstByte(std::uint8_t first) {
    for (int i = 0; i < 8; ++i) {
        if (first & (0x80u >> i)) return i + 1;
    }
    return 0;
}
