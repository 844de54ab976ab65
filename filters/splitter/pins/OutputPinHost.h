// What the splitter's output pins ask of the filter that owns them: the
// container's answers (media types, buffer rules, frame times), the index,
// the source's bytes, the playback state a seek and a delivery follow, and
// the camera reports. The filter takes its own locks inside; nothing here
// hands out a lock, a flag or a reference to the filter's state.
#pragma once

#include <string>

#include "IKVZIndexer.h"
#include "StreamRecords.h"
#include "VideoMode.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

class CAudioOutputPin;
class CVideoOutputPin;

// What the output pins ask of the container, as plain values.
struct ContainerTraits {
    bool videoBuffersByPacket = false;
    bool audioBuffersByPacket = false;
    bool parameterSetsInBand = false;
    bool indexesFromOrigin = false;
    bool camerasStartApart = false;
};

class IOutputPinHost : public IStreamRecords {
public:
    // --- The recording ---
    virtual VIDEO_MODE GetCurrentVideoMode() = 0;
    virtual LONGLONG FileLength() const = 0;
    virtual REFERENCE_TIME GetDuration() = 0;
    // The local copy being played, for the log; empty when none.
    virtual std::wstring LocalFilePath() const = 0;
    virtual MkvFileInfo MkvFileRecord() const = 0;
    virtual Mp4FileInfo Mp4FileRecord() const = 0;
    // The stream whose start is media time zero.
    virtual int OriginStream() const = 0;

    // --- The container's answers; with no recording open a type cannot be
    // made (E_UNEXPECTED) and every fact is false ---
    virtual HRESULT InitializeVideoType(CVideoOutputPin& pin) = 0;
    virtual HRESULT InitializeAudioType(CAudioOutputPin& pin) = 0;
    virtual ContainerTraits ContainerFacts() const = 0;
    // A video stream's frame time at frame-rate entry rateIndex; 0 where none is known.
    virtual REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode) = 0;
    virtual bool TimeZeroByte(LONGLONG* pByte) const = 0;

    // --- The index: entries nearest a time (90 kHz) or a byte; E_UNEXPECTED without an indexer ---
    virtual bool HasIndexer() = 0;
    virtual BOOL IsIndexComplete() = 0;
    virtual HRESULT IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                                     ULONGLONG* pEntryOffset) = 0;
    virtual HRESULT IndexedPositionEntry(VIDEO_STREAM stream, ULONGLONG position, ULONGLONG* pEntryOffset,
                                         LONGLONG* pEntryTime) = 0;

    // --- The source's bytes ---
    virtual bool IsInputConnected() = 0;
    virtual bool HasInputReader() = 0;
    // E_UNEXPECTED with no source connected.
    virtual HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) = 0;
    virtual HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;

    // --- Playback state ---
    virtual HRESULT Seek(LONGLONG llStartPos, LONGLONG llStopPos, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                         double dRate, REFERENCE_TIME rtRequestedSeekTime) = 0;
    virtual void GetSegment(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop, double* pdRate) = 0;
    virtual REFERENCE_TIME GetSeekTime() = 0;
    virtual REFERENCE_TIME GetMediaPosition() = 0;
    virtual void SetMediaPosition(REFERENCE_TIME rt) = 0;
    virtual void SetRate(double dRate) = 0;
    // The video stream being displayed (0 or 1) and the dual-stream delivery.
    virtual int GetCurrentStreamIndex() = 0;
    virtual int GetDualStreamDelivery() = 0;
    // The dual-stream delivery a seek would apply: the pending value, else the current one.
    virtual int GetPendingDualStream() = 0;

    // --- The pins and the cameras ---
    virtual bool HasOutputPin(int stream) = 0;
    // Whether the stream's pin was connected when the filter last paused.
    virtual BOOL PinConnected(int stream) const = 0;
    virtual REFERENCE_TIME VideoStreamStart(int stream) const = 0;
    virtual REFERENCE_TIME VideoStreamStop(int stream) const = 0;
    // A video pin's frame inside the other camera's range is reported once
    // per arming, while running or while Video 2 is displayed.
    virtual void ReportOtherStreamOnce(int other, REFERENCE_TIME rtFrameStart, bool displayedVideo2) = 0;
    // A camera with no picture at the time asked: reported with no time.
    virtual void ReportStreamNotThere(int stream) = 0;
    // Makes `stream` the displayed one in the transform filter.
    virtual HRESULT SwitchActiveStream(int stream, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
    virtual void TurnPictureInPictureOff() = 0;
    // Raises a graph event.
    virtual HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) = 0;

protected:
    ~IOutputPinHost() = default;
};
