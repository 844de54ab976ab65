/*
 * Rewrites H.264 samples from one NAL framing to the other. Going to start codes needs no extra
 * room, because each 4-byte length is overwritten by a 4-byte code. The way back may grow the
 * data, so the listed units are laid out in a scratch buffer by WriteNalUnits and copied over the
 * sample only on success.
 */
#include "mp4/H264Framing.h"

#include <cstring>

namespace {

bool BeginsWithStartCode(const std::uint8_t* b, std::uint32_t size) {
    return size >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

}  // namespace

bool LengthPrefixesToStartCodes(std::uint8_t* buffer, std::uint32_t* size) {
    if (BeginsWithStartCode(buffer, *size)) return true;
    std::uint64_t q = 0;
    while (q < *size) {
        if (*size - q < 4) {
            *size = static_cast<std::uint32_t>(q);
            break;
        }
        std::uint8_t* p = buffer + q;
        std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (p[2] << 8) | p[3];
        if (length == 0) {
            *size = static_cast<std::uint32_t>(q);
            break;
        }
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        // The 64-bit sum keeps a length near 4 GiB from wrapping back into the buffer. A length of
        // 5 at q = 0 puts the next prefix at 9.
        q += std::uint64_t{length} + 4;
    }
    return true;
}

bool WriteNalUnits(const std::uint8_t* sample, const std::vector<NalEntry>& units, std::int32_t format,
                   std::uint8_t* out, std::uint32_t capacity, std::uint32_t* written) {
    std::uint64_t at = *written;
    for (const auto& unit : units) {
        if (at + 4 + unit.length > capacity) return false;
        std::uint8_t* p = out + at;
        if (format == 0) {
            p[0] = p[1] = p[2] = 0;
            p[3] = 1;
        } else {
            p[0] = static_cast<std::uint8_t>(unit.length >> 24);
            p[1] = static_cast<std::uint8_t>(unit.length >> 16);
            p[2] = static_cast<std::uint8_t>(unit.length >> 8);
            p[3] = static_cast<std::uint8_t>(unit.length);
        }
        std::memmove(p + 4, sample + unit.offset, unit.length);
        at += 4 + unit.length;
    }
    *written = static_cast<std::uint32_t>(at);
    return true;
}

bool StartCodesToLengthPrefixes(std::uint8_t* buffer, std::uint32_t* size, std::uint32_t capacity) {
    if (!BeginsWithStartCode(buffer, *size)) return true;
    std::vector<NalEntry> units = ListAllNals(buffer, *size, 0);
    if (units.empty()) return false;
    // Built apart from `buffer`, since a unit behind a 3-byte start code moves up one byte and
    // would overwrite units not yet copied.
    std::vector<std::uint8_t> rebuilt(capacity);
    std::uint32_t written = 0;
    if (!WriteNalUnits(buffer, units, 1, rebuilt.data(), capacity, &written)) return false;
    std::memcpy(buffer, rebuilt.data(), written);
    *size = written;
    return true;
}
