/*
 * Turns side-index records into entries and tests such entries against the recording they point
 * into. The reader passes what it decodes to a sink; the checks then work on single entries or on
 * the lists collected there. Running forward is judged from the entries alone, while the other
 * checks open the media file themselves and decode box headers at the listed offsets or after the
 * last one. Those offsets must count from the start of that one file, so records meant for
 * checking are read with a base offset of zero. The functions share no state.
 */
#include "KvzIndexRecords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BoxFinder.h"
#include "FileHandle.h"
#include "kvz/KvzBox.h"
#include "log/FILELog.h"

INDEX_ENTRY DecodeKvzIndexRecord(const BYTE* record) {
    const kvz::IndexRecord decoded = kvz::DecodeIndexRecord(record);
    INDEX_ENTRY entry;
    entry.ulType = decoded.type;
    entry.ulTimeCTS = decoded.time;
    entry.ullOffset = decoded.offset;
    return entry;
}

size_t ReadKvzIndexRecords(std::FILE* file, ULONGLONG baseOffset, const std::atomic<bool>* abort, IIndexSink& sink,
                           bool* pAborted) {
    BYTE record[kKvzIndexRecordSize];
    // Each camera's latest record taken, key frame or trace point: a record
    // repeating it names the same box again. Kept, a repeated trace record
    // would list the trace point twice for the reviewer to step through, and
    // each copy would be read against the recording at the load (a hostile
    // index of millions of copies would hold the open for seconds).
    INDEX_ENTRY latest[2];
    // Keeps a camera's first record from being compared with an entry that was never filled in.
    bool seen[2] = {false, false};
    size_t repeats = 0;
    while (std::fread(record, 1, kKvzIndexRecordSize, file) == kKvzIndexRecordSize) {
        // The record just read is dropped on an abort. *pAborted is written only here, so the
        // caller sets it to false beforehand.
        if (abort && abort->load()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::LoadIndex() - Abort event detected";
            *pAborted = true;
            break;
        }
        INDEX_ENTRY entry = DecodeKvzIndexRecord(record);
        // Offset 500 in a file whose bytes begin at 1,000,000 becomes 1,000,500.
        entry.ullOffset += baseOffset;
        int camera = -1;
        // Types 1 and 17 go to camera 0, types 2 and 18 to camera 1. Key frames and trace points
        // of a camera share one slot in `latest`.
        switch (entry.ulType) {
        case 1:
        case 2:
            camera = static_cast<int>(entry.ulType) - 1;
            break;
        case 17:
        case 18:
            camera = static_cast<int>(entry.ulType) - 17;
            break;
        default:
            continue;
        }
        const INDEX_ENTRY& last = latest[camera];
        // Only the camera's latest record counts: in the order A, B, A the last A is kept, in A,
        // A, B the second is passed over.
        if (seen[camera] && last.ulType == entry.ulType && last.ulTimeCTS == entry.ulTimeCTS &&
            last.ullOffset == entry.ullOffset) {
            ++repeats;
            continue;
        }
        latest[camera] = entry;
        seen[camera] = true;
        if (entry.ulType <= 2)
            sink.AddIndexEntry(camera, entry);
        else
            AddCameraTracePoint(sink, entry);
    }
    return repeats;
}

// Callers need both the result and *pValid, set to 0 before the call. A box of another stream or
// without the sync flag is an error code, whereas a box that differs only in time, or an offset
// past the file, returns S_OK without setting 1.
HRESULT ValidateKvzIndexEntry(const std::string& path, ULONGLONG size, const INDEX_ENTRY& entry, int* pValid) {
    if (entry.ullOffset > size) {
        FILE_LOG(LOG_WARNING) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - Invalid index detected for file: "
                              << path;
        return S_OK;
    }
    FilePtr file = OpenForReading(path);
    if (!file) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - _wfopen() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    *pValid = 0;
    if (!SeekTo(file.get(), static_cast<long long>(entry.ullOffset))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - fseek() Failed, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    BYTE header[32];  // a box header (24 bytes) and the start of its payload
    // All 32 bytes must be there, so an entry closer than that to the file's end fails here.
    if (std::fread(header, 1, sizeof(header), file.get()) != sizeof(header)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - fread() Failed";
        return E_FAIL;
    }
    const kvz::BoxHeader box = kvz::DecodeHeader(header);
    const ULONG streamId = box.streamId;
    const ULONG flags = box.flags;
    const ULONG boxTime = box.time;
    if (streamId != entry.ulType) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - nStreamID: " << streamId
                            << " != " << entry.ulType << ", returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (!(flags & kvz::kFlagSync)) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - nFlags: " << flags
                            << " != VALID_IFRAME_FLAG, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    if (boxTime == entry.ulTimeCTS) {
        *pValid = 1;
        return S_OK;
    }
    FILE_LOG(LOG_WARNING) << "CKVZIndexer::ValidateKVZIndexEntry(EXITING) - Invalid KVZ Index Entry Detected, Parsed "
                             "CTS: "
                          << boxTime << ", Expected CTS: " << entry.ulTimeCTS;
    return S_OK;
}

