// Walks the bytes of a recording and says what lies where, box by box, in
// manifest entries. It reports damage instead of skipping it silently, so a
// test can check that a damaged fixture holds exactly the damage it asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvz/ManifestEntry.h"

namespace kvz {

std::vector<ManifestEntry> ScanRecording(const uint8_t* data, size_t size);

}  // namespace kvz
