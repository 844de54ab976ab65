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

}  // namespace kvz
