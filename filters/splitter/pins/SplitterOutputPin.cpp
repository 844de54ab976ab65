#include "SplitterOutputPin.h"

#include "dshow/VfwErrors.h"

CSplitterOutputPin::CSplitterOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                       LPCWSTR pName, int nStreamIndex)
    : CDynamicOutputPin(pObjectName, pFilter, pLock, phr, pName), m_nStreamIndex(nStreamIndex) {
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.lSampleSize = 1;
}

CSplitterOutputPin::~CSplitterOutputPin() { m_pOutputQueue.reset(); }

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CDynamicOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The pin counts its own references: the graph may hold a pin after the
// filter removed it, and the pin must not keep the filter alive.
ULONG CSplitterOutputPin::NonDelegatingAddRef() {
    const LONG count = ++m_cRef;
    return ULONG(count > 1 ? count : 1);
}

ULONG CSplitterOutputPin::NonDelegatingRelease() {
    const LONG count = --m_cRef;
    if (count == 0) {
        delete this;
        return 0;
    }
    return ULONG(count > 1 ? count : 1);
}

HRESULT CSplitterOutputPin::Active() {
    CAutoLock lock(m_pLock);
    if (!IsConnected()) return S_OK;
    HRESULT hr = CDynamicOutputPin::Active();
    if (FAILED(hr)) return hr;
    // Always queued: the pull thread must never wait on a downstream renderer.
    auto queue = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE, TRUE, 1, FALSE, DEFAULTCACHE,
                                                THREAD_PRIORITY_ABOVE_NORMAL, false);
    if (FAILED(hr)) return hr;
    m_pOutputQueue = std::move(queue);
    m_rtMediaStart = 0;
    m_rtMediaStop = 0;
    return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);
    m_bRunTimeError = FALSE;
    HRESULT hr = VFW_E_NO_ALLOCATOR;
    if (m_pAllocator != nullptr) hr = CDynamicOutputPin::Inactive();
    m_pOutputQueue.reset();
    return hr;
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
    if (m_pOutputQueue) m_pOutputQueue->EOS();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
    if (m_pOutputQueue) m_pOutputQueue->BeginFlush();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
    if (m_pOutputQueue) m_pOutputQueue->EndFlush();
    return S_OK;
}

HRESULT CSplitterOutputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

void CSplitterOutputPin::SetNewSegment(BOOL bNewSegment) {
    std::lock_guard<std::mutex> lock(m_csNewSegment);
    m_bNewSegment = bNewSegment;
}

BOOL CSplitterOutputPin::IsNewSegment() {
    std::lock_guard<std::mutex> lock(m_csNewSegment);
    return m_bNewSegment;
}

HRESULT CSplitterOutputPin::QueueSample(IMediaSample* pSample) {
    HRESULT hr = E_UNEXPECTED;
    if (m_pOutputQueue) hr = m_pOutputQueue->Receive(pSample);
    pSample->Release();
    if (hr == S_OK) ++m_llSampleCount;
    return hr;
}
