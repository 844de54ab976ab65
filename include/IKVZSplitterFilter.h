// The splitter filter's class and its own interface IKVZSplitterFilter, through
// which the player configures the splitter and asks it for stream, frame and
// index information. Only the player calls it; the method order is shared
// with the player and must not change.
#pragma once

#include "IKVZIndexer.h"
#include "VideoMode.h"
#include "com/SafeArray.h"
#include "com/Unknown.h"
#include "records/MkvFileInfo.h"
#include "records/Mp4FileInfo.h"

BP_DEFINE_GUID(CLSID_KVZSplitterFilter, 0x92993AA5, 0xE3E6, 0x4033, 0x96, 0xAE, 0xD0, 0xA2, 0x9F, 0x2A, 0x74, 0x29);
BP_DEFINE_GUID(IID_IKVZSplitterFilter, 0x7D8FADDD, 0xB44F, 0x437A, 0xBF, 0xB3, 0xA6, 0xCD, 0x46, 0xF5, 0x7A, 0xC4);

// Callers reach each method by its slot in the virtual table, after IUnknown's three, so
// inserting, removing or reordering one shifts every later slot. There is no IDispatch here, hence
// no DISPIDs to call by.
struct IKVZSplitterFilter : public IUnknown {
    // Takes the graph's interfaces and hands the stream time ranges to the transform filter.
    virtual HRESULT Init() = 0;
    // Stops waiting work (ring buffer, indexer); always S_OK.
    virtual HRESULT Abort() = 0;
    virtual HRESULT GetIndexFilename(BSTR* pbstrFilename) = 0;
    virtual HRESULT SetIndexFilename(const wchar_t* pszPath) = 0;
    // The flag runs opposite to bSync of IKVZIndexer::GenerateIndex and has another type: BOOL
    // TRUE is 1, VARIANT_TRUE is -1. Convert it, never pass it straight on.
    virtual HRESULT StartIndexing(BOOL bAsynchronous) = 0;
    virtual HRESULT GetCurrentStream(int* pnStream) = 0;
    // REFERENCE_TIME counts 100 ns units, while the indexer's CTS values are 90 kHz ticks: one
    // second is 10,000,000 here and 90,000 there, so ticks * 1000 / 9 gives units (3003 ticks are
    // about 333,667).
    virtual HRESULT GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtTime) = 0;
    virtual HRESULT GetTracePoints(SAFEARRAY** ppTracePoints) = 0;  // VT_I8
    virtual HRESULT GetCurrentStreamFirstFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT GetCurrentStreamLastFrameTimes(REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT GetAvailableDuration(REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT SetCurrentStream(int nStream, REFERENCE_TIME rt) = 0;
    virtual HRESULT SetAudioEnabled(BOOL bEnabled) = 0;
    virtual HRESULT GetAudioEnabled(BOOL* pbEnabled) = 0;
    virtual HRESULT SetPlayLocal(BOOL bPlayLocal) = 0;
    virtual HRESULT GetPlayLocal(BOOL* pbPlayLocal) = 0;
    virtual HRESULT GetIndexComplete(BOOL* pbComplete) = 0;
    virtual HRESULT GetSmbSource(BOOL* pbSmb) = 0;
    virtual HRESULT GetStreamFrameDuration(int nStream, REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT GetStreamInterlacing(int nStream, int* pnInterlaced) = 0;
    // STREAM_TYPE is the 0 to 3 index of the indexer's STREAM_INFO records.
    virtual HRESULT GetStreamValidation(STREAM_TYPE stream, BOOL* pbValid) = 0;
    virtual HRESULT GetStreamStartTime(STREAM_TYPE stream, REFERENCE_TIME* prtStart) = 0;
    virtual HRESULT SetDualStreamDelivery(int nDelivery) = 0;
    virtual HRESULT GetFrameDurationAtTime(int nStream, REFERENCE_TIME rt, REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT GetNextFrameStartTime(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtStart) = 0;
    // Time and duration pair up as in the indexer's FRAME_INFO, but in 100 ns units instead of 90
    // kHz ticks.
    virtual HRESULT GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                                     REFERENCE_TIME* prtDuration) = 0;
    virtual HRESULT GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                                     REFERENCE_TIME* prtDuration) = 0;
    // IDX_VIDEO_MODE uses the same numbers, so a mode keeps its value when cast for the indexer.
    virtual HRESULT SetVideoMode(VIDEO_MODE mode) = 0;
    virtual HRESULT GetVideoMode(VIDEO_MODE* pMode) = 0;
    // A pointer obtained from IKVZSourceFilter::GetMkvFileInfo is valid only while that source
    // filter lives.
    virtual HRESULT SetMkvFileInfo(const MkvFileInfo* pInfo) = 0;
    virtual HRESULT InitializeLogging(const wchar_t* pszPath) = 0;
    virtual HRESULT GetStartCTS(int* pnStartCTS) = 0;
    virtual HRESULT SetLocalFile(BOOL bLocalFile) = 0;
    virtual HRESULT SetStreamDetected(int nStream, BOOL bDetected) = 0;
    virtual HRESULT GetStreamLastFrameTimes(int nStream, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtDuration) = 0;
    // With no out parameter, the answer is the HRESULT itself. Compare it with S_OK, since
    // SUCCEEDED also accepts S_FALSE.
    virtual HRESULT IsFileComplete() = 0;
    virtual HRESULT ResetFrameInfo() = 0;
    virtual HRESULT GetCurrentStreamLastIFrameTime(REFERENCE_TIME* prtTime) = 0;
    virtual HRESULT GetInterviewRoomFileStartTimes(SAFEARRAY** ppStartTimes) = 0;  // VT_I8
    // The cookie is a plain number, so passing it adds no reference to any interface.
    virtual HRESULT SetSourceFilterInterfaceCookie(DWORD dwCookie) = 0;
    virtual HRESULT ApplyPrevFrameInfo() = 0;
    virtual HRESULT ApplyNextFrameInfo() = 0;
    virtual HRESULT SetMp4FileInfo(const Mp4FileInfo* pInfo) = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile; holders let go with
    // Release.
    ~IKVZSplitterFilter() = default;
};
