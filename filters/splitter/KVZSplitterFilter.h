// The splitter filter: one input pin that pulls a recording's bytes from the
// source filter, up to four output pins (two cameras, two audio tracks)
// created when the input connects, and IKVZSplitterFilter for the player.
//
// Threads: the input pin's pull thread reads, parses and hands frames to the
// output pins; each active output pin delivers downstream on its queue's
// thread; a seek runs on the caller's thread after pausing the pull thread.
#pragma once

#include <atomic>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerReader.h"
#include "ContainerReaderHost.h"
#include "DamageTally.h"
#include "RecordingFiles.h"
#include "IKVZIndexer.h"
#include "IKVZSourceFilter.h"
#include "IKVZFailureReport.h"
#include "IKVZSoundReport.h"
#include "util/FailureNote.h"
#include "IKVZSplitterFilter.h"
#include "SplitterRules.h"
#include "IKVZTransformFilter.h"
#include "SplitterStream.h"
#include "XMLData3.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "dshow/BaseFilter.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/GraphInterfaces.h"
#include "dshow/ReaderInterfaces.h"
#include "dshow/SeekingInterfaces.h"
#include "mp4/Mp4Frame.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "util/LockedValue.h"
#include "util/RingBuffer.h"
#include "dshow/AMEvent.h"
#include "IndexerHost.h"
#include "pins/InputPinHost.h"
#include "pins/ParserPullPin.h"
#include "pins/PinCameraHost.h"
#include "pins/PinIndexHost.h"
#include "pins/PinMediaTypeHost.h"
#include "pins/PinPlaybackHost.h"
#include "pins/PinSourceHost.h"

class CAudioOutputPin;
class CFrameStepQueries;
struct CKVZMetaData;
class CSplitterIndexer;
class CSplitterInputPin;
class CSplitterOutputPin;
class CVideoOutputPin;

// Recorder types of KVZ recordings (the video pin chooses frame durations by them).
using splitrules::kRecorderFirmware2;
using splitrules::kRecorderFirmware3;
using splitrules::kRecorderHD;
using splitrules::kRecorderUndetermined;

// "no dual-stream change pending"
constexpr int kNoDualStreamPending = 9999;

