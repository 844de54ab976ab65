/*
 * Decodes box headers byte by byte, so neither the host's byte order nor the pointer's alignment
 * matters.
 */
#include "kvz/KvzBox.h"

#include <cstring>

namespace kvz {
namespace {

// Each byte is widened before its shift, as a promoted int could overflow at p[0] << 24.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

BoxHeader DecodeHeader(const std::uint8_t* p) {
    BoxHeader h;
    h.size = Be32(p);
    h.streamId = static_cast<std::uint16_t>((p[14] << 8) | p[15]);
    h.flags = Be32(p + 16);
    h.time = Be32(p + 20);
    return h;
}

std::uint32_t DecodeSize(const std::uint8_t* p) { return Be32(p); }

bool HasMagic(const std::uint8_t* p) { return std::memcmp(p + kMagicOffset, kMagic, sizeof kMagic) == 0; }

}  // namespace kvz
