/*
 * Reads object type, frequency index and channel count from the first two config bytes and packs
 * them with the frame length into the ADTS bit fields.
 */
#include "kvz/Adts.h"

namespace kvz {

std::optional<std::array<uint8_t, 7>> MakeAdtsHeader(const uint8_t* asc, size_t ascSize, size_t frameSize) {
    if (!asc || ascSize < 2) return std::nullopt;
    // Config bytes 0x12 0x10 give object type 2, frequency index 4 and 2 channels; h[2] then
    // becomes 0x50.
    const unsigned objectType = asc[0] >> 3;
    const unsigned frequencyIndex = ((asc[0] & 7u) << 1) | (asc[1] >> 7);
    const unsigned channels = (asc[1] >> 3) & 15u;
    // The 13-bit length field counts the header too, so the largest frame is 8184 bytes.
    const size_t length = frameSize + 7;
    if (objectType < 1 || objectType > 4 || frequencyIndex > 12 || channels > 7 || length >= (1u << 13)) {
        return std::nullopt;
    }
    const unsigned profile = objectType - 1;
    std::array<uint8_t, 7> h{};
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((profile << 6) | (frequencyIndex << 2) | (channels >> 2));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11));
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
    h[6] = 0xFC;
    return h;
}

}  // namespace kvz