class CKVZSplitterFilter : public CBaseFilter,
                           public IKVZSplitterFilter,
                           public IInputPinHost,
                           public IContainerReaderHost,
                           public IPinMediaTypeHost,
                           public IPinIndexHost,
                           public IPinSourceHost,
                           public IPinPlaybackHost,
                           public IPinCameraHost,
                           public IIndexerHost,
                           public IKVZFailureReport,
                           public IKVZSoundReport {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CKVZSplitterFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CKVZSplitterFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // The connected source's length and what of it has arrived, for the
    // reader and the pins.
    HRESULT GetInputLength(LONGLONG* pTotal, LONGLONG* pAvailable) override;

    // IKVZSplitterFilter
    HRESULT Init() override;
    HRESULT Abort() override;
    HRESULT GetIndexFilename(BSTR* pbstrFilename) override;
    HRESULT SetIndexFilename(const wchar_t* pszPath) override;
    HRESULT StartIndexing(BOOL bAsynchronous) override;
    HRESULT GetCurrentStream(int* pnStream) override;
    HRESULT GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtTime) override;
    HRESULT GetTracePoints(SAFEARRAY** ppTracePoints) override;
    HRESULT GetCurrentStreamFirstFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) override;
    HRESULT GetCurrentStreamLastFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) override;
    HRESULT GetAvailableDuration(REFERENCE_TIME* prtDuration) override;
    HRESULT SetCurrentStream(int nStream, REFERENCE_TIME rt) override;
    HRESULT SetAudioEnabled(BOOL bEnabled) override;
    HRESULT GetAudioEnabled(BOOL* pbEnabled) override;
    HRESULT SetPlayLocal(BOOL bPlayLocal) override;
    HRESULT GetPlayLocal(BOOL* pbPlayLocal) override;
    HRESULT GetIndexComplete(BOOL* pbComplete) override;
    HRESULT GetSmbSource(BOOL* pbSmb) override;
    HRESULT GetStreamFrameDuration(int nStream, REFERENCE_TIME* prtDuration) override;
    HRESULT GetStreamInterlacing(int nStream, int* pnInterlaced) override;
    HRESULT GetStreamValidation(STREAM_TYPE stream, BOOL* pbValid) override;
    HRESULT GetStreamStartTime(STREAM_TYPE stream, REFERENCE_TIME* prtStart) override;
    HRESULT SetDualStreamDelivery(int nDelivery) override;
    HRESULT GetFrameDurationAtTime(int nStream, REFERENCE_TIME rt, REFERENCE_TIME* prtDuration) override;
    HRESULT GetNextFrameStartTime(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtStart) override;
    HRESULT GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                             REFERENCE_TIME* prtDuration) override;
    HRESULT GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                             REFERENCE_TIME* prtDuration) override;
    HRESULT SetVideoMode(VIDEO_MODE mode) override;
    HRESULT GetVideoMode(VIDEO_MODE* pMode) override;
    HRESULT SetMkvFileInfo(const MkvFileInfo* pInfo) override;
    HRESULT InitializeLogging(const wchar_t* pszPath) override;
    HRESULT GetStartCTS(int* pnStartCTS) override;
    HRESULT SetLocalFile(BOOL bLocalFile) override;
    HRESULT SetStreamDetected(int nStream, BOOL bDetected) override;
    HRESULT GetStreamLastFrameTimes(int nStream, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) override;
    HRESULT IsFileComplete() override;

    // IKVZFailureReport: why the connection failed, or why reading stopped.
    HRESULT GetFailureReason(BSTR* pbstrReason) override;
    HRESULT GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) override;
    // IKVZSoundReport: the sound the stream check left out, and why.
    HRESULT GetLeftOutSound(int track, BSTR* pbstrReason) override;
    HRESULT GetLeftOutTracks(BSTR* pbstrText) override;
    // The source's download ended short: the recording's announced size, else 0.
    LONGLONG SourceAnnouncedSizeIfShort();
    HRESULT ResetFrameInfo() override;
    HRESULT GetCurrentStreamLastIFrameTime(REFERENCE_TIME* prtTime) override;
    HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** ppStartTimes) override;
    HRESULT SetSourceFilterInterfaceCookie(DWORD dwCookie) override;
    HRESULT ApplyPrevFrameInfo() override;
    HRESULT ApplyNextFrameInfo() override;
    HRESULT SetMp4FileInfo(const Mp4FileInfo* pInfo) override;

    // The container reader's host (ContainerReaderHost.h).
    // The index set-up of the connection, on the reader's behalf: the file
    // record it starts from, and what it found.
    HRESULT SetUpIndex(IFileSourceFilter* pSource, const IndexRequest& request, IndexedRecording* pFound) override;
    LONGLONG FileLength() const override { return m_files.Length(); }
    MkvFileInfo MkvFileRecord() const override { return m_files.Mkv(); }
    Mp4FileInfo Mp4FileRecord() const override { return m_files.Mp4(); }
    // The reader's duration changed: the segment's end follows it.
    void DurationChanged(REFERENCE_TIME duration) override;
    // Frames go to the pins connected when the filter last paused.
    std::int32_t DeliverFrame(const BYTE* data, DWORD size, REFERENCE_TIME start, DWORD flags, int stream,
                              REFERENCE_TIME duration) override;
    // The reader's word on the sound frames that follow, for the stream's pin.
    void SoundFormatInForce(int stream, std::vector<BYTE> format) override;
    void ParameterSetsInForce(int stream, std::vector<BYTE> config) override;
    void CameraPicturesEnded(int stream) override;
    void AddFrameRate(int stream, int rateIndex, REFERENCE_TIME start) override;
    bool LastVideo1Start(REFERENCE_TIME* pStart) override;
    // The second camera's first frame reached the video pin: the transform filter is told.
    void SetSecondStreamStart(REFERENCE_TIME rtStart) override;
    void AddMetaData(const CKVZMetaData& record, REFERENCE_TIME time, int tag) override;
    // Told to the player as a read failure that plays on up to the damage.
    void DamagedToTheEnd(LONGLONG from, LONGLONG to, REFERENCE_TIME readTo, REFERENCE_TIME end) override;

    // The indexer code's host (indexing/IndexerHost.h), beyond what the
    // reader's host already answers. The records, origin and duration are
    // the reader's: asked of it.
    IKVZSourceFilter* GetSourceFilter() override;
    bool InterviewRoomMode() const override { return m_files.InterviewRoom(); }
    BOOL IsPlayLocal() override;
    std::wstring GetFileBaseDirectory() override;
    std::wstring GetLogFilename() override;
    bool IsAbortSignalled() override;
    IndexedStreamRecord IndexedStream(STREAM_TYPE stream) const override;
    void SetIndexedStream(STREAM_TYPE stream, const IndexedStreamRecord& record) override;
    StreamBounds FrameStepBounds(STREAM_TYPE stream) const override;
    REFERENCE_TIME Origin() const override;
    int OriginStream() const override;
    void SetOrigin(REFERENCE_TIME rtOrigin, int nStream) override;
    void SignalStreamIndexed() override;
    void NoteSoundLeftOut(int track, const std::wstring& reason) override;
    void NotePicturesLeftOut(const std::wstring& text) override;
    HRESULT GetAviMoviOffset(LONGLONG* pllMoviOffset) override;
    CXMLData3 GetRurOvCameraParameters() override;
    void SetMkvFileRecord(const MkvFileInfo& info) override;
    void SetMp4FileRecord(const Mp4FileInfo& info) override;
    STREAM_TYPE GetCurrentStream() override;
    HRESULT ArmFrameStep(bool bPrevious, const FrameDurationMap& frames) override;
    BOOL IsInstalledLocation() override;

    // A copy of the reader's record of `stream` for the filter's own
    // answers, empty without a reader.
    SPLITTER_STREAM StreamRecord(int stream) const;

    // The index's entries nearest a time (90 kHz) or a byte; E_UNEXPECTED
    // without an indexer.
    bool HasIndexer() override;
    HRESULT IndexedTimeEntry(VIDEO_STREAM stream, LONGLONG cts, LONGLONG* pEntryTime,
                             ULONGLONG* pEntryOffset) override;
    HRESULT IndexedPositionEntry(VIDEO_STREAM stream, ULONGLONG position, ULONGLONG* pEntryOffset,
                                 LONGLONG* pEntryTime) override;

    // The connected source's bytes.
    bool IsInputConnected() override;
    bool HasInputReader() override;
    // E_UNEXPECTED with no source connected.
    HRESULT SyncReadInput(LONGLONG position, LONG length, BYTE* pBuffer) override;

    // The container's answers for the output pins; with no recording open
    // every fact is false.
    ReaderTraits ContainerFacts() const override;
    // A video stream's frame time at frame-rate entry rateIndex; 0 where none is known.
    REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode) override;
    bool TimeZeroByte(LONGLONG* pByte) const override;

    // The pull reader's host.
    bool ReadsListEntries() override;
    bool NextListEntry(LONGLONG* pBegin, LONGLONG* pEnd, int* pEntry) override;
    void RewindReadList() override;
    void ReadFailed(const ReadFailure& failure) override;
    // Every damaged frame skipped, from the reader, the pull reader and the pins.
    void CountDamagedFrame(int stream, LONGLONG where) override;
    // Tells the player a count not yet told (after a burst of damage); with
    // `onlyWhenDue`, not within a moment of the last time it was told.
    void ReportDamagedFrames(bool onlyWhenDue = false);
    // At the end of a file cut short: the frames it lacks, counted as damage.
    void CountFramesPastTheEnd();
    // At the end of a set: each of its files cut short, told and counted.
    void CountCutFilesOfTheSet();
    // What a side index listing key frames past a file's end tells the cut
    // took, counted from the last picture shown (CountFramesPastTheEnd).
    LONGLONG FramesUpToListedKeyFrame(REFERENCE_TIME lastKeyTime, REFERENCE_TIME* pPlayed);
    void CountFramesAfter(REFERENCE_TIME played, LONGLONG missing, LONGLONG fileEnd);

    // Output pins.
    // Null when out of memory, or with *pLeftOut set when an audio track
    // cannot be typed and is left out.
    CSplitterOutputPin* CreateOutputPin(int stream, bool* pLeftOut = nullptr);
    CSplitterOutputPin* GetOutputPin(int stream);
    bool HasOutputPin(int stream) override { return GetOutputPin(stream) != nullptr; }
    void RemoveOutputPins();

    // Connection set-up and undo, called by the input pin.
    HRESULT CompleteConnect(IPin* pSourcePin) override;
    HRESULT ResetConnection() override;

    // Streaming, called by the input pin's pull thread.
    HRESULT ProcessInputSample(IMediaSample* pSample) override;
    HRESULT ParseInputSample(IMediaSample* pSample);
    HRESULT EndOfStream() override;
    void SetFlushing(BOOL bFlushing);
    BOOL IsFlushing() override;

    // Seeking, called by the video output pin.
    HRESULT Seek(LONGLONG llStartPos, LONGLONG llStopPos, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                 double dRate, REFERENCE_TIME rtRequestedSeekTime) override;
    void GetSegment(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtStop, double* pdRate) override;
    REFERENCE_TIME GetSeekTime() override;
    REFERENCE_TIME GetMediaPosition() override;
    void SetMediaPosition(REFERENCE_TIME rt) override;
    BOOL IsIndexComplete() override;
    void SetRate(double dRate) override;
    // The dual-stream delivery a seek would apply: the pending value, else the current one.
    int GetPendingDualStream() override;
    // The input's flush has ended: output pins end theirs and the ring buffer is emptied.
    void EndFlushStreams() override;
    void BeginFlushStreams() override;
    BOOL IsStopped() override { return CBaseFilter::IsStopped(); }

    // The reader's duration: never shrinks unless forced.
    HRESULT SetDuration(REFERENCE_TIME rt, BOOL bForce) override;
    REFERENCE_TIME GetDuration() override;

    // Values the pins and parsers read.
    VIDEO_MODE GetCurrentVideoMode() override;
    int GetCurrentStreamIndex() override;
    int GetDualStreamDelivery() override;
    int ReadBlockSize() const override { return m_nReadBlockSize; }
    BOOL ClearCache() const { return m_bClearCache; }
    HANDLE StopEvent() const override { return HANDLE(m_hStopEvent); }
    HANDLE AbortEvent() const override { return HANDLE(m_hAbortEvent); }
    BOOL PinConnected(int stream) const override { return m_bPinConnected[stream]; }

    // Other-stream reports (EC_STREAM_DETECTED). A video pin's frame inside
    // the other camera's range is reported once per arming, while running or
    // while Video 2 is displayed, with the time of that camera's first picture.
    void ReportOtherStreamOnce(int other, REFERENCE_TIME rtOtherStart, bool displayedVideo2) override;
    // A camera with no picture at the time asked: reported with no time.
    void ReportStreamNotThere(int stream) override;
    REFERENCE_TIME VideoStreamStart(int stream) const override { return m_rtVideoStreamStart[stream]; }
    REFERENCE_TIME VideoStreamStop(int stream) const override { return m_rtVideoStreamStop[stream]; }
    bool LastPicture(int stream, REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    // Makes `stream` the displayed one in the transform filter.
    HRESULT SwitchActiveStream(int stream, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) override;
    // The transform filter, where one is connected downstream.
    void TurnPictureInPictureOff() override;
    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override { return NotifyEvent(code, p1, p2); }

private:
    IKVZIndexer* Indexer();
    // A record's 90 kHz time as media time, as the reader times its pictures.
    REFERENCE_TIME MediaTimeOfTicks(LONGLONG ticks) const;
    void TellCameraEnd(int stream);
    // The reader, made for the present mode where none is yet: a pin or a
    // duration asked for before any connection still has one; the
    // connection makes a reader of its own.
    CContainerReader& Reader();
    // What the reader of a connection is made with, and what a block is
    // parsed under.
    ReaderSetup CurrentReaderSetup();
    ReaderPlayback CurrentPlayback();
    // Whether `stream`'s frames have a pin to go to.
    bool Delivers(int stream) const;
    void ReleaseConnectionObjects();
    HRESULT TakeSourceDescription();
    HRESULT CheckModeAgainstSubtype();
    HRESULT CreateParserAndIndex(IFileSourceFilter* pFileSource, HRESULT* pRecorderStatus);
    HRESULT CreateStreamPins();
    void AllocateInputBuffers();
    HRESULT InitFileBaseDirectoryPath(bool localFile);
    HRESULT GetDirectShowInterfaces();
    void ResetStreamsForSeek();
    HRESULT ParseBufferedInput();
    // The playback state for `taken` bytes just read from the ring buffer,
    // with the input byte they start at.
    ReaderPlayback BufferedPlayback(LONG taken);

    // Locks, by the state each guards. Taken in this order where nested:
    // filter, pins, pin map, then any one of the plain locks below.
    CCritSec m_csFilter;               // the graph state (the base class's lock) and pin creation
    CCritSec m_csPins;                 // connection set-up and undo against pin creation
    std::recursive_mutex m_csPinMap;   // m_outputPins; the flushing flag's changes and the end of stream
    std::mutex m_csCurrentStream;      // m_nCurrentStream, held while the transform filter switches
    std::mutex m_csStreamMark;         // m_bStreamDetected, m_rtDetectedStreamStart, held while the event is raised
    std::mutex m_csStreamSwitch;       // one camera switch at a time
    // The values the seeking caller, the pins and the pull thread share
    // that change alone are atomic; those that change together are small
    // locked values (the segment, the dual-stream delivery, the damage
    // tally, the recording's files), each with a lock of its own. Taken by
    // no lock: the frame-step flags (armed and taken on the
    // player's thread, by a frame step and the seek that follows it). The
    // reader keeps the stream records, the origin and the duration, and
    // guards its own frame-step lists and end of stream; each output pin its
    // new-segment flag.

    std::unique_ptr<CSplitterInputPin> m_pInputPin;
    std::vector<std::pair<int, bpcom::ComPtr<CSplitterOutputPin>>> m_outputPins;  // insertion order
    BOOL m_bPinConnected[4] = {FALSE, FALSE, FALSE, FALSE};
    // The pins the reader's frames go to, set when the filter pauses from
    // stopped (the pull thread is not running then) and read by the pull
    // thread; null drops that stream's frames.
    CSplitterOutputPin* m_deliveryPins[4] = {nullptr, nullptr, nullptr, nullptr};

    std::unique_ptr<CContainerReader> m_pReader;
    std::unique_ptr<CRingBuffer> m_pRingBuffer;
    std::unique_ptr<BYTE[]> m_pWorkBuffer;
    LONG m_cbWorkBuffer = 0;
    // The input byte after the last sample written to the ring buffer; -1
    // when its sample gave no place. The pull thread's own.
    LONGLONG m_llBufferedEnd = -1;

    std::atomic<VIDEO_MODE> m_nVideoMode{UNDEF_VIDEO_MODE};
    CRecordingFiles m_files;

    bpcom::ComPtr<IKVZSourceFilter> m_pIKVZSourceFilter;  // only while CompleteConnect runs
    // The indexer code, which sees the filter as its IIndexerHost.
    std::unique_ptr<CSplitterIndexer> m_pIndexer;
    std::unique_ptr<CFrameStepQueries> m_pFrameSteps;
    BOOL m_bInstalledLocation = FALSE;
    BOOL m_bIndexerUsed = FALSE;
    std::wstring m_fileBaseDirectory, m_logFilename, m_indexFilename;

    // The damaged frames skipped so far, each once.
    CDamageTally m_damage;

    // The playback segment: the last seek's start (the time it asked for,
    // which the pins' sample times count from), its stop (which follows the
    // duration) and rate.
    struct PlaybackSegment {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0x7FFFFFFFFFFFFFFFLL;
        double rate = 1.0;
    };
    CLockedValue<PlaybackSegment> m_segment;
    std::atomic<REFERENCE_TIME> m_rtMediaPosition{0};
    int m_nCurrentStream = 0;
    // Both cameras delivered at once (1) or only the displayed one (0); a
    // change waits for the next seek.
    struct DualStreamDelivery {
        int current = 0;
        int pending = kNoDualStreamPending;
    };
    CLockedValue<DualStreamDelivery> m_dualStream;
    BOOL m_bStreamDetected[2] = {FALSE, FALSE};
    LONGLONG m_rtStreamDetectionTime = -1;  // never changes: its address says "no time known"
    LONGLONG m_rtDetectedStreamStart[2] = {0, 0};  // per camera: its first picture, told when it is found
    HRESULT m_failedPinStatus = S_OK;  // a pin of this connection could not build its media type
    REFERENCE_TIME m_rtVideoStreamStart[2] = {0, 0}, m_rtVideoStreamStop[2] = {0, 0};
    // The player sets these on its thread while the pull thread and the
    // indexer's read them.
    std::atomic<BOOL> m_bAudioEnabled = TRUE, m_bPlayLocal = FALSE;
    BOOL m_bClearCache = TRUE;
    BOOL m_bPrevFrameStepPending = FALSE, m_bNextFrameStepPending = FALSE;
    int m_nReadBlockSize = 0;
    // Changed under the pin-map lock (ordered against the end of stream),
    // read by the pull thread while it parses.
    std::atomic<bool> m_bFlushing{false};

    bpcom::ComPtr<IMediaSeeking> m_pIMediaSeeking;
    bpcom::ComPtr<IMediaControl> m_pIMediaControl;
    bpcom::ComPtr<IGraphConfig> m_pIGraphConfig;
    bpcom::ComPtr<IFilterGraph2> m_pIFilterGraph2;
    bpcom::ComPtr<IGraphBuilder> m_pIGraphBuilder;
    bpcom::ComPtr<IKVZTransformFilter> m_pIKVZTransformFilter;

    CAMEvent m_hStopEvent{TRUE};
    CAMEvent m_hAbortEvent{TRUE};
    // The indexer stays aborted, as this filter does, until the filter starts
    // again: re-arming it at once let a scan running on the opening thread
    // miss the abort and wait for bytes of a stalled download.
    std::atomic<bool> m_bIndexerAborted{false};
    CAMEvent m_hStreamIndexedEvent{FALSE};
    CFailureNote m_failure;
    // Where the recording could be read to, before damage that runs to its
    // end: raised by address with the event, read through atomic_ref.
    REFERENCE_TIME m_rtReadBeforeDamage = -1;
    // Why each sound track is left out ("" while it plays); cleared by each
    // connection, written while it runs, read by the player once it is made.
    CLockedValue<std::array<std::wstring, 2>> m_leftOutSound;
    // The recording's tracks beyond those played; as m_leftOutSound.
    CLockedValue<std::wstring> m_leftOutTracks;
    // Adds `text` to m_leftOutTracks, once.
    void AddLeftOutTracks(const std::wstring& text);
};
