#include "KVZIndexer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "IKVZSourceFilter.h"
#include "IndexerUtil.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Bstr.h"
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
    : CUnknown(L"KVZIndexer", pUnkOuter), m_events(this, DIID__IKVZIndexerEvents) {}

CKVZIndexer::~CKVZIndexer() {
    // The generation thread works on this object: stop it and wait before anything goes.
    m_abort = true;
    JoinGenerationThread();
    ClearIndex(true);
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

// ---- small methods ----

thread_local const CKVZIndexer* CKVZIndexer::s_building = nullptr;

HRESULT CKVZIndexer::ResetIndexer(VARIANT_BOOL bClearStreamInfo) {
    // A build still running on the generation thread belongs to the index
    // being reset: left to run, it would append the old recording's entries
    // to the next index and announce it as that one's. It is stopped and
    // waited for first; the abort is then re-armed below. Called by a
    // listener inside the build's own event, the build has done its work and
    // cannot be waited for from its own thread: waiting for the generation
    // lock there would never end (held by this thread in a synchronous
    // build, or by a caller waiting for this build to end).
    m_abort = true;
    if (!InsideOwnBuild()) JoinGenerationThread();
    ClearIndex(true);
    {
        // The recording the frame lists kept open may be another one next.
        std::lock_guard lock(m_store.lock);
        m_mkvFrameTimes.Close();
        m_kvzFrameLists.Close();
    }
    m_abort = false;
    m_store.ResetWork(bClearStreamInfo == VARIANT_TRUE);
    return S_OK;
}

HRESULT CKVZIndexer::Abort() {
    m_abort = true;
    FILE_LOG(LOG_INFO) << "CKVZIndexer::Abort() - Abort event set";
    return S_OK;
}

HRESULT CKVZIndexer::GetStreamInfo(STREAM_INFO* pStreamInfo) {
    if (!pStreamInfo) return E_POINTER;
    std::lock_guard lock(m_store.lock);
    for (int i = 0; i < 4; ++i) {
        if (m_store.streams[i].streamType == static_cast<STREAM_TYPE>(i))
            pStreamInfo[i] = m_store.streams[i];
        else
            pStreamInfo[i].streamType = m_store.streams[i].streamType;
    }
    return S_OK;
}

HRESULT CKVZIndexer::InitializeLogging(BSTR bstrLogFilename) {
    if (!bstrLogFilename) return E_INVALIDARG;
    return InitializeLogFile(bstrLogFilename);
}

HRESULT CKVZIndexer::StoreUpdatedTrackValues(UpdatedTrackValues (&updated)[4], STREAM_TYPE streamType,
                                             const UpdatedTrackValues& values) {
    if (streamType != VIDEO_STREAM1 && streamType != AUDIO_STREAM1) return E_INVALIDARG;
    updated[streamType] = values;
    return S_OK;
}

bool CKVZIndexer::IsTrackValuesQuery(STREAM_TYPE streamType, std::initializer_list<const void*> outputs) {
    if (streamType != VIDEO_STREAM1 && streamType != AUDIO_STREAM1) return false;
    return std::all_of(outputs.begin(), outputs.end(), [](const void* p) { return p != nullptr; });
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

HRESULT CKVZIndexer::Fire_OnIndexFailed(HRESULT hr) {
    VARIANT args[1] = {bpcom::VariantFromI4(hr)};
    return m_events.FireInvoke(DISPID_KVZINDEXEREVENTS_ONINDEXFAILED, args, 1);
}
