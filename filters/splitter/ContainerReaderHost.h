// What a container reader asks of the filter that owns it: the index set-up,
// the recording's description, the playback state the parsers follow, the
// source's bytes and the places frames and their side data go. The reader
// keeps its own stream records, origin and duration; the filter takes its
// own locks inside; nothing here hands out a lock, a flag or a reference to
// the filter's state.
#pragma once

#include <string>
#include <vector>

#include "DamagedFrames.h"
#include "IKVZIndexer.h"
#include "SplitterStream.h"
#include "VideoMode.h"
#include "XMLData3.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

struct CKVZMetaData;
struct IFileSourceFilter;

class IContainerReaderHost : public IDamagedFrames {
public:
    // --- Opening ---
    // The index of the recording the source describes (S_FALSE: none yet).
    virtual HRESULT InitializeIndexer(IFileSourceFilter* pSource) = 0;
    // A Matroska recording without an index yet: its tracks' last frames from the indexer.
    virtual HRESULT UpdateMkvStartUpData() = 0;
    // The first media byte, where the index found it.
    virtual LONGLONG IndexedFirstMediaOffset() const = 0;
    virtual std::vector<AVI_CHUNK_INFO> IndexedAviChunks() const = 0;
    // A stream's last frame and its duration; false until the index is complete.
    virtual bool IndexedStreamEnd(int stream, REFERENCE_TIME* pLastFrameTime, REFERENCE_TIME* pDuration) const = 0;
    virtual LONGLONG FileLength() const = 0;
    // The index's entry nearest a time (90 kHz); E_UNEXPECTED without an index.
    virtual HRESULT IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                                     ULONGLONG* pEntryOffset) = 0;

    // --- The recording's description (copies) ---
    virtual MkvFileInfo MkvFileRecord() const = 0;
    virtual Mp4FileInfo Mp4FileRecord() const = 0;
    virtual HRESULT SetMp4FileInfo(const Mp4FileInfo* pInfo) = 0;
    // The recorder's XML record (in an interview-room set the first file's):
    // the camera picture size, the firmware, the AVI index side file's size.
    virtual CXMLData3 RecorderRecord() const = 0;
    virtual VIDEO_MODE GetCurrentVideoMode() = 0;

    // --- Media times ---
    // The reader's duration changed to `duration`: the playback segment's
    // end follows it.
    virtual void DurationChanged(REFERENCE_TIME duration) = 0;
    // The video stream being displayed (0 or 1).
    virtual int GetCurrentStreamIndex() = 0;

    // --- Frames ---
    // Whether `stream` has a connected pin to take its frames.
    virtual bool Delivers(int stream) = 0;
    // One frame of `stream` for its pin (dropped where it has none); the
    // pin's answer. Flags: 4 key frame; 0x80 or 0x100 drop.
    virtual std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                                      REFERENCE_TIME duration) = 0;

    // --- Streaming ---
    virtual REFERENCE_TIME GetMediaPosition() = 0;
    virtual BOOL AudioEnabled() const = 0;
    virtual BOOL IsFlushing() = 0;
    virtual HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
    // E_UNEXPECTED with no source connected.
    virtual HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) = 0;
    // A frame-rate change met in `stream`, for its output pin's list (also
    // a pin not connected).
    virtual void AddFrameRate(int stream, int rateIndex, REFERENCE_TIME start) = 0;
    // The start of the last frame Video 1's pin took; false without that pin.
    virtual bool LastVideo1Start(REFERENCE_TIME* pStart) = 0;
    // The second camera's first frame reached the reader.
    virtual void SetSecondStreamStart(REFERENCE_TIME rtStart) = 0;
    virtual void AddMetaData(const CKVZMetaData& record, REFERENCE_TIME time, int tag) = 0;

protected:
    ~IContainerReaderHost() = default;
};
