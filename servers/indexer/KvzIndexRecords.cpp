#include "KvzIndexRecords.h"

#include "log/FILELog.h"

namespace {
ULONG Be32(const BYTE* p) { return (ULONG{p[0]} << 24) | (ULONG{p[1]} << 16) | (ULONG{p[2]} << 8) | ULONG{p[3]}; }
ULONGLONG Be64(const BYTE* p) { return (ULONGLONG{Be32(p)} << 32) | Be32(p + 4); }
}  // namespace

INDEX_ENTRY DecodeKvzIndexRecord(const BYTE* record) {
    INDEX_ENTRY entry;
    entry.ulType = Be32(record);
    entry.ulTimeCTS = Be32(record + 4);
    entry.ullOffset = Be64(record + 8);
    return entry;
}

void ReadKvzIndexRecords(std::FILE* file, ULONGLONG baseOffset, const std::atomic<bool>* abort, IIndexSink& sink,
                         bool* pAborted) {
    BYTE record[kKvzIndexRecordSize];
    while (std::fread(record, 1, kKvzIndexRecordSize, file) == kKvzIndexRecordSize) {
        if (abort && abort->load()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadIndex() - Abort event detected";
            *pAborted = true;
            break;
        }
        INDEX_ENTRY entry = DecodeKvzIndexRecord(record);
        entry.ullOffset += baseOffset;
        switch (entry.ulType) {
        case 1:
        case 2:
            sink.AddIndexEntry(static_cast<int>(entry.ulType) - 1, entry);
            break;
        case 17:
        case 18: {
            sink.AddTracePoint(entry);
            int stream = entry.ulType == 17 ? 0 : 1;
            entry.ulType = static_cast<ULONG>(stream + 1);
            sink.AddIndexEntry(stream, entry);
            break;
        }
        default:
            break;
        }
    }
}
