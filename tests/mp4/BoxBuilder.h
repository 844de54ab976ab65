// Builds ISO BMFF boxes byte by byte, so tests can make files with exactly
// the structure they are about (64-bit sizes, co64, stz2, damaged tables...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes& b, std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void Put16(Bytes& b, std::uint64_t v) { Put8(b, v >> 8); Put8(b, v); }
inline void Put32(Bytes& b, std::uint64_t v) { Put16(b, v >> 16); Put16(b, v); }
inline void Put64(Bytes& b, std::uint64_t v) { Put32(b, v >> 32); Put32(b, v); }
inline void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline Bytes Box(const std::string& type, const Bytes& payload) {
    Bytes b;
    Put32(b, payload.size() + 8);
    PutText(b, type);
    PutBytes(b, payload);
    return b;
}

// The largesize form: size field 1, the real size in 64 bits after the type.
inline Bytes LargeBox(const std::string& type, const Bytes& payload) {
    Bytes b;
    Put32(b, 1);
    PutText(b, type);
    Put64(b, payload.size() + 16);
    PutBytes(b, payload);
    return b;
}

inline Bytes FullBox(const std::string& type, std::uint8_t version, const Bytes& payload) {
    Bytes b;
    Put8(b, version);
    Put8(b, 0), Put16(b, 0);
    PutBytes(b, payload);
    return Box(type, b);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) PutBytes(b, p);
    return b;
}

}  // namespace mp4test
