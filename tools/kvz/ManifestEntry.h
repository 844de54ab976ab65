// One line of a recording's manifest: what lies at one place of the file.
// kvzgen writes the manifest as it writes the recording; kvzls prints the same
// lines from the bytes, so a test can compare the two as text.
//
// Line form (blank separated):  kind offset id flags time size md5
//   box        a well-formed box; size = box size; md5 of its payload
//   garbage    bytes that start no box; size = their count; md5 of them
//   undersize  a header with "qbox" whose size field is below 24; the entry
//              covers the 24 header bytes; md5 "-"
//   oversize   a header with "qbox" whose size field is above 819,200; the
//              entry covers the 24 header bytes (what follows is listed on
//              its own); md5 "-"
//   nomagic    a box-shaped run whose magic is not "qbox", found where the
//              previous box ends; size from its header; md5 of its payload
//   cut        a box whose size runs past the end of the file; md5 of the
//              payload bytes present
// id, flags (hex) and time come from the header where there is one, else 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvz {

enum class EntryKind { Box, Garbage, Undersize, Oversize, NoMagic, Cut };

struct ManifestEntry {
    EntryKind kind = EntryKind::Box;
    uint64_t offset = 0;
    uint16_t streamId = 0;
    uint32_t flags = 0;
    uint32_t time = 0;
    uint32_t size = 0;
    std::string md5 = "-";

    bool operator==(const ManifestEntry&) const = default;
};

const char* KindName(EntryKind kind);
std::string FormatEntry(const ManifestEntry& entry);
std::string FormatManifest(const std::vector<ManifestEntry>& entries);

// Parses one line written by FormatEntry; nothing for anything else.
std::optional<ManifestEntry> ParseEntry(const std::string& line);
std::vector<ManifestEntry> ParseManifest(const std::string& text);

}  // namespace kvz
