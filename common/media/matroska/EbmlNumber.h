// One variable-length EBML integer as read from a file: an element ID (the
// length marker kept, so IDs compare against their usual written form) or a
// data size (the marker cleared).
#pragma once

#include <cstdint>

class EBMLNumber {
public:
    explicit EBMLNumber(bool isDataSize = false) : m_bIsDataSize(isDataSize) {}
    virtual ~EBMLNumber() = default;

    bool IsDataSize() const { return m_bIsDataSize; }
    int Length() const { return m_iLength; }
    const std::uint8_t* Bytes() const { return m_bytes; }

    void Clear();
    // Appends one raw byte; the first byte's marker bit is cleared for a size.
    void AddByte(std::uint8_t byte);
    // The bytes as one big-endian unsigned value.
    std::uint64_t Value() const;
    bool Equals(std::uint64_t value) const { return Value() == value; }

    // Number of bytes a number takes, from its first byte; 0 when the first
    // byte has no length marker.
    static int LengthFromFirstByte(std::uint8_t first);

private:
    bool m_bIsDataSize;
    int m_iLength = 0;
    std::uint8_t m_bytes[8] = {};
};

class EBMLId : public EBMLNumber {
public:
    EBMLId() : EBMLNumber(false) {}
};

class EBMLDataSize : public EBMLNumber {
public:
    EBMLDataSize() : EBMLNumber(true) {}
};
