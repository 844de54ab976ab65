// CKVZIndexer: the indexer object (class KVZIndexer). One per splitter: it
// checks each request, has the builder of the recording's format load or
// build the frame index, answers index queries from it and fires
// _IKVZIndexerEvents.
#pragma once

#include <array>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileHandle.h"
#include "FrameListBuilderFactory.h"
#include "IndexBuilderFactory.h"
#include "IndexStore.h"
#include "InterviewRoomSet.h"

struct IKVZSourceFilter;
struct IGlobalInterfaceTable;
#include "IKVZIndexer.h"
#include "IndexEntry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/ConnectionPoint.h"

class CKVZIndexer final : public IKVZIndexer, public IConnectionPointContainer, public CUnknown {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
    static void RegisterRecordTypes();

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDispatch (Invoke by DISPID, arguments in declaration order)
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IConnectionPointContainer: one connection point, _IKVZIndexerEvents
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IKVZIndexer
    HRESULT LoadIndex(BSTR bstrIndexFile, VARIANT_BOOL bStreaming, LONGLONG llContentLength, LONGLONG llMoviOffset,
                      IDX_VIDEO_MODE idxVideoMode) override;
    HRESULT GenerateIndex(BSTR bstrMediaFile, VARIANT_BOOL bSync, IDX_VIDEO_MODE idxVideoMode) override;
    HRESULT GetNearestTimeEntry(VIDEO_STREAM videoStream, LONGLONG ulDesiredCTS, LONGLONG* pCTS,
                                ULONGLONG* pOffset) override;
    HRESULT GetDuration(VIDEO_STREAM videoStream, LONGLONG* pDuration) override;
    HRESULT GetStreamTimes(VIDEO_STREAM videoStream, LONGLONG* pStart, LONGLONG* pStop, LONGLONG* pDuration,
                           LONGLONG* pOffset) override;
    HRESULT GetNearestPosEntry(VIDEO_STREAM videoStream, ULONGLONG ullDesiredPos, ULONGLONG* pReturnPos,
                               LONGLONG* pTimeValue) override;
    HRESULT GetNearestTracePointEntry(LONGLONG llDesiredCTS, LONGLONG* pCTS, ULONGLONG* pOffset) override;
    HRESULT GetTracePoints(SAFEARRAY** TracePoints) override;
    HRESULT GetMaxFileLength(ULONGLONG* pMaxFileLength) override;
    HRESULT ResetIndexer(VARIANT_BOOL bClearStreamInfo) override;
    HRESULT Abort() override;
    HRESULT GetStreamInfo(STREAM_INFO* pStreamInfo) override;
    HRESULT ParseStreamStopTimesFromFile(BSTR bstrMediaFile, LONGLONG llContentLength) override;
    HRESULT ParseStartTimesFromReader(IAsyncReader* pIAsyncReader) override;
    HRESULT GetEffectiveLength(LONGLONG* pEffectiveLength) override;
    HRESULT SetRurOvParameters(double dVideoFrameRate, LONG lVideoStart, LONG lAudioScale, LONG lAudioRate,
                               LONG lAudioLength, LONG lAudioStart) override;
    HRESULT SetMKVParameters(BSTR bstrMkvStartupFilename, double dSegmentDuration) override;
    HRESULT LoadRurOvIndexFile(BSTR bstrIndexFile, VARIANT_BOOL bStreaming, LONGLONG llContentLength,
                               LONGLONG llMoviOffset, IDX_VIDEO_MODE idxVideoMode, LONGLONG llIndexOffset,
                               LONGLONG llIndexSize) override;
    HRESULT GetUpdatedMKVTrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp, LONGLONG* pFinalFrameOffset,
                                     double* pFinalFrameMinus1Timestamp, LONGLONG* pFinalFrameMinus1Offset,
                                     double* pFinalIFrameTimestamp, LONGLONG* pFinalIFrameOffset) override;
    HRESULT SetUpdatedMKVTrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp, LONGLONG llFinalFrameOffset,
                                     double dFinalFrameMinus1Timestamp, LONGLONG llFinalFrameMinus1Offset,
                                     double dFinalIFrameTimestamp, LONGLONG llFinalIFrameOffset) override;
    HRESULT InitializeLogging(BSTR bstrLogFilename) override;
    HRESULT GetPreviousKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                 SAFEARRAY** PrevFrames) override;
    HRESULT GetPreviousMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                 SAFEARRAY** PrevFrames) override;
    HRESULT LoadInterviewRoomIndex(SAFEARRAY* IndexFiles, VARIANT_BOOL bStreaming, LONGLONG llContentLength,
                                   IDX_VIDEO_MODE idxVideoMode) override;
    HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** StartTimes) override;
    HRESULT GetPreviousInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                              SAFEARRAY** PrevFrames) override;
    HRESULT SetSourceFilterInterfaceCookie(ULONG ulSourceFilterInterfaceCookie) override;
    HRESULT GetAviChunkInfo(SAFEARRAY** AviChunkInfo) override;
    HRESULT GetPreviousInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) override;
    HRESULT GetNextKVZFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                             SAFEARRAY** NextFrames) override;
    HRESULT GetNextMKVFrames(BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                             SAFEARRAY** NextFrames) override;
    HRESULT GetNextInterviewRoomKVZFrames(LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) override;
    HRESULT GetNextInterviewRoomMKVFrames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) override;
    HRESULT GetPreviousMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** PrevFrames) override;
    HRESULT GetPreviousInterviewRoomMP4Frames(LONGLONG llMediaTimeCTS, SAFEARRAY** PrevFrames) override;
    HRESULT GetNextMP4Frames(LONGLONG llMediaTimeDS, SAFEARRAY** NextFrames) override;
    HRESULT GetNextInterviewRoomMP4Frames(LONGLONG llMediaTimeCTS, SAFEARRAY** NextFrames) override;
    HRESULT SetMP4Parameters(BSTR bstrMP4StartupFilename, double dSegmentDuration) override;
    HRESULT GetUpdatedMp4TrackValues(STREAM_TYPE streamType, double* pFinalFrameTimestamp, LONGLONG* pFinalFrameOffset,
                                     double* pFinalFrameMinus1Timestamp, LONGLONG* pFinalFrameMinus1Offset,
                                     double* pFinalIFrameTimestamp, LONGLONG* pFinalIFrameOffset) override;
    HRESULT SetUpdatedMp4TrackValues(STREAM_TYPE streamType, double dFinalFrameTimestamp, LONGLONG llFinalFrameOffset,
                                     double dFinalFrameMinus1Timestamp, LONGLONG llFinalFrameMinus1Offset,
                                     double dFinalIFrameTimestamp, LONGLONG llFinalIFrameOffset) override;

