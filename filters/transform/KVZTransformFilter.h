// The picture transform filter: two decoded camera streams in, one picture
// stream out; per-picture adjustment, scaling, picture-in-picture, snapshots
// and the timing of the per-frame metadata.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AdjustmentGraph.h"
#include "IKVZCameraEnds.h"
#include "IKVZFailureReport.h"
#include "IKVZTransformFilter.h"
#include "util/FailureNote.h"
#include "util/LockedValue.h"
#include "Pic.h"
#include "PicQueue.h"
#include "ProcAmpSettings.h"
#include "StepPictureHold.h"
#include "TransformPins.h"
#include "VideoMode.h"
#include "WorkPicture.h"
#include "com/ComPtr.h"
#include "dshow/AMEvent.h"
#include "dshow/BaseFilter.h"

struct SwsContext;

class CKVZTransformFilter : public CBaseFilter,
                            public IKVZTransformFilter,
                            public IAMVideoProcAmp,
                            public IKVZFailureReport,
                            public IKVZCameraEnds {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CKVZTransformFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CKVZTransformFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IKVZTransformFilter
    HRESULT GetCurrentMediaTime(REFERENCE_TIME* prtTime) override;
    HRESULT SetMediaTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME rtBaseTime) override;
    HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) override;
    HRESULT SetActiveStream(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, int nInput) override;
    HRESULT GetActiveStream(int* pnInput, REFERENCE_TIME* prtStart) override;
    HRESULT SetSecondStreamStartTime(REFERENCE_TIME rtStart) override;
    HRESULT SetDualStreamFlag(BOOL bDualStream) override;
    HRESULT SetBrevantMode(BREVANT_MODE mode) override;
    HRESULT SetStreamTimeRange(int nInput, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) override;
    HRESULT SetPictureInPictureMode(PIP_MODE mode) override;
    HRESULT GetPictureInPictureMode(PIP_MODE* pMode) override;
    HRESULT SetVideoProcAmpStream(int nInput) override;
    HRESULT GetStreamCount(int* pnCount) override;
    HRESULT SetUsingEnhancedVideoRenderer(BOOL bUsing) override;
    HRESULT InitializeLogging(LPCWSTR pszLogPath) override;
    HRESULT AddMetaData(const CKVZMetaData* pData, const REFERENCE_TIME* prtTime, const int* pnTag) override;
    HRESULT GetMetaData(REFERENCE_TIME rtTime, CKVZMetaData* pData, REFERENCE_TIME* prtTime, int* pnTag) override;
    HRESULT SetStreamDetectionTime(int nInput, BOOL bRearm, REFERENCE_TIME rtTime) override;
    HRESULT SetInterviewRoomModeFileStartTimes(SAFEARRAY* psaStartTimes) override;
    HRESULT GetOutputVideoDimensions(int* pnWidth, int* pnHeight) override;
    HRESULT HoldStepPictures(BOOL bHold) override;
    HRESULT GetHeldPicture(DWORD dwWaitMs, REFERENCE_TIME* prtTime) override;

    // IAMVideoProcAmp
    HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                     LONG* pCapsFlags) override;
    HRESULT Set(LONG Property, LONG lValue, LONG Flags) override;
    HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) override;

    // IKVZFailureReport: why pictures stopped being shown.
    HRESULT GetFailureReason(BSTR* pbstrReason) override;
    HRESULT GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) override;

    // IKVZCameraEnds: which camera's pictures go on longest.
    HRESULT SetCameraEnd(int nInput, REFERENCE_TIME rtEnd) override;

    // Called by the pins.
    HRESULT CheckInputType(const CMediaType* pmt);
    HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut);
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt, int nInput);
    HRESULT GetMediaType(int iPosition, CMediaType* pmt);
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
    HRESULT Receive(int nInput, IMediaSample* pSample);
    HRESULT EndOfStream(int nInput);
    HRESULT BeginFlushStream(int nInput);
    HRESULT EndFlushStream(int nInput);
    void SetFlushing(BOOL bFlushing);
    CCritSec* StateLock() { return &m_csState; }
    CCritSec* FilterLock() { return &m_csFilter; }
    CKVZTransformInputPin* InputPin(int n) { return m_pInput[n]; }
    CKVZTransformOutputPin* OutputPin() { return m_pOutput; }
    // Both cameras' streaming threads pass their new segments to the one output.
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

protected:
    // The adjustment graph's description of the input's current settings.
    virtual std::string AdjustmentOf(int nInput);

