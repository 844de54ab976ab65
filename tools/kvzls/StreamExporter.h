// Pulls one stream out of a recording in a form ordinary decoders read:
// video as an Annex-B H.264 byte stream, audio as ADTS AAC. Only what a
// player would play is taken: configuration boxes and boxes flagged exactly
// 0x2 or 0x6 of the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvz/ManifestEntry.h"
#include "kvz/NalFraming.h"

namespace kvzls {

// Throws std::runtime_error when the stream id is not 1 to 4 or a payload
// cannot be re-framed.
kvz::Bytes ExportStream(const std::vector<uint8_t>& file, const std::vector<kvz::ManifestEntry>& entries,
                        uint16_t streamId);

}  // namespace kvzls
