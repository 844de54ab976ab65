#include "KVZIndexer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "IKVZSourceFilter.h"
#include "IndexerUtil.h"
#include "com/GlobalInterfaceTable.h"
#include "com/RecordInfo.h"
#include "log/FILELog.h"
#include "log/LogFile.h"

CUnknown* CKVZIndexer::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    auto* object = new (std::nothrow) CKVZIndexer(pUnkOuter);
    if (!object) *phr = E_OUTOFMEMORY;
    return object;
}

void CKVZIndexer::RegisterRecordTypes() {
    bpcom::RegisterRecordType(GUID_STREAM_INFO, L"STREAM_INFO", sizeof(STREAM_INFO));
    bpcom::RegisterRecordType(GUID_FRAME_INFO, L"FRAME_INFO", sizeof(FRAME_INFO));
    bpcom::RegisterRecordType(GUID_AVI_CHUNK_INFO, L"AVI_CHUNK_INFO", sizeof(AVI_CHUNK_INFO));
}

CKVZIndexer::CKVZIndexer(LPUNKNOWN pUnkOuter)
    : CUnknown(L"KVZIndexer", pUnkOuter), m_events(this, DIID__IKVZIndexerEvents) {
    for (auto& info : m_StreamInfo) info.streamType = UNDEF_STREAM;
}

CKVZIndexer::~CKVZIndexer() {
    // The generation thread works on this object: stop it and wait before anything goes.
    m_abort = true;
    JoinGenerationThread();
    ClearIndex(true);
    if (m_pSourceFilter) m_pSourceFilter->Release();
    if (m_pGit) m_pGit->Release();
}

HRESULT CKVZIndexer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IKVZIndexer || riid == IID_IDispatch) return GetInterface(static_cast<IKVZIndexer*>(this), ppv);
    if (riid == IID_IConnectionPointContainer) return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKVZIndexer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT CKVZIndexer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    CConnectionPoint* points[] = {&m_events};
    return bpcom::FindConnectionPointIn(points, 1, riid, ppCP);
}

// ---- index store ----

HRESULT CKVZIndexer::AddIndexEntry(int stream, const INDEX_ENTRY& entry) {
    if (stream < 0 || stream > 3) return E_INVALIDARG;
    auto copy = std::make_shared<INDEX_ENTRY>(entry);
    std::lock_guard lock(m_csIndex);
    m_IndexEntries[stream].push_back(std::move(copy));
    return S_OK;
}

HRESULT CKVZIndexer::AddTracePoint(const INDEX_ENTRY& entry) {
    auto copy = std::make_shared<INDEX_ENTRY>(entry);
    std::lock_guard lock(m_csIndex);
    m_TracePoints.push_back(std::move(copy));
    return S_OK;
}

void CKVZIndexer::ClearIndex(bool bTracePoints) {
    std::lock_guard lock(m_csIndex);
    for (auto& deque : m_IndexEntries) deque.clear();
    if (bTracePoints) m_TracePoints.clear();
}

// ---- small methods ----

HRESULT CKVZIndexer::ResetIndexer(VARIANT_BOOL bClearStreamInfo) {
    ClearIndex(true);
    m_abort = false;
    for (auto& w : m_work) {
        w.lastSampleOffset = w.firstSampleOffset = w.firstKeyOffset = w.prevSampleCTS = 0;
        w.lastKeyCTS = w.lastFlags = 0;
        w.initialDelta = w.lastKeyOffset = w.lastDelta = 0;
        w.firstSampleCTS = -1;
    }
    if (bClearStreamInfo == VARIANT_TRUE) {
        for (auto& w : m_work) {
            w.configDataSize = 0;
            w.configData.fill(0);
        }
        std::lock_guard lock(m_csIndex);
        std::memset(m_StreamInfo, 0, sizeof(m_StreamInfo));
        m_mkvParser.reset();
    }
    return S_OK;
}

HRESULT CKVZIndexer::Abort() {
    m_abort = true;
    FILE_LOG(LOG_INFO) << "CKVZIndexer::Abort() - Abort event set";
    return S_OK;
}

HRESULT CKVZIndexer::GetStreamInfo(STREAM_INFO* pStreamInfo) {
    if (!pStreamInfo) return E_POINTER;
    std::lock_guard lock(m_csIndex);
    for (int i = 0; i < 4; ++i) {
        if (m_StreamInfo[i].streamType == static_cast<STREAM_TYPE>(i))
            pStreamInfo[i] = m_StreamInfo[i];
        else
            pStreamInfo[i].streamType = m_StreamInfo[i].streamType;
    }
    return S_OK;
}

HRESULT CKVZIndexer::InitializeLogging(BSTR bstrLogFilename) {
    if (!bstrLogFilename) return E_INVALIDARG;
    return InitializeLogFile(bstrLogFilename);
}

// ---- stream records ----

