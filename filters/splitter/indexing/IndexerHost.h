// What the splitter's indexer code needs of the filter that owns it.
//
// The filter keeps its stream records, duration, video mode, source filter and
// container parser; the indexer code reads and updates them only through this
// interface, so it can be driven without a filter graph. Every method is
// called on the thread of the operation that needs it (the connecting thread
// for set-up, the indexer's generation thread for a completion event, the
// player's thread for frame steps); the filter takes its own locks inside.
#pragma once

#include <map>
#include <string>

#include "IKVZIndexer.h"
#include "IKVZSourceFilter.h"
#include "VideoMode.h"
#include "XMLData3.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "win32/Types.h"

// A copy of one of the filter's per-stream records as the index set-up fills
// it: its leading STREAM_INFO and the media times of its first and last
// sample (100 ns, relative to the origin).
struct IndexedStreamRecord {
    STREAM_INFO info{};
    REFERENCE_TIME rtStreamStart = 0;
    REFERENCE_TIME rtStreamStop = 0;
};

// What a frame step reads of a stream while the recording plays: no more, so
// it never reads what the pull thread may be writing into the same record.
struct StreamBounds {
    bool present = false;        // the record names its own stream
    LONGLONG llStartCTS = 0;     // first timestamp (90 kHz), both widths
    ULONG ulStartCTS = 0;
    REFERENCE_TIME rtStreamStart = 0;
    REFERENCE_TIME rtStreamStop = 0;
};

// Frame start (100 ns) to frame duration (100 ns).
using FrameDurationMap = std::map<LONGLONG, LONGLONG>;

class IIndexerHost {
public:
    // The video mode, read under the filter's video-mode lock.
    virtual VIDEO_MODE GetCurrentVideoMode() = 0;
    // Several files of an interview-room set are played as one stream.
    virtual bool InterviewRoomMode() const = 0;
    // The upstream source filter (not AddRef'd for the caller); null before
    // the input pin connects.
    virtual IKVZSourceFilter* GetSourceFilter() = 0;
    // Total length of the recording as the input reader reports it.
    virtual LONGLONG FileLength() const = 0;
    // The play_local option: a downloaded recording is played from its local
    // copy in the folder GetFileBaseDirectory gives (with its separator).
    virtual BOOL IsPlayLocal() = 0;
    virtual std::wstring GetFileBaseDirectory() = 0;
    // The log file the player gave the splitter; the indexer logs there too.
    virtual std::wstring GetLogFilename() = 0;
    // The filter's abort event is set (tested without waiting).
    virtual bool IsAbortSignalled() = 0;
    // Stream records 0..3 (VIDEO_STREAM1 .. AUDIO_STREAM2) while the index
    // is set up, before streaming: a copy, and storing one back (its leading
    // STREAM_INFO and times; the filter's other fields stay). Any other index
    // reads as an empty record and is not stored.
    virtual IndexedStreamRecord IndexedStream(STREAM_TYPE stream) const = 0;
    virtual void SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) = 0;
    // A stream's bounds for a frame step, at any time.
    virtual StreamBounds FrameStepBounds(STREAM_TYPE stream) const = 0;
    // The media-time origin (100 ns) subtracted from converted stream times,
    // and the stream (a STREAM_TYPE) whose start defines it.
    virtual REFERENCE_TIME Origin() const = 0;
    virtual int OriginStream() const = 0;
    virtual void SetOrigin(REFERENCE_TIME rtOrigin, int nStream) = 0;
    // The filter's SetDuration: E_FAIL below 0, S_FALSE for 0; without
    // bForce the duration never shrinks.
    virtual HRESULT SetDuration(REFERENCE_TIME rt, BOOL bForce) = 0;
    // The duration under the duration lock.
    virtual REFERENCE_TIME GetDuration() = 0;
    // IKVZSplitterFilter::SetAudioEnabled.
    virtual HRESULT SetAudioEnabled(BOOL bEnabled) = 0;
    // The stream check left sound track `track` (0 or 1) out of playback,
    // for `reason` (words for the reviewer), until the next connection.
    virtual void NoteSoundLeftOut(int track, const std::wstring& reason) = 0;
    // The stream check found pictures the recording does not show (words
    // for the reviewer), until the next connection.
    virtual void NotePicturesLeftOut(const std::wstring& text) = 0;
    // Raises a graph event; does nothing while the filter is outside a graph.
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
    // Signals the filter's stream-indexed event.
    virtual void SignalStreamIndexed() = 0;
    // The AVI reader's movi offset; E_POINTER when the current container
    // parser is not the AVI parser.
    virtual HRESULT GetAviMoviOffset(LONGLONG* pllMoviOffset) = 0;
    // Camera parameters of a RurOv recording: the recording's XML record, or
    // in interview-room mode the first file's record when the set holds one.
    virtual CXMLData3 GetRurOvCameraParameters() = 0;
    // The file-information records of a Matroska or MP4 recording: a copy
    // to read, and the record a set's first file gives.
    virtual MkvFileInfo MkvFileRecord() const = 0;
    virtual void SetMkvFileRecord(const MkvFileInfo& info) = 0;
    virtual Mp4FileInfo Mp4FileRecord() const = 0;
    virtual void SetMp4FileRecord(const Mp4FileInfo& info) = 0;
    // The video stream being displayed, read under its lock.
    virtual STREAM_TYPE GetCurrentStream() = 0;
    // Marks a backward (or forward) frame step as pending for the next seek
    // and hands the frame durations to the container parser, replacing what
    // it held. E_UNEXPECTED when there is no container parser.
    virtual HRESULT ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) = 0;
    // The host program runs from its installed location, where the indexer
    // is created through its registration instead of from beside the splitter.
    virtual BOOL IsInstalledLocation() = 0;

protected:
    ~IIndexerHost() = default;
};
