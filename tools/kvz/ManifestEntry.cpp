/*
 * Turns manifest entries into text lines and back. Both directions take the kind words from
 * KindName, so each word is spelled in one place. Parsing splits a line at blanks, so no field may
 * be empty or hold one.
 */
#include "kvz/ManifestEntry.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace kvz {

namespace {

// KindFromName searches this list, so a kind missing here could be written but not parsed.
constexpr EntryKind kAllKinds[] = {EntryKind::Box,      EntryKind::Garbage, EntryKind::Undersize,
                                   EntryKind::Oversize, EntryKind::NoMagic, EntryKind::Cut};

std::optional<EntryKind> KindFromName(const std::string& name) {
    for (EntryKind k : kAllKinds) {
        if (name == KindName(k)) return k;
    }
    return std::nullopt;
}

}  // namespace

const char* KindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Box: return "box";
        case EntryKind::Garbage: return "garbage";
        case EntryKind::Undersize: return "undersize";
        case EntryKind::Oversize: return "oversize";
        case EntryKind::NoMagic: return "nomagic";
        case EntryKind::Cut: return "cut";
    }
    return "?";
}

std::string FormatEntry(const ManifestEntry& e) {
    char line[160];
    // With a 32-digit md5 the longest line is about 100 characters, well inside the buffer.
    std::snprintf(line, sizeof line, "%s %" PRIu64 " %u 0x%x %u %u %s", KindName(e.kind), e.offset,
                  unsigned{e.streamId}, e.flags, e.time, e.size, e.md5.c_str());
    return line;
}

std::string FormatManifest(const std::vector<ManifestEntry>& entries) {
    std::string out;
    for (const ManifestEntry& e : entries) out += FormatEntry(e) + "\n";
    return out;
}

std::optional<ManifestEntry> ParseEntry(const std::string& line) {
    std::istringstream in(line);
    std::string kind, flags;
    ManifestEntry e;
    unsigned id = 0;
    // The flags are read as text because the stream, in decimal mode, would stop at the x of 0x10.
    if (!(in >> kind >> e.offset >> id >> flags >> e.time >> e.size >> e.md5)) return std::nullopt;
    auto k = KindFromName(kind);
    // The id is checked before the cast, which would turn 65537 into 1.
    if (!k || id > 0xFFFF) return std::nullopt;
    e.kind = *k;
    e.streamId = static_cast<uint16_t>(id);
    try {
        e.flags = static_cast<uint32_t>(std::stoul(flags, nullptr, 0));
    } catch (const std::logic_error&) {  // not a number, or out of range
        return std::nullopt;
    }
    return e;
}

std::vector<ManifestEntry> ParseManifest(const std::string& text) {
    std::vector<ManifestEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that do not parse are dropped without notice, so the result can be shorter than
        // the text.
        if (auto e = ParseEntry(line)) entries.push_back(*e);
    }
    return entries;
}

}  // namespace kvz
