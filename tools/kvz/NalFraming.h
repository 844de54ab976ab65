// H.264 framings: the avcC configuration record of MP4/Matroska inputs, the
// 4-byte length-prefixed NAL units of a recording's video boxes, and the
// Annex-B byte stream that decoders read from a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvz {

using Bytes = std::vector<uint8_t>;

struct AvcConfig {
    int nalLengthSize = 4;
    std::vector<Bytes> sps;  // whole NAL units, header byte included
    std::vector<Bytes> pps;
};

// Nothing when the record is not a well-formed avcC (an Annex-B extradata
// for example).
std::optional<AvcConfig> ParseAvcConfig(const uint8_t* data, size_t size);

// Payload of a video configuration box: each SPS, then each PPS, each with a
// 4-byte big-endian length in front.
Bytes MakeVideoConfigPayload(const AvcConfig& config);

// Re-frames NAL units from `lengthSize`-byte length prefixes (1, 2 or 4) to
// 4-byte ones; nothing when a length runs past the end.
std::optional<Bytes> ToFourByteLengths(const uint8_t* data, size_t size, int lengthSize);

// Turns 4-byte length-prefixed NAL units into Annex-B (start code 00 00 00 01
// before each unit), appending to `out`; false when a length runs past the end.
bool AppendAnnexB(const uint8_t* data, size_t size, Bytes& out);

}  // namespace kvz