bool TracePointsNameTheirBoxes(const std::string& path, ULONGLONG size, const IndexDeque& points, INDEX_ENTRY* pBad) {
    constexpr ULONGLONG kChecked = 32;  // a box header and the start of its payload, as ValidateKvzIndexEntry reads
    FilePtr file = OpenForReading(path);
    if (!file) return true;
    for (const auto& point : points) {
        // A point whose 32 bytes do not fit in the file is not judged: at a size of 1,000 the last
        // offset looked at is 968. The size is tested first because the unsigned subtraction would
        // wrap for a smaller file.
        if (size < kChecked || point->ullOffset > size - kChecked) continue;
        BYTE header[kChecked];
        bool named = SeekTo(file.get(), static_cast<long long>(point->ullOffset)) &&
                     std::fread(header, 1, sizeof(header), file.get()) == sizeof(header);
        if (named) {
            const kvz::BoxHeader box = kvz::DecodeHeader(header);
            // The magic is compared too, so bytes that merely resemble a header's fields do not
            // pass for a box.
            named = std::memcmp(header + kvz::kMagicOffset, kvz::kMagic, sizeof kvz::kMagic) == 0 &&
                    box.streamId == point->ulType && (box.flags & kvz::kFlagSync) && box.time == point->ulTimeCTS;
        }
        if (named) continue;
        *pBad = *point;
        return false;
    }
    return true;
}

bool FindTraceBoxAfter(const std::string& path, LONGLONG size, ULONGLONG after, const std::atomic<bool>* abort,
                       TraceBox* found) {
    constexpr LONGLONG kChunk = 8'192'000;  // well above the largest box
    if (size <= 0 || static_cast<ULONGLONG>(size) <= after) return false;
    FilePtr file = OpenForReading(path);
    if (!file) return false;
    std::vector<BYTE> buffer(static_cast<size_t>(std::min(size - static_cast<LONGLONG>(after), kChunk)));
    LONGLONG pos = static_cast<LONGLONG>(after);
    while (pos < size && !(abort && abort->load()) && SeekTo(file.get(), pos)) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        LONG at = 0;
        for (;;) {
            const FoundBox box = FindNextBox(buffer.data() + at, static_cast<LONG>(got) - at);
            // The finder's offset counts from the pointer it was given, so this must be worked out
            // before `at` moves on.
            const LONGLONG offset = pos + at + box.offset;
            at += box.consumed;
            if (!box.found) break;
            // The scan starts at the last listed box itself, and the strict comparison keeps that
            // one from being reported as missing.
            if ((box.streamId == 17 || box.streamId == 18) && (box.flags & kvz::kFlagSync) &&
                static_cast<ULONGLONG>(offset) > after) {
                *found = {box.time, offset};
                return true;
            }
        }
        if (at == 0) break;  // a box cut by the end of the file
        // The next read begins at the first byte not consumed, so a box cut by the buffer's end is
        // then seen whole.
        pos += at;
    }
    return false;
}

bool EntriesRunForward(const IndexDeque& camera, size_t* pAt) {
    auto isTrace = [](const INDEX_ENTRY& e) { return e.ulType == 17 || e.ulType == 18; };
    const INDEX_ENTRY* lastKey = nullptr;
    for (size_t i = 0; i < camera.size(); ++i) {
        const INDEX_ENTRY& entry = *camera[i];
        bool back = false;
        if (i > 0) {
            const INDEX_ENTRY& before = *camera[i - 1];
            // The same offset with the same time is allowed, since a box may be listed both as key
            // frame and as trace point.
            back = entry.ullOffset < before.ullOffset ||
                   (entry.ullOffset == before.ullOffset && entry.ulTimeCTS != before.ulTimeCTS);
        }
        // A point may mark a picture shown before the key frame listed ahead
        // of it (an open group of pictures); key frames themselves run forward.
        if (!isTrace(entry)) {
            // The signed 32-bit difference carries the order over the wrap: from 4,294,967,000 to
            // 704 is +1,000, forward, while from 1,000 to 400 is -600, back.
            back = back || (lastKey && static_cast<std::int32_t>(entry.ulTimeCTS - lastKey->ulTimeCTS) < 0);
            lastKey = &entry;
        }
        if (back) {
            *pAt = i;
            return false;
        }
    }
    return true;
}
