/*
 * Receives samples pushed by a connected output pin and keeps the allocator the two pins share.
 * GetAllocator and NotifyAllocator settle m_pAllocator while the pins connect, and BreakConnect
 * lets it go. Receive starts with CheckStreaming, which reads the connection, the filter state,
 * m_bFlushing and m_bRunTimeError, and then leaves a description of the current sample in
 * m_SampleProps. A refused format change sets m_bRunTimeError, and streaming fails from then on
 * until EndFlush or Inactive clears it.
 */
#include "dshow/BaseInputPin.h"

#include "dshow/BaseFilter.h"
#include "dshow/EventCodes.h"
#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"

CBaseInputPin::CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator != nullptr) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_pAllocator == nullptr) {
        // Created on first request and then kept, so repeated calls hand out the same allocator.
        // The pin holds one reference and the caller gets a second one below.
        const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (pAllocator == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Take the new reference before dropping the old one: the peer may pass back the very
    // allocator GetAllocator gave it, and releasing first could destroy it.
    pAllocator->AddRef();
    if (m_pAllocator != nullptr) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    (void)pProps;
    // pProps stays untouched. CBaseOutputPin::DecideAllocator ignores this result and goes on with
    // the zeroed properties it passed in.
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    HRESULT hr = CheckStreaming();
    // Compared with S_OK rather than tested with FAILED, because a flush yields S_FALSE, a success
    // code that must also stop the sample here.
    if (hr != S_OK) return hr;

    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        // Any pMediaType filled in here still belongs to the sample, so this path must not free
        // it. The IMediaSample path gets its own copy and does free it.
        hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
        if (FAILED(hr)) return hr;
    } else {
        // A sample without IMediaSample2: rebuild the properties from IMediaSample.
        m_SampleProps = AM_SAMPLE2_PROPERTIES{};
        m_SampleProps.cbData = sizeof(m_SampleProps);
        // GetTime has more than one success code. S_OK means both times are valid; another
        // success, such as VFW_S_NO_STOP_TIME, sets only AM_SAMPLE_TIMEVALID.
        hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        if (SUCCEEDED(hr)) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        if (pSample->GetMediaType(&m_SampleProps.pMediaType) == S_OK) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
        if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        // The copied type is only looked at below; it is freed before returning.
        if (m_SampleProps.pMediaType != nullptr) {
            // The local copy lets the original be freed and its pointer cleared before the check,
            // so no return below leaks it or leaves m_SampleProps pointing at freed memory.
            const CMediaType type(*m_SampleProps.pMediaType);
            DeleteMediaType(m_SampleProps.pMediaType);
            m_SampleProps.pMediaType = nullptr;
            // A refused type ends the stream: the error flag makes later Receive calls fail with
            // VFW_E_RUNTIME_ERROR, EndOfStream runs on this pin, and the event reports the abort
            // through the filter.
            if (CheckMediaType(&type) != S_OK) {
                m_bRunTimeError = TRUE;
                EndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
                return VFW_E_INVALIDMEDIATYPE;
            }
        }
        return S_OK;
    }

    // The flag and the pointer must both be set. An unchanged format skips CheckMediaType
    // altogether.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType != nullptr) {
        const CMediaType type(*m_SampleProps.pMediaType);
        if (CheckMediaType(&type) != S_OK) {
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // The processed count is also the array index. If the second of three samples is refused, the
    // count stays at 1, the third is not tried, and the second's code is returned. A zero or
    // negative nSamples gives S_OK with a count of 0.
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    // Blocks when any connected output of the filter delivers to a pin that may block.
    int outputs = 0;
    const int count = m_pFilter->GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        PIN_DIRECTION dir;
        if (pin == nullptr || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
        ++outputs;
        IPin* connected = pin->GetConnected();
        if (connected == nullptr) continue;
        IMemInputPin* input = nullptr;
        // A peer that cannot be asked is taken to block, the cautious answer.
        if (FAILED(connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return S_OK;
        const HRESULT hr = input->ReceiveCanBlock();
        input->Release();
        // Only S_FALSE promises not to block, so S_OK and errors both count as blocking.
        if (hr != S_FALSE) return S_OK;
    }
    // With no output pins S_OK is returned, so the caller must expect blocking. With two outputs,
    // one unconnected and one whose peer says S_FALSE, the result is S_FALSE.
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // From here CheckStreaming answers S_FALSE, so Receive turns samples away until EndFlush.
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // A flush also ends the error state, so samples can be accepted again after a refused format.
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter* pSelf, Quality q) {
    (void)pSelf;
    // The sink is the one given to SetSink; without it the message is not passed on.
    if (m_pQSink == nullptr) return VFW_E_NOT_FOUND;
    return m_pQSink->Notify(m_pFilter, q);
}

// The order decides which code wins: a stopped pin reports VFW_E_WRONG_STATE even while flushing,
// and a flush hides a pending run-time error behind S_FALSE.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        // The allocator goes with the connection; a new one comes with the next.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE;
    // Decommitting makes a thread waiting in GetBuffer return with an error, so it cannot hold up
    // the stop.
    return m_pAllocator->Decommit();
}
