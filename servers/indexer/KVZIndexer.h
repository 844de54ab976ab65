// CKVZIndexer: the indexer object (class KVZIndexer). One per splitter: it
// loads or builds the frame index of a recording, keeps the four stream
// records, answers index queries and fires _IKVZIndexerEvents.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <map>

#include "BoxFinder.h"
#include "KvzBoxScanner.h"
#include "MultiFileReader.h"
#include "matroska/MkvParser.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"
#include "records/Mp4IndexData.h"

struct IKVZSourceFilter;
struct IGlobalInterfaceTable;
#include "IKVZIndexer.h"
#include "IndexEntry.h"
#include "com/ComBase.h"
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

    // Index store
    HRESULT AddIndexEntry(int stream, const INDEX_ENTRY& entry);
    HRESULT AddTracePoint(const INDEX_ENTRY& entry);
    void ClearIndex(bool bTracePoints);
    bool Aborted() const { return m_abort.load(); }

    // Stream records
    HRESULT UpdateStreamInfo(VARIANT_BOOL bStart, VARIANT_BOOL bStop);
    LONGLONG GetIndexedDuration();
    HRESULT CalculateIndexDuration(LONGLONG* pDuration);

    // Events
    HRESULT Fire_OnIndexCreated(LONGLONG llDuration);
    HRESULT Fire_OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult);

    // KVZ index files and tail scans
    HRESULT LoadKvzIndexRecords(const std::string& path, bool* pAborted);
    HRESULT AdjustDuration(const std::string& name);
    HRESULT ParseDuration(const std::string& path, LONGLONG size, LONGLONG start);
    HRESULT ApplyIndexOffset(LONGLONG amount);
    void FillLateSecondCamera();
    void EqualiseCameraEnds();

    // Box scans, by the KVZ box scanner over this object's working values and index
    CKvzBoxScanner Scanner() { return CKvzBoxScanner(m_work, m_llLastBoxEnd, m_indexSink); }
    LONG ScanBoxes(const BYTE* buffer, LONG length, LONGLONG fileOffset) {
        return Scanner().ScanBoxes(buffer, length, fileOffset);
    }
    LONG ScanBoxesForIndex(const BYTE* buffer, LONG length, LONGLONG fileOffset, LONGLONG extraOffset) {
        return Scanner().ScanBoxesForIndex(buffer, length, fileOffset, extraOffset);
    }
    LONG ScanBoxesForStopTimes(const BYTE* buffer, LONG length, LONGLONG fileOffset, int* pCount) {
        return Scanner().ScanBoxesForStopTimes(buffer, length, fileOffset, pCount);
    }

    // Generation
    HRESULT PerformKVZIndexGeneration(const std::string& mediaFile);
    void IndexGenerationThread(std::string mediaFile);
    void JoinGenerationThread();
    void JoinGenerationThreadLocked();  // m_generationLock held by the caller

    // Frame lists
    HRESULT KvzFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                         SAFEARRAY** ppFrames, bool previous);
    HRESULT InterviewRoomKvzFrameList(const char* method, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                                      SAFEARRAY** ppFrames, bool previous);
    HRESULT MkvFrameList(const char* method, BSTR bstrMediaFile, LONG lVideoIdx, LONGLONG llMediaTimeCTS,
                         SAFEARRAY** ppFrames, bool next);
    HRESULT InterviewRoomMkvFrameList(const char* method, LONGLONG llMediaTimeCTS, SAFEARRAY** ppFrames, bool next);
    static HRESULT MakeFrameInfoArray(const std::vector<FRAME_INFO>& frames, SAFEARRAY** ppsa, const char* method);

    // RurOv AVI index
    HRESULT LoadRurOvIndex(const std::string& path, LONGLONG llMoviOffset, LONGLONG llIndexOffset,
                           LONGLONG llIndexSize);

    LONGLONG m_llContentLength = 0;
    STREAM_INFO m_StreamInfo[4]{};
    IndexDeque m_IndexEntries[4];
    IndexDeque m_TracePoints;
    // Guards the entries, trace points and the stream records that the queries
    // read: a generation thread may still be completing them.
    mutable std::mutex m_csIndex;
    std::atomic<bool> m_abort{false};
    std::thread m_generationThread;
    // One generation at a time: held while a synchronous generation runs and
    // while the generation thread is joined or started.
    std::mutex m_generationLock;

    StreamWorkingValues m_work[4];
    LONGLONG m_llLastBoxEnd = 0;
    // The scans' way into the index store.
    class IndexSink final : public IIndexSink {
    public:
        explicit IndexSink(CKVZIndexer& owner) : m_owner(owner) {}
        void AddIndexEntry(int stream, const INDEX_ENTRY& entry) override { m_owner.AddIndexEntry(stream, entry); }
        void AddTracePoint(const INDEX_ENTRY& entry) override { m_owner.AddTracePoint(entry); }

    private:
        CKVZIndexer& m_owner;
    };
    IndexSink m_indexSink{*this};
    IDX_VIDEO_MODE m_idxVideoMode = IDX_UNDEF_VIDEO_MODE;

    // RurOv parameters and the AVI chunk list
    double m_dVideoFrameRate = 30.0;
    LONG m_lVideoStart = 0;
    LONG m_lAudioScale = 1;
    LONG m_lAudioRate = 8000;
    LONG m_lAudioLength = 0;
    LONG m_lAudioStart = 0;
    LONGLONG m_llLastVideoChunkEnd = 0;  // offset + size of the last video chunk
    LONGLONG m_llLastAudioChunkEnd = 0;
    std::vector<AVI_CHUNK_INFO> m_AviChunks;

    // Matroska (ZRT3) state
    struct UpdatedTrackValues {
        double dFinalFrameTimestamp = 0, dFinalFrameMinus1Timestamp = 0, dFinalIFrameTimestamp = 0;
        LONGLONG llFinalFrameOffset = 0, llFinalFrameMinus1Offset = 0, llFinalIFrameOffset = 0;
    };
    HRESULT LoadZRT3Index(const std::string& indexFile);
    HRESULT PerformZRT3IndexGeneration(const std::string& mediaFile);
    std::string m_mkvStartupFilename;
    double m_dMkvSegmentDuration = 0;
    std::unique_ptr<MkvParser> m_mkvParser;
    MkvFileInfo m_MkvFileInfo;
    UpdatedTrackValues m_mkvUpdated[4];

    // MP4 state: the source filter's records of the recording
    HRESULT LoadMP4Index();
    HRESULT CheckMp4FrameQuery(SAFEARRAY** ppsa, const char* method, const Mp4Track** ppVideo);
    IKVZSourceFilter* m_pSourceFilter = nullptr;
    IGlobalInterfaceTable* m_pGit = nullptr;
    std::string m_mp4StartupFilename;
    double m_dMp4SegmentDuration = 0;
    Mp4FileInfo m_Mp4FileInfo;
    Mp4IndexData m_Mp4IndexPoints;
    UpdatedTrackValues m_mp4Updated[4];

    // Interview-room sets
    struct InterviewRoomFileInfo {
        std::string mediaPath;
        ULONGLONG size = 0;
        ULONGLONG baseOffset = 0;  // of the file's first byte in the joined content
        LONGLONG startTime = -1;   // 100 ns, relative to the set's first file
        LONGLONG firstEntry[4] = {-1, 0, 0, 0};
        LONGLONG entryCount[4] = {0, 0, 0, 0};
        LONGLONG lastEntry[4] = {-1, 0, 0, 0};
        bool indexValid = false;
        MkvFileInfo mkvInfo;  // Matroska sets: the source filter's record of the file
        double timeShift = 0.0;  // Matroska sets: seconds from the file's own clock to the set's
    };
    HRESULT LoadInterviewRoomZRT3Index();
    void FillInterviewRoomZrt3StreamInfo(const InterviewRoomFileInfo& firstFile, const InterviewRoomFileInfo& lastFile);
    HRESULT LoadInterviewRoomKVZIndex();
    HRESULT ValidateKVZIndexEntry(const std::string& path, ULONGLONG size, ULONG time, LONGLONG offset, ULONG type,
                                  int* pValid);
    HRESULT ParseStartTimesFromFile(const std::string& path, LONGLONG size, LONGLONG* pStart);
    HRESULT ScanInterviewRoomMedia(const InterviewRoomFileInfo& info, HRESULT* pResult, bool* pStopped);
    std::vector<MultiFileEntry> m_interviewRoomFiles;  // index file name and its size, in set order
    std::vector<LONGLONG> m_interviewRoomStartTimes;
    std::map<std::string, std::shared_ptr<InterviewRoomFileInfo>> m_mapInterviewRoomFilesInfo;

    bool m_bInterviewRoomMode = false;
    CConnectionPoint m_events;
};
