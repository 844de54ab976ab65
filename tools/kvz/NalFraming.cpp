/*
 * Converts H.264 configuration records and NAL units between framings, reading byte ranges the
 * caller owns and filling byte vectors. ParseAvcConfig collects the parameter sets and the length
 * size; that size is what ToFourByteLengths needs for the packets of the same track, and
 * AppendAnnexB takes the 4-byte form which that function yields. Each length is compared with the
 * bytes left before its data is touched.
 */
#include "kvz/NalFraming.h"

#include "kvz/ByteOrder.h"

namespace kvz {

namespace {

// Reads `count` parameter sets of the avcC record, each with a 16-bit length.
bool ReadParameterSets(const uint8_t*& p, const uint8_t* end, int count, std::vector<Bytes>& out) {
    for (int i = 0; i < count; ++i) {
        if (end - p < 2) return false;
        size_t length = GetBe16(p);
        p += 2;
        // A zero length is refused too, as a NAL unit has at least its header byte.
        if (static_cast<size_t>(end - p) < length || length == 0) return false;
        out.emplace_back(p, p + length);
        p += length;
    }
    return true;
}

uint32_t ReadLength(const uint8_t* p, int lengthSize) {
    uint32_t v = 0;
    for (int i = 0; i < lengthSize; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::optional<AvcConfig> ParseAvcConfig(const uint8_t* data, size_t size) {
    if (!data || size < 7 || data[0] != 1) return std::nullopt;
    AvcConfig config;
    config.nalLengthSize = (data[4] & 3) + 1;
    // The two low bits encode the size minus one: 0xFF gives 4, 0xFE gives 3. ToFourByteLengths
    // takes no 3-byte prefixes either.
    if (config.nalLengthSize == 3) return std::nullopt;
    const uint8_t* p = data + 5;
    const uint8_t* end = data + size;
    // p is passed by reference, so reading starts behind the count byte that *p++ has just
    // consumed.
    if (!ReadParameterSets(p, end, *p++ & 0x1F, config.sps)) return std::nullopt;
    if (p >= end || !ReadParameterSets(p, end, *p++, config.pps)) return std::nullopt;
    if (config.sps.empty() || config.pps.empty()) return std::nullopt;
    return config;
}

Bytes MakeVideoConfigPayload(const AvcConfig& config) {
    Bytes out;
    for (const auto* sets : {&config.sps, &config.pps}) {
        for (const Bytes& nal : *sets) {
            AppendBe32(out, static_cast<uint32_t>(nal.size()));
            out.insert(out.end(), nal.begin(), nal.end());
        }
    }
    return out;
}

std::optional<Bytes> ToFourByteLengths(const uint8_t* data, size_t size, int lengthSize) {
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return std::nullopt;
    Bytes out;
    out.reserve(size + size / 8 + 16);
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < static_cast<size_t>(lengthSize)) return std::nullopt;
        uint32_t length = ReadLength(data + pos, lengthSize);
        pos += lengthSize;
        // Comparing with the bytes left instead of computing pos + length rules out an overflow.
        if (size - pos < length) return std::nullopt;
        AppendBe32(out, length);
        out.insert(out.end(), data + pos, data + pos + length);
        pos += length;
    }
    return out;
}

bool AppendAnnexB(const uint8_t* data, size_t size, Bytes& out) {
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) return false;
        uint32_t length = GetBe32(data + pos);
        pos += 4;
        // On failure the units converted so far stay in out.
        if (size - pos < length) return false;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), data + pos, data + pos + length);
        pos += length;
    }
    return true;
}

}  // namespace kvz
