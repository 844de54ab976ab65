// Turns planned items into the bytes of one recording file and keeps, item
// by item, the manifest of what it wrote: the oracle the tests compare
// readers against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "RecordingPlan.h"
#include "kvz/ManifestEntry.h"

namespace kvzgen {

struct WrittenFile {
    kvz::Bytes bytes;
    std::vector<kvz::ManifestEntry> entries;
    std::vector<uint64_t> itemOffsets;  // one per item written
};

// `cutLastBytes` cuts that many bytes off the end of the last item, which
// must be a box whose payload is at least that long. Throws std::runtime_error.
WrittenFile BuildFile(const std::vector<WriteItem>& items, uint32_t startPts, uint32_t cutLastBytes = 0);

// Writes the recording and "<path>.manifest" beside it.
void SaveFile(const std::filesystem::path& path, const WrittenFile& file);

std::filesystem::path ManifestPath(const std::filesystem::path& recording);

}  // namespace kvzgen
