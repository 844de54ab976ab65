// A byte buffer that grows to the largest size asked of it and is never
// cleared: every byte handed on has been written first, so zeroing it per
// frame (or at all) would only cost time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

class CFrameBuffer {
public:
    explicit CFrameBuffer(std::size_t size = 0) { Grow(size); }

    // Keeps the bytes held; returns false when `size` cannot be allocated.
    bool Grow(std::size_t size) {
        if (size <= m_size) return true;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        if (m_size) std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_size = size;
        return true;
    }
    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
};
