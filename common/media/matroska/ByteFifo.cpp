#include "matroska/ByteFifo.h"

#include <algorithm>
#include <cstring>

CByteFifo::CByteFifo(std::uint32_t capacity) : m_uiCapacity(capacity), m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)) {}

std::uint32_t CByteFifo::Write(const std::uint8_t* source, std::uint32_t n) {
    n = std::min(n, Free());
    std::uint32_t first = std::min(n, m_uiCapacity - m_uiWriteIndex);
    if (first) std::memcpy(&m_buffer[m_uiWriteIndex], source, first);
    if (n > first) std::memcpy(&m_buffer[0], source + first, n - first);
    m_uiWriteIndex = (m_uiWriteIndex + n) % m_uiCapacity;
    m_uiCount += n;
    return n;
}

std::uint32_t CByteFifo::Read(std::uint8_t* destination, std::uint32_t n) {
    n = Peek(destination, 0, n);
    return Discard(n);
}

std::uint32_t CByteFifo::Peek(std::uint8_t* destination, std::uint32_t offset, std::uint32_t n) const {
    if (offset >= m_uiCount) return 0;
    n = std::min(n, m_uiCount - offset);
    std::uint32_t start = static_cast<std::uint32_t>((static_cast<std::uint64_t>(m_uiReadIndex) + offset) % m_uiCapacity);
    std::uint32_t first = std::min(n, m_uiCapacity - start);
    if (first) std::memcpy(destination, &m_buffer[start], first);
    if (n > first) std::memcpy(destination + first, &m_buffer[0], n - first);
    return n;
}

std::uint32_t CByteFifo::Discard(std::uint32_t n) {
    n = std::min(n, m_uiCount);
    m_uiReadIndex = (m_uiReadIndex + n) % m_uiCapacity;
    m_uiCount -= n;
    if (m_uiCount == 0) m_uiReadIndex = m_uiWriteIndex = 0;
    return n;
}

void CByteFifo::Grow(std::uint32_t capacity) {
    if (capacity <= m_uiCapacity) return;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    const std::uint32_t count = Peek(buffer.get(), 0, m_uiCount);
    m_buffer = std::move(buffer);
    m_uiCapacity = capacity;
    m_uiReadIndex = 0;
    m_uiCount = count;
    m_uiWriteIndex = count % capacity;
}

void CByteFifo::Clear() {
    m_uiReadIndex = m_uiWriteIndex = m_uiCount = 0;
}
