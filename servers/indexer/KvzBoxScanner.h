// The three walks over the KVZ boxes of a buffer: start times (ScanBoxes),
// index building (ScanBoxesForIndex) and stop times (ScanBoxesForStopTimes).
// They gather the per-stream working values and hand key boxes and trace
// points to an index sink; no file and no COM object is involved, so the
// walks are tested and fuzzed on bytes in memory.
#pragma once

#include "BoxFinder.h"
#include "IndexEntry.h"
#include "StreamWorkingValues.h"

// Where the walks put what they find.
class IIndexSink {
public:
    virtual ~IIndexSink() = default;
    virtual void AddIndexEntry(int stream, const INDEX_ENTRY& entry) = 0;  // stream 0 to 3
    virtual void AddTracePoint(const INDEX_ENTRY& entry) = 0;
};

// A camera's trace point (type 17 for camera 1, 18 for camera 2), from a
// box or an ".idx" record: a trace point, and an entry of that camera that
// keeps its type, so that reading never starts at a point marked in the
// middle of a group of pictures (IsReadingStart).
inline void AddCameraTracePoint(IIndexSink& sink, const INDEX_ENTRY& entry) {
    const int camera = entry.ulType == 17 ? 0 : 1;
    sink.AddTracePoint(entry);
    sink.AddIndexEntry(camera, entry);
}

class CKvzBoxScanner {
public:
    // The values, the end of the last sample box and the sink must outlive the scanner.
    CKvzBoxScanner(StreamWorkingValues (&work)[4], LONGLONG& lastBoxEnd, IIndexSink& sink)
        : m_work(work), m_lastBoxEnd(lastBoxEnd), m_sink(sink) {}

    // Each returns the bytes consumed: everything up to the start of an
    // incomplete box, so the caller reads that box again whole with its next
    // buffer. `fileOffset`: of the buffer's first byte.
    LONG ScanBoxes(const BYTE* buffer, LONG length, LONGLONG fileOffset);
    // `extraOffset` is added to every offset (a set's file in the joined content).
    LONG ScanBoxesForIndex(const BYTE* buffer, LONG length, LONGLONG fileOffset, LONGLONG extraOffset);
    // Counts the sample boxes seen in *pCount.
    LONG ScanBoxesForStopTimes(const BYTE* buffer, LONG length, LONGLONG fileOffset, int* pCount);

private:
    void NoteSample(int s, const FoundBox& box, const BYTE* payload, LONGLONG offset, bool capturePayload);
    // The step, time, flags, offsets and size of the stream's latest sample box.
    void NoteLatestSample(StreamWorkingValues& w, const FoundBox& box, LONGLONG offset);

    StreamWorkingValues (&m_work)[4];
    LONGLONG& m_lastBoxEnd;
    IIndexSink& m_sink;
    // Each stream's configuration is the first this scan met: the one its
    // playback starts with.
    bool m_configTaken[4] = {};
};