HRESULT CKVZIndexer::UpdateStreamInfo(VARIANT_BOOL bStart, VARIANT_BOOL bStop) {
    HRESULT hr = S_OK;
    // A generation thread completes the records while the splitter may
    // already query them; this is memory work only, no file is touched.
    std::lock_guard lock(m_csIndex);
    // AVI and Matroska recordings are indexed with no second camera or microphone.
    const Container container = ContainerOf(m_idxVideoMode);
    const bool oneOfEach = container == Container::RurOv || container == Container::Matroska;
    for (int i = 0; i < 4; ++i) {
        STREAM_INFO& info = m_StreamInfo[i];
        const StreamWorkingValues& w = m_work[i];
        if (oneOfEach && (i == 1 || i == 3)) {
            info.streamType = UNDEF_STREAM;
            continue;
        }
        if (bStart == VARIANT_TRUE) {
            const IndexDeque& entries = m_IndexEntries[i];
            if (entries.empty()) {
                hr = S_FALSE;
                continue;
            }
            info.streamType = static_cast<STREAM_TYPE>(i);
            info.ulFirstCTS = static_cast<ULONG>(w.firstSampleCTS);
            size_t j = 0;
            if (i == 0) {
                info.ulStartCTS = entries.front()->ulTimeCTS;
            } else if (!m_IndexEntries[0].empty()) {
                // Video 1 sets the origin; without it the stream keeps its own first entry.
                ULONG videoStart = m_IndexEntries[0].front()->ulTimeCTS;
                for (size_t k = 0; k < entries.size(); ++k) {
                    if (entries[k]->ulTimeCTS >= videoStart) {
                        j = k;
                        info.ulStartCTS = entries[k]->ulTimeCTS;
                        break;
                    }
                }
            } else {
                info.ulStartCTS = entries.front()->ulTimeCTS;
            }
            info.llStartCTS = info.ulStartCTS;
            info.llFirstCTS = w.firstSampleCTS;
            info.llStartOffset = static_cast<LONGLONG>(entries[j]->ullOffset);
            info.llFirstOffset = w.firstSampleOffset;
            // The configuration must fit the record's field.
            int configSize = std::min<int>(std::max(w.configDataSize, 0), sizeof(info.pConfigData));
            info.nConfigDataSize = configSize;
            info.nMaxPacketSize = w.maxPayload;
            info.rtInitialFrameDuration = TicksToRt(w.initialDelta);
            std::memcpy(info.pConfigData, w.configData.data(), static_cast<size_t>(configSize));
            std::memcpy(info.pPPSBuffer, w.firstPayload.data(), w.firstPayload.size());
        }
        if (bStop == VARIANT_TRUE && info.streamType == static_cast<STREAM_TYPE>(i)) {
            info.ulLastCTS = static_cast<ULONG>(w.prevSampleCTS);
            ULONG d = static_cast<ULONG>(w.lastDelta);
            info.ulLastMinus1CTS = info.ulLastCTS - d;
            info.ulLastMinus2CTS = info.ulLastCTS - 2 * d;
            info.ulLastIFrameCTS = w.lastKeyCTS;
            info.ulLastFlag = w.lastFlags;
            info.llLastCTS = info.ulLastCTS;
            info.llLastMinus1CTS = info.ulLastMinus1CTS;
            info.llLastMinus2CTS = info.ulLastMinus2CTS;
            info.llLastIFrameCTS = info.ulLastIFrameCTS;
            info.llLastIFrameOffset = w.lastKeyOffset;
            info.llLastOffset = w.lastSampleOffset;
            info.rtFinalFrameDuration = TicksToRtRounded(w.lastDelta);
            for (LONGLONG* v : {&info.llLastCTS, &info.llLastIFrameCTS, &info.llLastMinus1CTS, &info.llLastMinus2CTS})
                if (*v < info.llStartCTS) *v += kWrapAmount;
            info.rtDuration = TicksToRtRounded(w.lastDelta - info.llStartCTS + info.llLastCTS);
        }
    }
    return hr;
}

LONGLONG CKVZIndexer::GetIndexedDuration() {
    std::lock_guard lock(m_csIndex);
    STREAM_INFO& info = m_StreamInfo[0];
    if (info.rtDuration != 0) return info.rtDuration;
    // The final step in ticks: the last step the records hold, or the final frame
    // duration brought back from 100 ns to ticks so that both terms share a unit.
    LONGLONG finalStep = info.llLastCTS - info.llLastMinus1CTS;
    if (info.rtFinalFrameDuration > 0)
        finalStep = static_cast<LONGLONG>(static_cast<double>(info.rtFinalFrameDuration) / 1000.0 * 9.0);
    info.rtDuration = TicksToRt(info.llLastCTS - info.llStartCTS + finalStep);
    return info.rtDuration;
}

// ---- events ----

HRESULT CKVZIndexer::Fire_OnIndexCreated(LONGLONG llDuration) {
    VARIANT args[1] = {bpcom::VariantFromI8(llDuration)};
    return m_events.FireInvoke(DISPID_KVZINDEXEREVENTS_ONINDEXCREATED, args, 1);
}

HRESULT CKVZIndexer::Fire_OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult) {
    VARIANT args[2] = {bpcom::VariantFromI8(llDuration), bpcom::VariantFromBool(bResult == VARIANT_TRUE)};
    return m_events.FireInvoke(DISPID_KVZINDEXEREVENTS_ONINDEXLOADED, args, 2);
}
