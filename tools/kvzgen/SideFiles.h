// Files that travel with a recording: the ".idx" index, the ".xml" header
// and the "-post.kvz" tail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "RecordingWriter.h"
#include "kvz/HeaderXml.h"

namespace kvzgen {

// The recording's name with its extension replaced (".idx", ".xml").
std::filesystem::path SidePath(const std::filesystem::path& recording, const char* extension);
// The recording's name without extension followed by "-post.kvz".
std::filesystem::path PostPath(const std::filesystem::path& recording);

void SaveIndexFile(const std::filesystem::path& recording, const WrittenFile& file);
void SaveHeaderXml(const std::filesystem::path& recording, const kvz::HeaderXmlFields& fields);

// The tail of `file` from byte `from` (a box boundary) as a file of its own,
// with its manifest, offsets counted from the tail's first byte.
WrittenFile TailOf(const WrittenFile& file, uint64_t from);

}  // namespace kvzgen
