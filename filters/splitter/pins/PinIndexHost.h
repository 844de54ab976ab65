// The recording's index as the video pins use it: the entries nearest a time
// (90 kHz) or a byte, E_UNEXPECTED without an indexer. Threads: the graph's
// thread while a video pin is made (a RurOv pin looks for its first chunk)
// and the seeking caller's thread. The index may still be building on the
// indexer's thread; IsIndexComplete says when it is done.
#pragma once

#include "IKVZIndexer.h"
#include "win32/Types.h"

class IPinIndexHost {
public:
    virtual bool HasIndexer() = 0;
    virtual BOOL IsIndexComplete() = 0;
    virtual HRESULT IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                                     ULONGLONG* pEntryOffset) = 0;
    virtual HRESULT IndexedPositionEntry(VIDEO_STREAM stream, ULONGLONG position, ULONGLONG* pEntryOffset,
                                         LONGLONG* pEntryTime) = 0;

protected:
    ~IPinIndexHost() = default;
};
