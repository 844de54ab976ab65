/*
 * Passes seeking calls to the pin connected to m_pPin. The peer's IMediaSeeking is looked up for
 * each forwarded call, so a changed connection needs no extra handling here. The IMediaPosition
 * methods work in seconds and are built on the IMediaSeeking ones, converting times on the way.
 * The current position may instead come from this object, when GetMediaTime succeeds.
 */
#include "dshow/PosPassThru.h"

#include "dshow/VfwErrors.h"

CPosPassThru::CPosPassThru(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {
    if (phr != nullptr && pPin == nullptr) *phr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Callers must release the interface they get. VFW_E_NOT_CONNECTED means there is no peer pin,
// E_NOTIMPL that the peer does not offer IMediaSeeking.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
    *ppMS = nullptr;
    IPin* connected = nullptr;
    HRESULT hr = m_pPin->ConnectedTo(&connected);
    if (FAILED(hr) || connected == nullptr) return VFW_E_NOT_CONNECTED;
    hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
    // The seeking interface holds its own reference, so the pin's can go now.
    connected->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

namespace {

// Runs one call on the upstream seeking interface.
template <typename Call>
HRESULT Forward(CPosPassThru* self, HRESULT (CPosPassThru::*getPeer)(IMediaSeeking**), Call call) {
    // The reference from getPeer is held until the call has returned and is then released here,
    // whatever the result.
    IMediaSeeking* peer = nullptr;
    const HRESULT hr = (self->*getPeer)(&peer);
    if (FAILED(hr)) return hr;
    const HRESULT result = call(peer);
    peer->Release();
    return result;
}

}  // namespace

// Expands to a whole return statement: BP_FORWARD(GetDuration(p)) returns the result of
// peer->GetDuration(p) or the lookup error. The lambda captures by reference, which holds because
// Forward runs it before returning.
#define BP_FORWARD(expr) \
    return Forward(this, &CPosPassThru::GetPeerSeeking, [&](IMediaSeeking* peer) { return peer->expr; })

HRESULT CPosPassThru::GetCapabilities(DWORD* p) { BP_FORWARD(GetCapabilities(p)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* p) { BP_FORWARD(CheckCapabilities(p)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* p) { BP_FORWARD(IsFormatSupported(p)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* p) { BP_FORWARD(QueryPreferredFormat(p)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* p) { BP_FORWARD(GetTimeFormat(p)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* p) { BP_FORWARD(IsUsingTimeFormat(p)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* p) { BP_FORWARD(SetTimeFormat(p)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* p) { BP_FORWARD(GetDuration(p)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* p) { BP_FORWARD(GetStopPosition(p)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
    BP_FORWARD(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    BP_FORWARD(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) { BP_FORWARD(GetPositions(pCurrent, pStop)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    BP_FORWARD(GetAvailable(pEarliest, pLatest));
}
HRESULT CPosPassThru::SetRate(double dRate) { BP_FORWARD(SetRate(dRate)); }
HRESULT CPosPassThru::GetRate(double* pdRate) { BP_FORWARD(GetRate(pdRate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* p) { BP_FORWARD(GetPreroll(p)); }

#undef BP_FORWARD

HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    if (pCurrent == nullptr) return E_POINTER;
    // A renderer that knows what it presented answers; otherwise upstream does.
    LONGLONG start = 0;
    LONGLONG end = 0;
    if (SUCCEEDED(GetMediaTime(&start, &end))) {
        *pCurrent = start;
        return S_OK;
    }
    IMediaSeeking* peer = nullptr;
    const HRESULT hr = GetPeerSeeking(&peer);
    if (FAILED(hr)) return hr;
    const HRESULT result = peer->GetCurrentPosition(pCurrent);
    peer->Release();
    return result;
}

namespace {

constexpr double kUnitsPerSecond = 10000000.0;

LONGLONG ToReferenceTime(REFTIME seconds) { return static_cast<LONGLONG>(seconds * kUnitsPerSecond); }
REFTIME ToSeconds(LONGLONG time) { return static_cast<REFTIME>(time) / kUnitsPerSecond; }

}  // namespace

// Zero agrees with the three methods below, which offer no type information and no late bound
// calls.
HRESULT CPosPassThru::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

HRESULT CPosPassThru::get_Duration(REFTIME* plength) {
    if (plength == nullptr) return E_POINTER;
    LONGLONG duration = 0;
    // Upstream must be using TIME_FORMAT_MEDIA_TIME for the seconds to be right, since the value
    // arrives in its current format: 900000000 becomes 90 seconds. On failure the caller's
    // variable is not written.
    const HRESULT hr = GetDuration(&duration);
    if (SUCCEEDED(hr)) *plength = ToSeconds(duration);
    return hr;
}

HRESULT CPosPassThru::put_CurrentPosition(REFTIME llTime) {
    LONGLONG position = ToReferenceTime(llTime);
    // AM_SEEKING_NoPositioning leaves the stop time unchanged, which is why its pointer may be
    // null.
    return SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
    if (pllTime == nullptr) return E_POINTER;
    LONGLONG position = 0;
    const HRESULT hr = GetCurrentPosition(&position);
    if (SUCCEEDED(hr)) *pllTime = ToSeconds(position);
    return hr;
}

HRESULT CPosPassThru::get_StopTime(REFTIME* pllTime) {
    if (pllTime == nullptr) return E_POINTER;
    LONGLONG stop = 0;
    const HRESULT hr = GetStopPosition(&stop);
    if (SUCCEEDED(hr)) *pllTime = ToSeconds(stop);
    return hr;
}

HRESULT CPosPassThru::put_StopTime(REFTIME llTime) {
    LONGLONG stop = ToReferenceTime(llTime);
    // Mirror of put_CurrentPosition: the current position is left where it is.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

HRESULT CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
    if (pllTime == nullptr) return E_POINTER;
    LONGLONG preroll = 0;
    const HRESULT hr = GetPreroll(&preroll);
    if (SUCCEEDED(hr)) *pllTime = ToSeconds(preroll);
    return hr;
}

// The preroll can be read through get_PrerollTime, but IMediaSeeking has no call that sets it.
HRESULT CPosPassThru::put_PrerollTime(REFTIME llTime) {
    (void)llTime;
    return E_NOTIMPL;
}

HRESULT CPosPassThru::put_Rate(double dRate) { return SetRate(dRate); }

HRESULT CPosPassThru::get_Rate(double* pdRate) { return GetRate(pdRate); }

HRESULT CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
    if (pCanSeekForward == nullptr) return E_POINTER;
    DWORD caps = AM_SEEKING_CanSeekForwards;
    // S_OK means that upstream has all the capabilities asked for. S_FALSE and errors, such as a
    // missing connection, become OAFALSE while the method itself still succeeds.
    const HRESULT hr = CheckCapabilities(&caps);
    *pCanSeekForward = hr == S_OK ? OATRUE : OAFALSE;
    return S_OK;
}

HRESULT CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    if (pCanSeekBackward == nullptr) return E_POINTER;
    DWORD caps = AM_SEEKING_CanSeekBackwards;
    // Same rule as in CanSeekForward: a question that upstream cannot answer counts as no.
    const HRESULT hr = CheckCapabilities(&caps);
    *pCanSeekBackward = hr == S_OK ? OATRUE : OAFALSE;
    return S_OK;
}
