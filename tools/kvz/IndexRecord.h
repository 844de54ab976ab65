// Records of the ".idx" file that travels with a recording: 16 bytes each,
// big-endian {type, time, offset}, no header, in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvz/ManifestEntry.h"

namespace kvz {

constexpr size_t kIndexRecordSize = 16;

struct IndexRecord {
    uint32_t type = 0;    // 1, 2: key box of Video 1, 2; 17, 18: trace point on Video 1, 2
    uint32_t time = 0;    // 90 kHz
    uint64_t offset = 0;  // of the box header in the media file

    bool operator==(const IndexRecord&) const = default;
};

// The records a reader expects for a recording: one per key box of the two
// video streams and one per trace box of ids 17 and 18 (id 6 has no record).
std::vector<IndexRecord> IndexFromManifest(const std::vector<ManifestEntry>& entries);

std::vector<uint8_t> EncodeIndex(const std::vector<IndexRecord>& records);
// A trailing part shorter than 16 bytes is ignored.
std::vector<IndexRecord> DecodeIndex(const std::vector<uint8_t>& bytes);

}  // namespace kvz