private:
    CKVZIndexer(LPUNKNOWN pUnkOuter);
    ~CKVZIndexer() override;

    HRESULT InvokeMethod(DISPID dispid, WORD wFlags, DISPPARAMS* params, VARIANT* result);

    void ClearIndex(bool bTracePoints) { m_store.Clear(bTracePoints); }

    // The final-frame values the splitter hands over and reads back, alike
    // for Matroska and MP4: stored for video 1 or audio 1, and a query for
    // one of those streams with every output given.
    static HRESULT StoreUpdatedTrackValues(UpdatedTrackValues (&updated)[4], STREAM_TYPE streamType,
                                           const UpdatedTrackValues& values);
    static bool IsTrackValuesQuery(STREAM_TYPE streamType, std::initializer_list<const void*> outputs);

    // Events
    HRESULT Fire_OnIndexCreated(LONGLONG llDuration);
    HRESULT Fire_OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult);
    HRESULT Fire_OnIndexFailed(HRESULT hr);

    // Builders: the one for the mode (null when the mode has none), and the
    // event a finished build asks for, fired on the builder's thread.
    std::unique_ptr<IIndexBuilder> MakeBuilder(int mode, IndexScope scope);
    HRESULT Finish(HRESULT hr, const IndexOutcome& outcome);

    // Generation
    void IndexGenerationThread(std::unique_ptr<IIndexBuilder> builder, IndexRequest request);
    void JoinGenerationThread();
    void JoinGenerationThreadLocked();  // m_generationLock held by the caller
    // The indexer whose build runs on this thread, or null. A listener of its
    // events runs inside the build: it cannot wait for the build to end, and
    // the generation lock may be held by this thread or by a caller waiting
    // for this build.
    static thread_local const CKVZIndexer* s_building;
    struct BuildingHere {
        explicit BuildingHere(const CKVZIndexer* indexer) : before(s_building) { s_building = indexer; }
        ~BuildingHere() { s_building = before; }
        BuildingHere(const BuildingHere&) = delete;
        BuildingHere& operator=(const BuildingHere&) = delete;
        const CKVZIndexer* before;
    };
    bool InsideOwnBuild() const { return s_building == this; }

    // Frame lists: the request's checks, then the builder for its container and scope.
    std::unique_ptr<IFrameListBuilder> MakeFrameListBuilder(Container container, IndexScope scope,
                                                            const FrameListRequest& request);
    HRESULT RecordingFrameList(Container container, const char* logClass, const char* method, BSTR bstrMediaFile,
                               LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames, bool previous);
    HRESULT Mp4FrameList(const char* method, LONGLONG llMediaTimeDS, SAFEARRAY** ppFrames, bool previous);
    HRESULT KvzSetFrameList(const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames,
                            bool previous);
    HRESULT MkvSetFrameList(const char* method, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames, bool previous);
    // The content length is known and the camera has entries.
    HRESULT CheckIndexed(const char* logClass, const char* method, LONG camera) const;
    static HRESULT RunFrameList(IFrameListBuilder* builder, const FrameListQuery& query, bool previous,
                                SAFEARRAY** ppFrames, const char* method);
    static HRESULT MakeFrameInfoArray(const std::vector<FRAME_INFO>& frames, SAFEARRAY** ppsa, const char* method);

    // The index the builders fill and the queries read.
    IndexStore m_store;
    std::atomic<bool> m_abort{false};
    std::thread m_generationThread;
    // One generation at a time: held while a synchronous generation runs and
    // while the generation thread is joined or started.
    std::mutex m_generationLock;
    IDX_VIDEO_MODE m_idxVideoMode = IDX_UNDEF_VIDEO_MODE;

    // What each format keeps between calls: parameters handed over before the
    // load, and what the frame lists and queries read after it.
    RurOvState m_rurOv;
    MkvIndexState m_mkv;
    Mp4IndexState m_mp4;
    InterviewRoomSet m_set;
    // What the frame lists keep between queries (the open files, the Matroska
    // parser, the KVZ read buffer); guarded by m_store.lock, which every
    // frame-list request that reads a file holds through its query. The
    // requests come from the splitter's step on the player's thread; the lock
    // keeps them apart from ResetIndexer and from a generation thread.
    CMkvFrameTimesReader m_mkvFrameTimes{OpenStreamForReading};
    KvzFrameListKeep m_kvzFrameLists;

    // The source filter, whose records the MP4 and Matroska-set builders read.
    class SourceRecords final : public ISourceRecords {
    public:
        explicit SourceRecords(CKVZIndexer& owner) : m_owner(owner) {}
        bool Available() const override;
        HRESULT Mp4Records(Mp4FileInfo* info, Mp4IndexData* points) override;
        HRESULT SetFileRecord(UINT index, MkvFileInfo* info) override;

    private:
        CKVZIndexer& m_owner;
    };
    // The table first: the source filter reached through it goes before it.
    bpcom::ComPtr<IGlobalInterfaceTable> m_pGit;
    bpcom::ComPtr<IKVZSourceFilter> m_pSourceFilter;
    SourceRecords m_sourceRecords{*this};

    CConnectionPoint m_events;
};
