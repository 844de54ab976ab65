// The index of one recording as the builders leave it and the queries read
// it: the key-frame entries of each stream, the trace points, the four stream
// records and the per-stream values the scans gather. Plain data with the
// record arithmetic every format shares; no file and no COM object.
#pragma once

#include <mutex>

#include "IKVZIndexer.h"
#include "IndexEntry.h"
#include "KvzBoxScanner.h"
#include "StreamWorkingValues.h"

struct IndexStore final : IIndexSink {
    // Guards the entries, the trace points and the stream records the queries
    // read: a generation thread may still be completing them. The working
    // values belong to whichever builder runs (one at a time).
    mutable std::mutex lock;
    IndexDeque entries[4];
    IndexDeque tracePoints;
    STREAM_INFO streams[4]{};

    StreamWorkingValues work[4];
    LONGLONG lastBoxEnd = 0;     // end of the last KVZ sample box a scan saw
    LONGLONG contentLength = 0;  // of the recording, as the caller gave it or the generation measured it

    IndexStore();

    // IIndexSink: stream 0 to 3 (other streams are refused)
    void AddIndexEntry(int stream, const INDEX_ENTRY& entry) override;
    void AddTracePoint(const INDEX_ENTRY& entry) override;

    // Puts the trace points in time order. For the formats that give them
    // in seconds (Matroska tags, WebVTT cues), which a recorder or an editor
    // may write in any order; the queries take the list as the order a
    // reviewer meets them. Not for KVZ, whose file order is the order of a
    // clock that may wrap.
    void OrderTracePoints();
    void Clear(bool withTracePoints);
    // The working values back to none; with `records`, also the configurations and the stream records.
    void ResetWork(bool records);
    size_t EntryCount(int stream) const;

    // The KVZ box walks over these working values, into this index.
    CKvzBoxScanner Scanner() { return CKvzBoxScanner(work, lastBoxEnd, *this); }

    // Completes the stream records from the entries (start) and the working
    // values (stop). `oneOfEach`: the format has no second camera or
    // microphone. S_FALSE when a stream had no entries for its start; it
    // never fails (what it works on is in memory, and every field is filled).
    HRESULT UpdateStreamInfo(bool start, bool stop, bool oneOfEach);
    // Video 1's duration in 100 ns, worked out once from its record.
    LONGLONG IndexedDuration();
    // The furthest key-frame offset of the two cameras; E_FAIL without video 1 entries.
    HRESULT MaxFileLength(ULONGLONG* pMaxFileLength) const;
    // Moves the camera entries by `amount` bytes.
    HRESULT ApplyIndexOffset(LONGLONG amount);
    // A second camera that starts beyond the start-time scan is known only
    // from a full scan; without its record it could never be shown.
    void FillLateSecondCamera();
    // Two cameras that end within a second of each other end together.
    void EqualiseCameraEnds();
    // The working values a later stop-time pass starts from, taken from a
    // stream record a format filled whole (its first and last frames known).
    void TakeWorkFromRecord(int stream);
};
