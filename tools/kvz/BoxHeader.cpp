#include "kvz/BoxHeader.h"

#include <cstring>

#include "kvz/ByteOrder.h"

namespace kvz {

std::array<uint8_t, kHeaderSize> EncodeHeader(const BoxHeader& header, const uint8_t* magic) {
    std::array<uint8_t, kHeaderSize> out{};
    PutBe32(&out[0], header.size);
    std::memcpy(&out[4], magic, 4);
    // Bytes 8 to 13 carry nothing a reader looks at: left zero.
    PutBe16(&out[14], header.streamId);
    PutBe32(&out[16], header.flags);
    PutBe32(&out[20], header.time);
    return out;
}

BoxHeader DecodeHeader(const uint8_t* p) {
    BoxHeader h;
    h.size = GetBe32(p);
    h.streamId = GetBe16(p + 14);
    h.flags = GetBe32(p + 16);
    h.time = GetBe32(p + 20);
    return h;
}

bool HasMagic(const uint8_t* p) { return std::memcmp(p + 4, kMagic, 4) == 0; }

}  // namespace kvz
