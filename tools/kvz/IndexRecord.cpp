/*
 * Picks the manifest entries that belong in an index and converts records to and from their
 * fixed-size byte form, keeping the input order throughout.
 */
#include "kvz/IndexRecord.h"

#include "kvz/BoxHeader.h"

namespace kvz {

std::vector<IndexRecord> IndexFromManifest(const std::vector<ManifestEntry>& entries) {
    std::vector<IndexRecord> records;
    for (const ManifestEntry& e : entries) {
        // Damaged entries get no record, whatever their flags say, and a well-formed box needs the
        // sync flag.
        if (e.kind != EntryKind::Box || !(e.flags & kFlagSync)) continue;
        bool indexed = e.streamId == kVideo1 || e.streamId == kVideo2 || e.streamId == kTraceVideo1 ||
                       e.streamId == kTraceVideo2;
        if (indexed) records.push_back({e.streamId, e.time, e.offset});
    }
    return records;
}

std::vector<uint8_t> EncodeIndex(const std::vector<IndexRecord>& records) {
    std::vector<uint8_t> out(records.size() * kIndexRecordSize);
    for (size_t i = 0; i < records.size(); ++i) EncodeIndexRecord(records[i], out.data() + i * kIndexRecordSize);
    return out;
}

std::vector<IndexRecord> DecodeIndex(const std::vector<uint8_t>& bytes) {
    std::vector<IndexRecord> records;
    // Testing the record's end keeps the read inside the bytes: 40 bytes give two 16-byte records.
    for (size_t pos = 0; pos + kIndexRecordSize <= bytes.size(); pos += kIndexRecordSize)
        records.push_back(DecodeIndexRecord(bytes.data() + pos));
    return records;
}

}  // namespace kvz
