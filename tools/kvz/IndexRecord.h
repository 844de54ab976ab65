// The ".idx" file that travels with a recording, as a whole: its records
// (one record's bytes are common/media's KvzIndexRecord) in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvz/KvzIndexRecord.h"
#include "kvz/ManifestEntry.h"

namespace kvz {

// The records a reader expects for a recording: one per key box of the two
// video streams and one per trace box of ids 17 and 18 (id 6 has no record).
std::vector<IndexRecord> IndexFromManifest(const std::vector<ManifestEntry>& entries);

std::vector<uint8_t> EncodeIndex(const std::vector<IndexRecord>& records);
// A trailing part shorter than 16 bytes is ignored.
std::vector<IndexRecord> DecodeIndex(const std::vector<uint8_t>& bytes);

}  // namespace kvz
