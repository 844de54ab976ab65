#include "kvz/IndexRecord.h"

#include "kvz/BoxHeader.h"
#include "kvz/ByteOrder.h"

namespace kvz {

std::vector<IndexRecord> IndexFromManifest(const std::vector<ManifestEntry>& entries) {
    std::vector<IndexRecord> records;
    for (const ManifestEntry& e : entries) {
        if (e.kind != EntryKind::Box || !(e.flags & kFlagSync)) continue;
        bool indexed = e.streamId == kVideo1 || e.streamId == kVideo2 || e.streamId == kTraceVideo1 ||
                       e.streamId == kTraceVideo2;
        if (indexed) records.push_back({e.streamId, e.time, e.offset});
    }
    return records;
}

std::vector<uint8_t> EncodeIndex(const std::vector<IndexRecord>& records) {
    std::vector<uint8_t> out(records.size() * kIndexRecordSize);
    uint8_t* p = out.data();
    for (const IndexRecord& r : records) {
        PutBe32(p, r.type);
        PutBe32(p + 4, r.time);
        PutBe64(p + 8, r.offset);
        p += kIndexRecordSize;
    }
    return out;
}

std::vector<IndexRecord> DecodeIndex(const std::vector<uint8_t>& bytes) {
    std::vector<IndexRecord> records;
    for (size_t pos = 0; pos + kIndexRecordSize <= bytes.size(); pos += kIndexRecordSize) {
        const uint8_t* p = bytes.data() + pos;
        records.push_back({GetBe32(p), GetBe32(p + 4), GetBe64(p + 8)});
    }
    return records;
}

}  // namespace kvz
