// The parser's byte FIFO: every byte of a parse passes through it. Fixed
// capacity; writes beyond the free space and reads beyond the content are cut.
#pragma once

#include <cstdint>
#include <memory>

class CByteFifo {
public:
    explicit CByteFifo(std::uint32_t capacity);

    std::uint32_t Write(const std::uint8_t* source, std::uint32_t n);
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t n);
    std::uint32_t Discard(std::uint32_t n);
    // Copies up to n bytes from `offset` bytes after the read index without
    // taking them.
    std::uint32_t Peek(std::uint8_t* destination, std::uint32_t offset, std::uint32_t n) const;
    void Clear();
    // At least `capacity` bytes of room in all, keeping the content.
    void Grow(std::uint32_t capacity);

    std::uint32_t Count() const { return m_uiCount; }
    std::uint32_t Capacity() const { return m_uiCapacity; }
    std::uint32_t Free() const { return m_uiCapacity - m_uiCount; }

private:
    std::uint32_t m_uiReadIndex = 0;
    std::uint32_t m_uiWriteIndex = 0;
    std::uint32_t m_uiCount = 0;
    std::uint32_t m_uiCapacity;
    std::unique_ptr<std::uint8_t[]> m_buffer;  // never read before written: not cleared
};