private:
    struct PerInput;

    VIDEO_MODE VideoMode();
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    HRESULT ReceiveVideoStream(int nInput, IMediaSample* pSample, REFERENCE_TIME start, REFERENCE_TIME stop,
                               int pipMode, int sizeClass, BOOL bActivated);
    HRESULT TransformVideoStream(int nInput, IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME start,
                                 REFERENCE_TIME stop, int pipMode, int sizeClass, BOOL bActivated);
    HRESULT InitializeOutputSample(IMediaSample* pIn, IMediaSample** ppOut);
    // S_OK when the picture went straight from pIn into pOut (see the
    // definition); kNotDirect when it takes the general way.
    // Unpacks, scales, pads, adjusts and composes: every picture TransformDirect does not take.
    HRESULT TransformGeneral(int nInput, IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME start,
                             REFERENCE_TIME stop, int pipMode, int sizeClass, int displayed, int pace);
    HRESULT TransformDirect(int nInput, IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME start);
    HRESULT UnpackPicture(int nInput, IMediaSample* pIn, AVFrame** current);
    HRESULT ScalePicture(int nInput, AVFrame** current);
    bool AdjustPicture(int nInput, AVFrame** current);
    // The input's pictures cannot be adjusted, so none is shown: the reason
    // is kept for the player and the first one stops playback, told.
    void AdjustmentFailed(int nInput, const std::string& failure);
    HRESULT PictureInPicture(int nInput, AVFrame** current, REFERENCE_TIME start, REFERENCE_TIME stop, int pipMode,
                             int sizeClass, int displayed, int pace);
    void AwaitOtherPicture(CPicQueue& queue, int nInput, int other, REFERENCE_TIME start);
    HRESULT WriteOutputSample(int nInput, AVFrame* current, IMediaSample* pOut);
    void StoreSnapshot(AVFrame* current, int nInput, REFERENCE_TIME start);
    // The picture written into `sample` is the snapshot, read from there
    // when one is asked for (see SnapshotData).
    void StoreSnapshotSample(IMediaSample* sample, uint8_t* const planes[3], const int pitches[3], int width, int height,
                             int nInput, REFERENCE_TIME start);
    // The snapshot held in an output sample is copied out and the sample let go.
    void KeepSnapshotBytes();
    BOOL GetPictureInPictureRect(int pipMode, int sizeClass, int mainInput, RECT* rect);
    void ApplyPictureInPictureMode(int mode);
    void DetectStream(int nInput, REFERENCE_TIME start, REFERENCE_TIME stop);
    // The shown camera's last picture has gone out while the other camera's
    // pictures go on: told as the shown camera not there (no time), after
    // the picture, so the player goes on with the other camera.
    void TellShownCameraEnded(int nInput, REFERENCE_TIME start, REFERENCE_TIME stop);
    // `shown`: the renderer shows the picture (not one decoded only to reach a seek's target).
    HRESULT ReportMetaData(REFERENCE_TIME time, bool shown);
    void TellMetaData(REFERENCE_TIME key);
    // Under m_csMetaData: whether the record at `record` no longer describes
    // the picture at `picture`.
    bool Outdated(REFERENCE_TIME record, REFERENCE_TIME picture) const;
    void ForgetShownPicture();
    void UpdateMediaTime(REFERENCE_TIME time);
    void ClearPictureQueues();
    bool PipPossible(int pipMode);
    void NotifyGraph(LONG code, LONG_PTR p1, LONG_PTR p2);

    CCritSec m_csFilter;
    CKVZTransformInputPin* m_pInput[2] = {nullptr, nullptr};
    CKVZTransformOutputPin* m_pOutput = nullptr;

    // Mode and sizes (written by SetBrevantMode without a lock, as the player
    // sets them before it builds the graph).
    std::mutex m_csMode;
    VIDEO_MODE m_VideoMode = UNDEF_VIDEO_MODE;
    BREVANT_MODE m_BrevantMode = KVZ_MODE;
    int m_nOutputWidth = 0, m_nOutputHeight = 0;
    int m_nScaledWidth[2] = {0, 0}, m_nScaledHeight[2] = {0, 0};
    int m_nInsetWidth[2][2] = {{0, 0}, {0, 0}}, m_nInsetHeight[2][2] = {{0, 0}, {0, 0}};

    // Media types and the values taken from them.
    CMediaType m_mtInput[2], m_mtOutput;
    BOOL m_bInputTypeSet[2] = {FALSE, FALSE}, m_bOutputTypeSet = FALSE;
    int m_nInputWidth[2] = {0, 0}, m_nInputHeight[2] = {0, 0};
    REFERENCE_TIME m_rtAvgTimePerFrame[2] = {0, 0};
    int m_nHalfFrameTime[2] = {0, 0};
    AVPixelFormat m_InputPixelFormat[2] = {AV_PIX_FMT_NONE, AV_PIX_FMT_NONE};
    GUID m_InputSubtype[2] = {GUID_NULL, GUID_NULL};
    AVPixelFormat m_OutputPixelFormat = AV_PIX_FMT_NONE;
    GUID m_OutputSubtype = GUID_NULL;
    LONG m_lStride = 0, m_lOutputHeightTyped = 0, m_lOutputFrameSize = 0;
    std::mutex m_csFormat;  // the output type values above, changed by QueryAccept while streaming

    // What the player said of the renderer and the recording. No enhanced
    // video renderer exists on this platform, and the system is never
    // version 5.1 ("XP").
    struct PlayerFlags {
        bool xp = false, enhancedRenderer = false, dualStream = true;
    };
    CLockedValue<PlayerFlags> m_playerFlags;

    // Streaming.
    CCritSec m_csState, m_csStreaming;
    CLockedValue<BOOL> m_flushing;
    // A backward step's search holds back the picture each seek leads to.
    CStepPictureHold m_stepHold;
    BOOL m_bStreamingStarted = FALSE;
    int m_nConnectedInputs = 0;
    CLockedValue<int> m_paceInput;  // the input whose pictures make the output's
    // Where each camera's own pictures end (-1: not told). The camera whose
    // pictures go on longer paces picture-in-picture: the other's last
    // picture then stands in over the rest, and none of the longer camera's
    // pictures is left out of the output.
    CLockedValue<std::array<REFERENCE_TIME, 2>> m_cameraEnds{std::array<REFERENCE_TIME, 2>{-1, -1}};
    int PaceInput();
    std::mutex m_csNewSegment;  // the output pin's (and the renderer's) segment, set from both inputs' threads
    // Where each input's stream stands, set by the streaming threads and the graph's thread.
    struct InputStates {
        bool endOfStream[2] = {false, false}, flushing[2] = {false, false}, flushEnded[2] = {false, false};
        // Whether `flag` is set for the first input, and for the second when it is connected.
        static bool Both(const bool (&flag)[2], bool second) { return flag[0] && (!second || flag[1]); }
    };
    CLockedValue<InputStates> m_inputStates;
    BOOL m_bEOSDelivered = FALSE;
    // Output sample flags shared by both inputs' threads: the last sample was
    // not delivered, and the graph was told the quality changed.
    struct DeliveryFlags {
        bool sampleSkipped = false;
        bool qualityChanged = false;
    };
    CLockedValue<DeliveryFlags> m_delivery;
    std::atomic<BOOL> m_bPlayingReported[2] = {FALSE, FALSE};  // each input clears the other's
    CAMEvent m_evActivation{FALSE};
    std::mutex m_csActivation;

    // Displayed input and the switch times.
    struct DisplayedInput {
        int input = 0;
        REFERENCE_TIME switchStart = 0, switchStop = 0x7FFFFFFFFFFFFFFFLL;
    };
    CLockedValue<DisplayedInput> m_displayed;

    // Per-input working pictures and contexts, each used only by its input's
    // thread (StartStreaming, before the inputs stream, starts the shown
    // input's adjustment graph, which its first picture waits for).
    struct PerInput {
        CSharedPicture unpacked;
        CWorkPicture inputPicture, scaledPicture, paddedPicture, fullBgr, croppedBgr;
        CWorkPicture inset[2];
        CAdjustmentGraph adjustment;
        SwsContext* scale = nullptr;
        SwsContext* toBgr = nullptr;
        SwsContext* toInset[2] = {nullptr, nullptr};
    };
    std::array<PerInput, 2> m_work;
    // Shared by the input that produces output.
    std::mutex m_csOutputStage;
    CWorkPicture m_composed, m_outputPicture, m_planePicture;
    SwsContext* m_toOutput = nullptr;

    // Picture-in-picture.
    std::recursive_mutex m_csPip;
    int m_nPipModeSet = 0, m_nPipMode = 0, m_nPipSizeClass = 0;
    CPicQueue m_InsetQueue[2], m_MainQueue[2];
    CPic m_LastInset, m_LastMain;

    // Picture adjustment.
    CProcAmpSettings m_ProcAmp;
    CFailureNote m_failure;

    // Snapshot. The last two pictures output are kept: while the graph
    // runs, the latest waits in the renderer for its time and the screen
    // still shows the one before it; the renderer tells which one it shows.
    std::mutex m_csSnapshotCall, m_csSnapshot;
    struct SnapshotData {
        int width = 0, height = 0, input = -1, pixelFormat = -1;
        REFERENCE_TIME time = 0;
        std::vector<BYTE> bytes;
        // Or, when set, the YUV 4:2:0 picture in this output sample: a picture
        // the allocator hands out again only once no one holds it, so it is
        // not copied on the way to the screen. Let go (into `bytes`) when
        // streaming stops, so the allocator can free or resize its buffers.
        bpcom::ComPtr<IMediaSample> sample;
        const uint8_t* planes[3] = {};
        int pitches[3] = {};
    };
    // [0] the latest picture output, [1] the one before it.
    std::array<SnapshotData, 2> m_Snapshots;
    // Makes room for a new latest picture: the latest becomes the one
    // before it. Under m_csSnapshot.
    SnapshotData& NewLatestSnapshot();
    // The media time of the picture the renderer downstream has on its
    // screen; nothing when it cannot tell.
    std::optional<REFERENCE_TIME> ShownMediaTime();
    SwsContext* m_toSnapshot = nullptr;

    // Times, events and metadata.
    std::mutex m_csCurrentTime, m_csMetaData;
    // The offset the player set, and whether its event is still to be fired.
    struct MediaTimeOffset {
        REFERENCE_TIME offset = 0;
        bool setPending = false;
    };
    CLockedValue<MediaTimeOffset> m_mediaTimeOffset;
    REFERENCE_TIME m_rtCurrentMediaTime = 0;
    BOOL m_bInterviewRoom = FALSE;
    std::unique_ptr<REFERENCE_TIME[]> m_FileStartTimes;  // stable storage: events point into it
    size_t m_nFileStartTimes = 0;
    std::vector<std::unique_ptr<REFERENCE_TIME[]>> m_RetiredStartTimes;
    int m_nCurrentFile = 0;
    // Each input's stream time range, as the player set it.
    struct TimeRanges {
        REFERENCE_TIME start[2] = {0, 0}, stop[2] = {0, 0};
        bool Holds(int input, REFERENCE_TIME from, REFERENCE_TIME to) const {
            return from >= start[input] && to <= stop[input];
        }
    };
    CLockedValue<TimeRanges> m_timeRanges;
    // When each input's stream counts as detected in the other's pictures, and
    // whether that was told.
    struct Detection {
        REFERENCE_TIME time[2] = {0, 0};
        BOOL reported[2] = {FALSE, FALSE};
    };
    CLockedValue<Detection> m_detection;
    const REFERENCE_TIME m_rtNoTime = -1;
    REFERENCE_TIME m_rtPlayingStart = 0;
    struct MetaEntry {
        int tag;
        std::shared_ptr<CKVZMetaData> record;
        // Announced to the player for a picture of the current position. A
        // seek can bring a record of a time announced before it back into
        // the map; the player's late answer to that old announcement must
        // not take it from the picture it belongs to now.
        bool told = false;
    };
    std::map<REFERENCE_TIME, MetaEntry> m_MetaData;
    // The picture last given to be shown since the last seek or flush and the
    // record told for it (m_rtNoTime: none), under m_csMetaData. A decoder
    // that gives each picture out as soon as it has it may hand the picture
    // on before the splitter, reading on, has passed its record: the record
    // is then told when it comes, or a paused picture would have none.
    REFERENCE_TIME m_rtShownPicture = m_rtNoTime, m_rtToldRecord = m_rtNoTime;
    // The record the player was told last and may still show (m_rtNoTime:
    // none, or it was told that the picture shown has none), under
    // m_csMetaData. Kept across seeks: telling "none" once more after the
    // player cleared its panels for a seek does no harm, missing it would
    // leave an old record on them.
    REFERENCE_TIME m_rtLastTold = m_rtNoTime;
    // The usual time between the recording's records, from the last few
    // gaps between records as they came (in file order, across seeks: it is
    // the recording's), under m_csMetaData: how long a record describes the
    // pictures after it.
    class RecordSpacing {
    public:
        void Add(REFERENCE_TIME time);
        // The middle gap, 0 before any.
        REFERENCE_TIME Spacing() const;

    private:
        static constexpr size_t kGaps = 8;
        static constexpr REFERENCE_TIME kNone = -1;
        std::array<REFERENCE_TIME, kGaps> m_gaps{};
        size_t m_next = 0, m_count = 0;
        REFERENCE_TIME m_last = kNone;
    };
    RecordSpacing m_recordSpacing;
    // Held from choosing a record to telling it, so that the records told
    // from the streaming thread and from the splitter's reach the player in
    // the order chosen.
    std::mutex m_csMetaDataTelling;
};
