#include "KVZBoxReader.h"

#include <cstring>

namespace kvzparse {
namespace {

constexpr std::uint32_t kMediaFlag = 0x2;

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t Be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

bool IsMagic(const std::uint8_t* p) { return std::memcmp(p, "qbox", 4) == 0; }

}  // namespace

KVZBox ReadKVZBox(const std::uint8_t* data, std::size_t length, bool endOfStream) {
    KVZBox box;
    std::size_t pos = 0;
    // Bytes whose magic position holds no "qbox" cannot start a box, so they
    // are consumed even when no box follows in this block.
    while (length - pos >= kKVZBoxHeaderSize && !IsMagic(data + pos + 4)) ++pos;
    box.consumed = pos;
    if (length - pos < kKVZBoxHeaderSize) return box;

    const std::uint8_t* header = data + pos;
    const std::uint32_t size = Be32(header);
    // Unsigned: a size below 24 wraps to a huge payload and is refused too,
    // so a damaged header always moves the reader forward.
    if (size - std::uint32_t(kKVZBoxHeaderSize) > kKVZMaxBoxSize - kKVZBoxHeaderSize) {
        box.status = KVZBoxStatus::Skipped;
        box.consumed = pos + kKVZBoxHeaderSize;
        return box;
    }

    box.streamId = Be16(header + 14);
    box.flags = Be32(header + 16);
    box.time90 = Be32(header + 20);

    const std::size_t available = length - pos;
    if (endOfStream) {
        if (available < size) return box;  // a cut last box is dropped by the caller
    } else {
        if (available < std::size_t(size) + 8) return box;
        if ((box.flags & kMediaFlag) && !IsMagic(header + size + 4)) {
            // The size is not trusted when no box follows it.
            box.status = KVZBoxStatus::Skipped;
            box.consumed = pos + size + 4;
            return box;
        }
    }
    box.status = KVZBoxStatus::Box;
    box.payload = header + kKVZBoxHeaderSize;
    box.payloadSize = size - std::uint32_t(kKVZBoxHeaderSize);
    box.consumed = pos + size;
    return box;
}

}  // namespace kvzparse
