/*
 * Holds what filters have in common: state, reference clock, name and membership of a graph. A
 * derived class supplies the pins through GetPinCount and GetPin, and each state change walks the
 * connected ones under m_pLock. Run records the start time from which StreamTime later counts.
 * Events go to the graph's sink under a separate lock, m_sinkLock, so reporting one does not need
 * m_pLock.
 */
#include "dshow/BaseFilter.h"

#include <algorithm>
#include <cwchar>

#include "com/TaskMem.h"
#include "dshow/BasePin.h"
#include "dshow/Enumerators.h"
#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock), m_pName(pName != nullptr ? pName : L"") {
    (void)phr;  // construction cannot fail; the caller's code is left as it was
}

CBaseFilter::~CBaseFilter() {
    if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The filter ends up stopped whatever the pins answer; the first failure is only reported to the
// caller.
HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        // Every connected pin is made inactive even when one of them fails.
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of Stopped. Coming from Running they are active
    // already, and just the state changes.
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored before the pins run, so that a pin asking for the stream time from its Run already
    // gets the new start. A call while already running updates only this value.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // A stopped filter passes through Pause, so its pins are active before they are told to
        // run. Pause takes m_pLock again on this thread, which relies on the lock being
        // re-entrant.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Run(tStart);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Answers at once, without using the timeout: in this class a state change is finished when the
// call that makes it returns.
HRESULT CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    (void)dwMSecs;
    if (State == nullptr) return E_POINTER;
    *State = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released; if both are the same object, the
    // release could otherwise destroy it.
    if (pClock != nullptr) pClock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // The caller owns this reference. Without a clock the call still succeeds and hands out null.
    if (m_pClock != nullptr) m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    return CEnumPins::Create(this, ppEnum);
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        // A pin's id is its name, compared exactly, and the first match wins. The caller has to
        // release the pin it receives.
        if (pin != nullptr && std::wcscmp(pin->Name(), Id) == 0) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    // Leaves room for the terminator: a name of MAX_FILTER_NAME characters or more is cut to
    // MAX_FILTER_NAME - 1.
    const std::size_t n = std::min<std::size_t>(m_pName.size(), MAX_FILTER_NAME - 1);
    std::wmemcpy(pInfo->achName, m_pName.c_str(), n);
    pInfo->achName[n] = L'\0';
    pInfo->pGraph = m_pGraph;
    // The graph is handed out with a reference, which the caller must release when it is not null.
    if (m_pGraph != nullptr) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // Kept without a reference, since a graph holds its filters and counting it here would keep
    // both alive in a circle. A null pGraph means the filter is leaving.
    m_pGraph = pGraph;
    IMediaEventSink* sink = nullptr;
    if (pGraph != nullptr) {
        // The graph outlives its filters' membership, so the sink is not counted.
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) sink->Release();
    }
    {
        // Waits for a NotifyEvent in progress, so once this call has returned no event goes to the
        // previous sink.
        std::lock_guard<std::mutex> sinkLock(m_sinkLock);
        m_pSink = sink;
    }
    m_pName = pName != nullptr ? pName : L"";
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    (void)pVendorInfo;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    // A filter without setup data has nothing to register, which counts as success with S_FALSE.
    if (setup == nullptr) return S_FALSE;
    return RegisterFilterSetup(setup);
}

HRESULT CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (setup == nullptr) return S_FALSE;
    return UnregisterFilterSetup(*setup->clsID);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    const HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // For example, a clock at 50,000,000 and a start of 20,000,000 give 30,000,000, which is 3
    // seconds in 100-ns units. The result is negative while the start time still lies ahead.
    rtStream = now - m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // The graph counts end of stream per renderer, so it needs to know which.
    if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    // Held through the call: the graph's sink only queues the event and takes
    // none of the locks held while a filter joins or leaves.
    std::lock_guard<std::mutex> sinkLock(m_sinkLock);
    // A filter outside a graph, or in one that offers no event sink, gets E_NOTIMPL and the event
    // is dropped.
    if (m_pSink == nullptr) return E_NOTIMPL;
    return m_pSink->Notify(EventCode, EventParam1, EventParam2);
}

BOOL CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped ? TRUE : FALSE;
}

BOOL CBaseFilter::IsStopped() { return m_State == State_Stopped ? TRUE : FALSE; }

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    (void)pmt;
    if (m_pGraph == nullptr) return VFW_E_NOT_IN_GRAPH;
    return m_pGraph->Reconnect(pPin);
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// Atomic, so that changes made on two threads at once are both counted. A holder of an older
// GetPinVersion value can tell from the difference that the pins have changed.
void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }
