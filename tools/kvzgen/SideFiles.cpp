/*
 * Derives the companion files from a recording already built in memory. Their names come from the
 * recording's path, the index from its manifest entries, and the tail from a copy of its last
 * bytes.
 */
#include "SideFiles.h"

#include "kvz/FileIo.h"
#include "kvz/IndexRecord.h"

namespace kvzgen {

std::filesystem::path SidePath(const std::filesystem::path& recording, const char* extension) {
    std::filesystem::path p = recording;
    return p.replace_extension(extension);
}

std::filesystem::path PostPath(const std::filesystem::path& recording) {
    // "dir/rec.kvz" becomes "dir/rec-post.kvz".
    return recording.parent_path() / (recording.stem().string() + "-post.kvz");
}

void SaveIndexFile(const std::filesystem::path& recording, const WrittenFile& file) {
    kvz::Bytes bytes = kvz::EncodeIndex(kvz::IndexFromManifest(file.entries));
    kvz::WriteWholeFile(SidePath(recording, ".idx"), bytes.data(), bytes.size());
}

void SaveHeaderXml(const std::filesystem::path& recording, const kvz::HeaderXmlFields& fields) {
    kvz::WriteTextFile(SidePath(recording, ".xml"), kvz::FormatHeaderXml(fields));
}

WrittenFile TailOf(const WrittenFile& file, uint64_t from) {
    WrittenFile tail;
    // `from` must not lie past the end of the file.
    tail.bytes.assign(file.bytes.begin() + static_cast<std::ptrdiff_t>(from), file.bytes.end());
    for (const kvz::ManifestEntry& e : file.entries) {
        // An entry that starts before the cut is dropped whole, hence the need for a box boundary.
        // With a cut at 4096, an entry at 5000 moves to 904.
        if (e.offset < from) continue;
        kvz::ManifestEntry moved = e;
        moved.offset -= from;
        tail.entries.push_back(moved);
    }
    for (uint64_t offset : file.itemOffsets) {
        if (offset >= from) tail.itemOffsets.push_back(offset - from);
    }
    return tail;
}

}  // namespace kvzgen
