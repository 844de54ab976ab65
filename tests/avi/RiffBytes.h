// RIFF structures written byte by byte for the AVI tests: little-endian
// numbers, chunks padded to an even size, lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace riffbytes {

inline std::string Le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string Le32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[std::size_t(i)] = static_cast<char>(v >> (8 * i));
    return b;
}
inline std::string Le64(std::uint64_t v) { return Le32(std::uint32_t(v)) + Le32(std::uint32_t(v >> 32)); }
inline std::string Chunk(const std::string& id, const std::string& data) {
    return id + Le32(std::uint32_t(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
inline std::string List(const std::string& type, const std::string& content) { return Chunk("LIST", type + content); }

}  // namespace riffbytes
