// IKVZSplitterFilter: options, state reports, the camera switch and the
// hand-over to the indexer code.
#include <atomic>
#include <cstdio>

#include "ComReference.h"
#include "KVZSplitterFilter.h"
#include "FrameStepQueries.h"
#include "KVZEvents.h"
#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"
#include "SplitterIndexer.h"
#include "log/FILELog.h"
#include "log/LogFile.h"
#include "pins/SplitterInputPin.h"
#include "pins/VideoOutputPin.h"
#include "win32/Files.h"
#include "win32/Paths.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

HRESULT CKVZSplitterFilter::GetIndexFilename(BSTR* pbstrFilename) {
    if (pbstrFilename == nullptr) return E_POINTER;
    *pbstrFilename = nullptr;
    // The indexer's own name wins; the name stored by SetIndexFilename answers only while the
    // indexer's is empty.
    const std::wstring& name = m_pIndexer->IndexFilename().empty() ? m_indexFilename : m_pIndexer->IndexFilename();
    // Having no name yet is a success with a null string, so a caller must test the string as well
    // as the result.
    if (name.empty()) return S_OK;
    *pbstrFilename = SysAllocStringLen(name.c_str(), UINT(name.size()));
    // The caller owns the returned BSTR and frees it with SysFreeString. Since the name is known
    // to be non-empty here, a null pointer can only mean that the allocation failed.
    return *pbstrFilename != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKVZSplitterFilter::SetIndexFilename(const wchar_t* pszPath) {
    // The path must exist at the moment of the call, so the name of an index still to be written
    // is refused. A refused path leaves the earlier name in place.
    if (pszPath == nullptr || !PathFileExistsW(pszPath)) return E_INVALIDARG;
    m_indexFilename = pszPath;
    return S_OK;
}

HRESULT CKVZSplitterFilter::StartIndexing(BOOL bAsynchronous) { return m_pIndexer->StartIndexing(bAsynchronous); }

HRESULT CKVZSplitterFilter::SetSourceFilterInterfaceCookie(DWORD dwCookie) {
    return m_pIndexer->SetSourceFilterInterfaceCookie(dwCookie);
}

HRESULT CKVZSplitterFilter::GetCurrentStream(int* pnStream) {
    if (pnStream == nullptr) return E_POINTER;
    *pnStream = GetCurrentStreamIndex();
    return S_OK;
}

// A download that ended short holds all the bytes it ever will, yet not the
// whole recording: its time reaches only as far as its bytes.
LONGLONG CKVZSplitterFilter::SourceAnnouncedSizeIfShort() {
    IPin* connected = m_pInputPin ? m_pInputPin->GetConnected() : nullptr;
    PIN_INFO info{};
    // The way to the source runs from the input pin to the pin it is connected to, and from there
    // to the filter that owns that pin. Any broken link reads as 0, meaning no shortfall is known.
    if (connected == nullptr || FAILED(connected->QueryPinInfo(&info)) || info.pFilter == nullptr) return 0;
    // QueryPinInfo counts a reference on info.pFilter for its caller. The smart pointer takes
    // charge of it, so the returns below need no Release of their own.
    const bpcom::ComPtr<IBaseFilter> source = TakeReference(info.pFilter);
    bpcom::ComPtr<IKVZFailureReport> report;
    if (FAILED(report.QueryFrom(source.Get(), IID_IKVZFailureReport))) return 0;
    LONGLONG received = 0, announced = 0;
    // Only S_OK means the download ended short. S_FALSE is a success code too, and is what this
    // filter's own GetDownloadShortfall returns, so a SUCCEEDED test would not do here.
    const bool ended = report->GetDownloadShortfall(&received, &announced) == S_OK;
    return ended ? announced : 0;
}

HRESULT CKVZSplitterFilter::GetAvailableDuration(REFERENCE_TIME* prtDuration) {
    // Video 1 answers for the whole recording, whichever camera is displayed. Its pin gets the
    // announced size, or 0 when there is no shortfall to allow for.
    auto* video1 = static_cast<CVideoOutputPin*>(GetOutputPin(VIDEO_STREAM1));
    if (video1 == nullptr) return E_FAIL;
    return video1->GetAvailableDuration(prtDuration, SourceAnnouncedSizeIfShort());
}

HRESULT CKVZSplitterFilter::SetCurrentStream(int nStream, REFERENCE_TIME rt) {
    // Held to the end of the method, so that the switch, the seek and a possible switch back form
    // one step and a second caller cannot change the stream between them.
    std::lock_guard<std::mutex> switchLock(m_csStreamSwitch);
    if (!m_pIMediaSeeking || !m_pIMediaControl) return E_NOINTERFACE;
    if (GetOutputPin(VIDEO_STREAM1) == nullptr) return E_UNEXPECTED;
    if (nStream < 0 || nStream > 1) return E_INVALIDARG;
    const SPLITTER_STREAM record = StreamRecord(nStream);
    // The time must lie within the target camera's own span, both ends included. A camera recorded
    // from 10 s to 50 s refuses a switch at 5 s, even if the other camera has pictures there.
    if (rt < record.rtStreamStart || rt > record.rtStreamStop) return E_INVALIDARG;
    if (record.llLastCTS == record.llLastIFrameCTS) {
        // When the last picture is itself a key frame, no later picture exists to show, so a later
        // time is drawn back to it. The formula turns 90 kHz ticks into 100 ns units and rounds to
        // the nearest: 900000 ticks / 9 * 1000 gives 100000000, which is 10 s.
        const REFERENCE_TIME lastKey = REFERENCE_TIME(double(record.llLastIFrameCTS) / 9.0 * 1000.0 + 0.5);
        if (rt > lastKey) rt = lastKey;
    }
    // The old stream and the segment's stop are read before anything changes, because the way back
    // after a failed seek needs both.
    const int old = GetCurrentStreamIndex();
    REFERENCE_TIME segmentStop = 0;
    GetSegment(nullptr, &segmentStop, nullptr);
    HRESULT hr = SwitchActiveStream(nStream, rt, segmentStop);
    if (FAILED(hr)) return hr;
    LONGLONG current = rt, stop = segmentStop;
    // Only the current position moves. AM_SEEKING_NoPositioning leaves the graph's stop position
    // as it is, whatever value is passed for it.
    hr = m_pIMediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    if (SUCCEEDED(hr)) return hr;
    // The graph did not move: the previous camera goes back on screen, and the
    // caller still learns the switch was refused (a successful restore must
    // not read as a successful switch).
    const HRESULT restored = SwitchActiveStream(old, rt, segmentStop);
    // If even the switch back fails, its error is returned in place of the seek's, as the old
    // camera is then not restored either.
    return FAILED(restored) ? restored : hr;
}

HRESULT CKVZSplitterFilter::SetAudioEnabled(BOOL bEnabled) {
    m_bAudioEnabled = bEnabled;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetAudioEnabled(BOOL* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bAudioEnabled;
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetPlayLocal(BOOL bPlayLocal) {
    m_bPlayLocal = bPlayLocal;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetPlayLocal(BOOL* pbPlayLocal) {
    if (pbPlayLocal == nullptr) return E_POINTER;
    *pbPlayLocal = m_bPlayLocal;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetIndexComplete(BOOL* pbComplete) {
    if (pbComplete == nullptr) return E_POINTER;
    *pbComplete = IsIndexComplete();
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetSmbSource(BOOL* pbSmb) {
    if (pbSmb == nullptr) return E_POINTER;
    *pbSmb = m_pIndexer->IsSmbSource();
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetDualStreamDelivery(int nDelivery) {
    // The request is only noted as pending, and its value is not checked here. S_OK therefore does
    // not say that the new delivery is in force.
    m_dualStream.Update([nDelivery](DualStreamDelivery& delivery) { delivery.pending = nDelivery; });
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetVideoMode(VIDEO_MODE mode) {
    m_nVideoMode.store(mode);
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetVideoMode(VIDEO_MODE* pMode) {
    if (pMode == nullptr) return E_POINTER;
    *pMode = GetCurrentVideoMode();
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetMkvFileInfo(const MkvFileInfo* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    m_files.SetMkv(*pInfo);
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetMp4FileInfo(const Mp4FileInfo* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    m_files.SetMp4(*pInfo);
    return S_OK;
}

HRESULT CKVZSplitterFilter::InitializeLogging(const wchar_t* pszPath) {
    if (pszPath == nullptr) return E_INVALIDARG;
    if (FAILED(InitializeLogFile(pszPath))) return E_FAIL;
    // The name is kept only once the log file has been set up, so after a failure m_logFilename
    // still holds its earlier value.
    m_logFilename = pszPath;
    return S_OK;
}

// The caller gets the low 32 bits of Video 1's start, read as a signed number: 3000000000 arrives
// as -1294967296. Converting it back to an unsigned 32-bit value restores those bits.
HRESULT CKVZSplitterFilter::GetStartCTS(int* pnStartCTS) {
    if (pnStartCTS == nullptr) return E_POINTER;
    *pnStartCTS = int(std::uint32_t(StreamRecord(VIDEO_STREAM1).llStartCTS));
    return S_OK;
}

HRESULT CKVZSplitterFilter::SetLocalFile(BOOL bLocalFile) { return InitFileBaseDirectoryPath(bLocalFile != FALSE); }

void CKVZSplitterFilter::ReportOtherStreamOnce(int other, REFERENCE_TIME rtOtherStart, bool displayedVideo2) {
    if (other < 0 || other > 1) return;
    // Testing and setting the mark happen under one lock, so two threads cannot both report the
    // same camera. The lock is also held during the wait for the state, and SetStreamDetected
    // waits that long.
    std::lock_guard<std::mutex> lock(m_csStreamMark);
    FILTER_STATE state = State_Stopped;
    HRESULT hr;
    do {
        // Each round waits up to a second. The intermediate code is a success code that means a
        // state change is still under way, so the state is used only after it has settled.
        hr = GetState(1000, &state);
    } while (hr == VFW_S_STATE_INTERMEDIATE);
    if (FAILED(hr)) return;
    // With displayedVideo2 set, the report goes out in a paused or stopped graph too. A call that
    // does not report leaves the mark clear, so a later one still can.
    if ((state == State_Running || displayedVideo2) && !m_bStreamDetected[other]) {
        // The player reads the time through the event's pointer on its own
        // thread, later: each camera's report points to a time of its own,
        // or a report of the other camera made meanwhile would answer for
        // this one.
        std::atomic_ref<LONGLONG>(m_rtDetectedStreamStart[other]).store(rtOtherStart);
        NotifyEvent(EC_STREAM_DETECTED, other, reinterpret_cast<LONG_PTR>(&m_rtDetectedStreamStart[other]));
        m_bStreamDetected[other] = TRUE;
    }
}

void CKVZSplitterFilter::ReportStreamNotThere(int stream) {
    // The event code is the same as for a found stream; what differs is the time the pointer leads
    // to. No mark is read or set, so each call sends an event.
    NotifyEvent(EC_STREAM_DETECTED, stream, reinterpret_cast<LONG_PTR>(&m_rtStreamDetectionTime));
}

HRESULT CKVZSplitterFilter::SetStreamDetected(int nStream, BOOL bDetected) {
    if (nStream < 0 || nStream > 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_csStreamMark);
    // Clearing the mark lets ReportOtherStreamOnce report this camera again; setting it keeps that
    // method silent.
    m_bStreamDetected[nStream] = bDetected;
    return S_OK;
}

HRESULT CKVZSplitterFilter::GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtTime) {
    // This and the frame-step calls that follow, down to ApplyNextFrameInfo, pass their arguments
    // on unchecked, pointers included, and return the helper's result as it is.
    return m_pFrameSteps->GetNextTracePointTime(rtMediaTime, prtTime);
}
HRESULT CKVZSplitterFilter::GetTracePoints(SAFEARRAY** ppTracePoints) {
    return m_pFrameSteps->GetTracePoints(ppTracePoints);
}
HRESULT CKVZSplitterFilter::GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                                             REFERENCE_TIME* prtDuration) {
    return m_pFrameSteps->GetPrevFrameInfo(lVideoIdx, rtMediaTime, prtFrameTime, prtDuration);
}
HRESULT CKVZSplitterFilter::GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prtFrameTime,
                                             REFERENCE_TIME* prtDuration) {
    return m_pFrameSteps->GetNextFrameInfo(lVideoIdx, rtMediaTime, prtFrameTime, prtDuration);
}
HRESULT CKVZSplitterFilter::GetInterviewRoomFileStartTimes(SAFEARRAY** ppStartTimes) {
    return m_pFrameSteps->GetInterviewRoomFileStartTimes(ppStartTimes);
}
HRESULT CKVZSplitterFilter::ApplyPrevFrameInfo() { return m_pFrameSteps->ApplyPrevFrameInfo(); }
HRESULT CKVZSplitterFilter::ApplyNextFrameInfo() { return m_pFrameSteps->ApplyNextFrameInfo(); }

// Side files of a local recording go beside the program; those of a
// network or shared-folder recording into the user's cache folder.
HRESULT CKVZSplitterFilter::InitFileBaseDirectoryPath(bool localFile) {
    std::wstring folder;
    // Both conditions are needed: a streaming source uses the cache folder even when the caller
    // says the file is local.
    if (localFile && !m_pIndexer->IsStreaming()) {
        folder = GetProgramDataFolder();
        if (folder.empty()) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitFileBaseDirectoryPath() - GetModuleFileName() FAILED";
            return E_FAIL;
        }
    } else {
        folder = GetRecordingCacheFolder();
        if (folder.empty()) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::InitFileBaseDirectoryPath() - SHGetFolderPath() FAILED";
            // A missing cache folder is logged but not reported as an error, unlike a missing
            // program folder above. m_fileBaseDirectory then keeps its earlier value.
            return S_OK;
        }
    }
    // The stored folder ends in a separator, so that a file name can be appended directly.
    folder += L'/';
    m_fileBaseDirectory = folder;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitFileBaseDirectoryPath() - m_bstrFileBaseDirectory: "
                       << WideToUtf8(folder);
    return S_OK;
}
