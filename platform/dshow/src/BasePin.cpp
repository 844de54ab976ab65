/*
 * Runs the connection protocol shared by input and output pins, and answers queries about the pin.
 * Connect picks candidate types through AgreeMediaType and TryMediaTypes, and AttemptConnection
 * tries each one against both pins; ReceiveConnection is the peer's half of that exchange. Derived
 * pins take part through CheckConnect, CheckMediaType, SetMediaType, CompleteConnect and
 * BreakConnect. m_Connected holds a counted reference to the peer and is null when there is no
 * connection. Lifetime is shared with the filter, whose reference count the pin uses.
 */
#include "dshow/BasePin.h"

#include <algorithm>
#include <cwchar>

#include "com/TaskMem.h"
#include "dshow/BaseFilter.h"
#include "dshow/Enumerators.h"
#include "dshow/VfwErrors.h"

// The filter pointer is stored without AddRef: references to the pin already count on the filter,
// so a counted one here would keep the filter alive forever.
CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(pName != nullptr ? pName : L""), m_dir(dir), m_pLock(pLock),
      m_pFilter(pFilter) {
    (void)phr;
}

CBasePin::~CBasePin() {
    if (m_Connected != nullptr) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin is part of its filter: holding a pin holds the filter.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() { return m_pFilter->IsStopped(); }

// A null pmt allows any type, a partial one restricts the search, and a complete one is the only
// type tried. The lock is held throughout, including the calls into the peer.
HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (pmt != nullptr) partial = *pmt;
    const HRESULT hr = AgreeMediaType(pReceivePin, pmt != nullptr ? &partial : nullptr);
    if (FAILED(hr)) {
        CleanupAfterFailedConnection();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type leaves nothing to search for, so neither pin's list is enumerated.
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    // Pass 0 takes the peer's types unless this pin asks to go first.
    for (int pass = 0; pass < 2; ++pass) {
        // With m_bTryMyTypesFirst FALSE, pass 0 compares true with false and uses the peer's list,
        // and pass 1 compares false with false and uses this pin's. TRUE swaps the two.
        const bool useMine = (pass == 0) == (m_bTryMyTypesFirst != FALSE);
        IEnumMediaTypes* types = nullptr;
        const HRESULT hrEnum =
            useMine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
        // A pin that cannot list its types only loses its own pass; the other pin's list is still
        // tried.
        if (FAILED(hrEnum) || types == nullptr) continue;
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED &&
            hr != VFW_E_NO_ACCEPTABLE_TYPES) {
            failure = hr;  // a specific reason beats "no acceptable types"
        }
    }
    return failure;
}

// Tries the listed types in order until one connects. When the list ends, it returns the last
// specific error seen, or VFW_E_NO_ACCEPTABLE_TYPES if there was none.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1) return failure;
        // Next passes ownership of the type to the caller. Copying it first lets the original be
        // freed at once, so none of the exits below has to do it.
        CMediaType type(*candidate);
        DeleteMediaType(candidate);
        if (pmt != nullptr && !type.MatchesPartial(pmt)) continue;
        const HRESULT hr = AttemptConnection(pReceivePin, &type);
        if (SUCCEEDED(hr)) return hr;
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
    }
}

// Order matters: the local checks come first, then the peer is recorded, then it is asked to
// accept, and CompleteConnect runs last. For an output pin, that last step needs a peer that has
// already accepted.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // A derived CheckConnect may already have acquired something, as CBaseOutputPin does with
        // m_pInputPin, so even this early failure needs BreakConnect.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        // S_FALSE from CheckMediaType is a refusal but also a success code. It is turned into an
        // error so that callers testing SUCCEEDED do not take it for a connection.
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) hr = pReceivePin->ReceiveConnection(this, pmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The peer accepted in ReceiveConnection and holds a reference to this pin, so it must be
        // told to undo its half.
        pReceivePin->Disconnect();
    }
    CleanupAfterFailedConnection();
    return hr;
}

// Harmless to repeat: AttemptConnection may have run it before Connect does so again.
void CBasePin::CleanupAfterFailedConnection() {
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
}

// Mirrors AttemptConnection for the side being asked. It checks the connector, adopts the type and
// completes its own half, but does not call back into the connector's ReceiveConnection.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType type(*pmt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (FAILED(hr)) {
        CleanupAfterFailedConnection();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// S_FALSE means there was nothing to disconnect. BreakConnect runs while m_Connected is still set,
// so an override can use the peer; if it fails, the connection stays in place.
HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected == nullptr) return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = m_Connected;
    if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller gets its own reference and must release it.
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected == nullptr) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives a copy with its own format block and must free that block.
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The returned PIN_INFO carries a filter reference that the caller must release.
    m_pFilter->AddRef();
    // Longer names are cut to leave room for the terminator: MAX_PIN_NAME is 128, so at most 127
    // characters are copied.
    const std::size_t n = std::min<std::size_t>(m_pName.size(), MAX_PIN_NAME - 1);
    std::wmemcpy(pInfo->achName, m_pName.c_str(), n);
    pInfo->achName[n] = L'\0';
    pInfo->dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

// The pin's name serves as its identifier. A three-letter name needs four WCHARs with its
// terminator, and the caller frees the block with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* Id) {
    if (Id == nullptr) return E_POINTER;
    const std::size_t bytes = (m_pName.size() + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*Id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*Id, m_pName.c_str(), bytes);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    const CMediaType type(*pmt);
    const HRESULT hr = CheckMediaType(&type);
    // Errors from the check are also reported as S_FALSE, so the caller gets a plain yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    return CEnumMediaTypes::Create(this, ppEnum);
}

HRESULT CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
    (void)apPin;
    (void)nPin;
    // Under the IPin contract, E_NOTIMPL means that each input pin connects internally to all the
    // output pins.
    return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() { return S_OK; }

// Only records the segment; passing it downstream is left to the filter.
HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* pSelf, Quality q) {
    (void)pSelf;
    (void)q;
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // No reference is taken here, so the sink must stay alive for as long as it is set.
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION dir;
    const HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // A connection needs one input and one output, so two pins of the same direction are refused.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) {
    (void)pReceivePin;
    return S_OK;
}

// Overrides must cope with being called when little or nothing was set up, and more than once for
// one failed attempt.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    (void)iPosition;
    (void)pMediaType;
    // A pin that does not override this offers no types: CEnumMediaTypes::Create ends its list at
    // the first result other than S_OK.
    return E_UNEXPECTED;
}

HRESULT CBasePin::Run(REFERENCE_TIME tStart) {
    (void)tStart;
    return S_OK;
}
