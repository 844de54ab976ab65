#include "KvzIndexRecords.h"

#include "log/FILELog.h"

INDEX_ENTRY DecodeKvzIndexRecord(const BYTE* record) {
    const kvz::IndexRecord decoded = kvz::DecodeIndexRecord(record);
    INDEX_ENTRY entry;
    entry.ulType = decoded.type;
    entry.ulTimeCTS = decoded.time;
    entry.ullOffset = decoded.offset;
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
        case 18:
            AddCameraTracePoint(sink, entry);
            break;
        default:
            break;
        }
    }
}
