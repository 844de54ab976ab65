// Bounds-checked big-endian reader over bytes taken from a recording. Every
// read is checked against the end of the span it was given (normally one
// box), so a length field that lies about its box can never reach past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace mp4 {

// Thrown when a read would leave the span, or when a box is malformed.
class BmffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CBmffByteReader {
public:
    explicit CBmffByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }
    bool AtEnd() const { return m_pos == m_bytes.size(); }

    std::uint8_t U8() { return Take(1)[0]; }
    std::uint16_t U16() {
        auto b = Take(2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t U24() {
        auto b = Take(3);
        return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
    }
    std::uint32_t U32() {
        auto b = Take(4);
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::uint64_t U64() {
        std::uint64_t high = U32();
        return (high << 32) | U32();
    }
    // Four-character code as text ("moov", "avc1").
    std::string FourCC() {
        auto b = Take(4);
        return std::string(reinterpret_cast<const char*>(b.data()), 4);
    }
    std::span<const std::uint8_t> Bytes(std::size_t n) { return Take(n); }
    void Skip(std::size_t n) { Take(n); }
    // The rest of the span, leaving the reader at its end.
    std::span<const std::uint8_t> Rest() { return Take(Remaining()); }

private:
    std::span<const std::uint8_t> Take(std::size_t n) {
        if (n > Remaining()) throw BmffError("read past the end of a box");
        auto out = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return out;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

}  // namespace mp4
