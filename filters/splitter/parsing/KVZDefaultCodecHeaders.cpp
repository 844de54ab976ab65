#include "KVZDefaultCodecHeaders.h"

#include <cstring>
#include <string_view>

namespace kvzparse {
namespace {

struct DefaultHeader {
    std::int32_t profile;
    std::int32_t width;
    std::int32_t height;
    std::string_view seqHeaderSps;  // SPS payload stored in the SeqHeader blob
    std::string_view configSps;     // SPS NAL unit stored in the ConfigData blob
};

// The 320x240 default carries the 720x480 parameter sets; its ConfigData SPS
// differs from code 0's in the last byte. Both are kept as recorders expect.
constexpr DefaultHeader kDefaults[kKVZDefaultHeaderCount] = {
    {77, 720, 480, "4d401edb02d1e5808800005dd80015f90420", "674d401edb02d1e5808800005dd80015f90420"},
    {77, 320, 240, "4d401edb02d1e5808800005dd80015f90420", "674d401edb02d1e5808800005dd80015f904a0"},
    {66, 640, 240, "42e015da0281fbff00090010100000bbb0002bf20840", "6742e015da0281fbff00090010100000bbb0002bf20840"},
    {77, 640, 480, "4d401edb0281e5ff800480040800005dd80015f90420", "674d401edb0281e5ff800480040800005dd80015f90420"},
    {66, 720, 240, "42e016da02d1fbff00010002100000bbb0002bf20840", "6742e016da02d1fbff00010002100000bbb0002bf20840"},
};
constexpr std::uint8_t kPpsPayload[] = {0xce, 0x3c, 0x80};
constexpr std::uint8_t kPpsNal[] = {0x68, 0xce, 0x3c, 0x80};

constexpr std::size_t kPpsArea = 48;
constexpr std::size_t kSpsArea = 1072;
constexpr std::size_t kSeqHeaderArea = 2096;

std::vector<std::uint8_t> FromHex(std::string_view hex) {
    auto nibble = [](char c) { return std::uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return bytes;
}

void PutLE32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(v >> (8 * i));
}

void PutBE(std::uint8_t* at, std::size_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = std::uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Two length-prefixed units, the prefix `prefixBytes` big-endian. Sized once
// and filled in place: growing a small vector by insert trips GCC 12's
// -Warray-bounds at -O3 with a false out-of-bounds copy.
std::vector<std::uint8_t> TwoUnits(const std::vector<std::uint8_t>& sps, const std::uint8_t* pps, std::size_t ppsSize,
                                   int prefixBytes) {
    std::vector<std::uint8_t> out(2 * std::size_t(prefixBytes) + sps.size() + ppsSize);
    std::uint8_t* at = out.data();
    PutBE(at, sps.size(), prefixBytes);
    std::memcpy(at + prefixBytes, sps.data(), sps.size());
    at += prefixBytes + sps.size();
    PutBE(at, ppsSize, prefixBytes);
    std::memcpy(at + prefixBytes, pps, ppsSize);
    return out;
}

// BE16 length + unit, twice: the form the video pin puts into its format block.
std::vector<std::uint8_t> LengthPrefixed16(const std::vector<std::uint8_t>& sps, const std::uint8_t* pps, std::size_t ppsSize) {
    return TwoUnits(sps, pps, ppsSize, 2);
}

bool HasDefault(int code) { return code >= 0 && code < kKVZDefaultHeaderCount; }

}  // namespace

int ResolutionCode(int width, int height) {
    struct Size {
        int width, height, code;
    };
    static constexpr Size kSizes[] = {{720, 480, 0}, {320, 240, 1}, {640, 240, 2},  {640, 480, 3},
                                      {720, 240, 4}, {848, 480, 5}, {1280, 720, 6}, {1920, 1080, 7}};
    for (const Size& s : kSizes) {
        if (s.width == width && s.height == height) return s.code;
    }
    return 0;
}

std::vector<std::uint8_t> LoadSeqHeaderResource(int code) {
    if (!HasDefault(code)) return {};
    const DefaultHeader& d = kDefaults[code];
    const std::vector<std::uint8_t> sps = FromHex(d.seqHeaderSps);
    const std::vector<std::uint8_t> seqHeader = LengthPrefixed16(sps, kPpsPayload, sizeof kPpsPayload);

    std::vector<std::uint8_t> blob(kKVZSeqHeaderResourceSize, 0);
    PutLE32(&blob[0], std::uint32_t(d.profile));
    PutLE32(&blob[4], std::uint32_t(d.width));
    PutLE32(&blob[8], std::uint32_t(d.height));
    const float frameRate = 30.0f;
    std::uint32_t frameRateBits = 0;
    std::memcpy(&frameRateBits, &frameRate, sizeof frameRateBits);
    PutLE32(&blob[12], frameRateBits);
    PutLE32(&blob[28], 4);
    PutLE32(&blob[32], 3);
    PutLE32(&blob[36], std::uint32_t(seqHeader.size()));
    PutLE32(&blob[40], sizeof kPpsPayload);
    PutLE32(&blob[44], std::uint32_t(sps.size()));
    std::memcpy(&blob[kPpsArea], kPpsPayload, sizeof kPpsPayload);
    std::memcpy(&blob[kSpsArea], sps.data(), sps.size());
    std::memcpy(&blob[kSeqHeaderArea], seqHeader.data(), seqHeader.size());
    return blob;
}

std::vector<std::uint8_t> LoadConfigDataResource(int code) {
    if (!HasDefault(code)) return {};
    const std::vector<std::uint8_t> sps = FromHex(kDefaults[code].configSps);
    return TwoUnits(sps, kPpsNal, sizeof kPpsNal, 4);
}

std::optional<SEQ_HEADER> DefaultSeqHeader(int code) {
    if (!HasDefault(code)) return std::nullopt;
    const std::vector<std::uint8_t> resource = LoadSeqHeaderResource(code);
    SEQ_HEADER record{};
    // The header fields (and, at the record's level and interlace offsets,
    // the zero-filled PPS area) come from the front of the resource.
    std::memcpy(&record, resource.data(), offsetof(SEQ_HEADER, PPS));

    const std::vector<std::uint8_t> sps = FromHex(kDefaults[code].configSps);
    const std::vector<std::uint8_t> seqHeader = LengthPrefixed16(sps, kPpsNal, sizeof kPpsNal);
    std::memcpy(record.SPS, sps.data(), sps.size());
    std::memcpy(record.PPS, kPpsNal, sizeof kPpsNal);
    std::memcpy(record.SeqHeader, seqHeader.data(), seqHeader.size());
    record.nSPSSize = std::int32_t(sps.size());
    record.nPPSSize = std::int32_t(sizeof kPpsNal);
    record.nSeqHeaderSize = std::int32_t(seqHeader.size());
    return record;
}

}  // namespace kvzparse
