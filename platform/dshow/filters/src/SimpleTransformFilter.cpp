/*
 * Gives a filter with one input and one output its pins, states and locking, leaving the actual
 * transform to a derived class. The pins mostly forward to the filter: a sample goes from the
 * input's Receive through ReceiveSample to Process, and results leave through Deliver. m_csFilter
 * guards state changes and m_csReceive guards the data path; where both are needed, m_csFilter is
 * taken first. m_bFlushing is raised without the streaming lock so that a Receive in progress can
 * see it and end. StartStreaming runs before the pins go active, StopStreaming after they have
 * gone inactive.
 */
#include "dshowfilters/SimpleTransformFilter.h"

#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"

// ---- input pin ----

CSimpleTransformInputPin::CSimpleTransformInputPin(CSimpleTransformFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                                   LPCWSTR pName)
    : CBaseInputPin(L"Transform input", pFilter, pLock, phr, pName), m_pTransform(pFilter) {}

HRESULT CSimpleTransformInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The answer is the pin itself as an IPin, so this interface serves as a yes or no: the video
    // decoder upstream tests for success, then releases it.
    if (riid == IID_IPictureSampleReceiver && m_pTransform->ReadsPicturePlanes()) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSimpleTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_pTransform->CheckInputType(pmt);
}

HRESULT CSimpleTransformInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransform->SetInputType(pmt);
}

HRESULT CSimpleTransformInputPin::BreakConnect() {
    // The output type was chosen for this input; it goes with it.
    if (m_pTransform->Output()->IsConnected()) {
        // Disconnect releases one side of a connection only, so the downstream pin is told first,
        // while the output still knows its peer, and then the output itself.
        m_pTransform->Output()->GetConnected()->Disconnect();
        m_pTransform->Output()->Disconnect();
    }
    return CBaseInputPin::BreakConnect();
}

HRESULT CSimpleTransformInputPin::Receive(IMediaSample* pSample) {
    return m_pTransform->ReceiveSample(pSample);
}

HRESULT CSimpleTransformInputPin::EndOfStream() {
    return m_pTransform->EndOfInput();
}

HRESULT CSimpleTransformInputPin::BeginFlush() {
    return m_pTransform->BeginFlushAll();
}

HRESULT CSimpleTransformInputPin::EndFlush() {
    return m_pTransform->EndFlushAll();
}

HRESULT CSimpleTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    // The filter hears of the segment before the downstream pin does, so pictures it still holds
    // from the old segment go out ahead of the new one.
    m_pTransform->BeginSegment(tStart, tStop, dRate);
    if (!m_pTransform->Output()->IsConnected()) return S_OK;
    return m_pTransform->Output()->DeliverNewSegment(tStart, tStop, dRate);
}

// ---- output pin ----

CSimpleTransformOutputPin::CSimpleTransformOutputPin(CSimpleTransformFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                                     LPCWSTR pName)
    : CBaseOutputPin(L"Transform output", pFilter, pLock, phr, pName), m_pTransform(pFilter) {}

HRESULT CSimpleTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        // The lock keeps two first requests from each making a helper object.
        CAutoLock lock(m_pLock);
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"Transform seeking", GetOwner(), &hr, m_pTransform->Input());
            // This reference belongs to the filter, whose destructor gives it back; the object
            // then lives as long as the filter, however often callers query and release it.
            m_pPosition->NonDelegatingAddRef();
        }
        // The helper was made with this pin's owner as its outer object, so an ordinary query on
        // it would be sent back there instead of answered.
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSimpleTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
    // Output types are derived from the input's, so without an input there is nothing to check
    // against.
    if (!m_pTransform->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return m_pTransform->CheckOutputType(pmt);
}

HRESULT CSimpleTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransform->SetOutputType(pmt);
}

HRESULT CSimpleTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pTransform->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    if (iPosition < 0) return E_INVALIDARG;
    return m_pTransform->GetOutputType(iPosition, pMediaType);
}

HRESULT CSimpleTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    return m_pTransform->DecideBufferSize(pAlloc, pProps);
}

// ---- filter ----

CSimpleTransformFilter::CSimpleTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR inputName,
                                               LPCWSTR outputName)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_input(this, &m_csFilter, nullptr, inputName),
      m_output(this, &m_csFilter, nullptr, outputName) {}

CSimpleTransformFilter::~CSimpleTransformFilter() {
    // Done in the destructor's body because the pins are members and are destroyed after it.
    if (m_output.m_pPosition != nullptr) m_output.m_pPosition->NonDelegatingRelease();
}

CBasePin* CSimpleTransformFilter::GetPin(int n) {
    if (n == 0) return &m_input;
    if (n == 1) return &m_output;
    return nullptr;
}

HRESULT CSimpleTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Going from running to paused skips this block, so the transform keeps its state. On a failed
    // start the base is not called.
    if (m_State == State_Stopped) {
        CAutoLock streaming(&m_csReceive);
        if (m_input.IsConnected() && !m_bStreaming) {
            const HRESULT hr = StartStreaming();
            if (FAILED(hr)) return hr;
            m_bStreaming = true;
        }
    }
    // The base activates the pins, so it comes after StartStreaming: the first sample then finds
    // the transform ready.
    return CBaseFilter::Pause();
}

HRESULT CSimpleTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    // Inactive pins refuse samples, so a Receive in progress ends before the
    // streaming lock is taken below.
    m_bFlushing = true;
    const HRESULT hr = CBaseFilter::Stop();
    {
        CAutoLock streaming(&m_csReceive);
        if (m_bStreaming) StopStreaming();
        m_bStreaming = false;
    }
    m_bFlushing = false;
    return hr;
}

HRESULT CSimpleTransformFilter::Deliver(IMediaSample* pSample) {
    // Anything but S_OK ends the decoder's delivery loops, so a flush or stop is not held up by
    // pictures still waiting to go out.
    if (m_bFlushing) return S_FALSE;
    return m_output.Deliver(pSample);
}

HRESULT CSimpleTransformFilter::ReceiveSample(IMediaSample* pSample) {
    CAutoLock streaming(&m_csReceive);
    // The base call comes first: it refuses samples while flushing or stopped and reads the sample
    // properties that Process works from.
    HRESULT hr = m_input.CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (!m_output.IsConnected()) return S_OK;  // nothing downstream: swallow
    if (!m_bStreaming) return VFW_E_WRONG_STATE;
    return Process(pSample);
}

HRESULT CSimpleTransformFilter::EndOfInput() {
    {
        CAutoLock streaming(&m_csReceive);
        const HRESULT hr = m_input.CheckStreaming();
        if (hr != S_OK) return hr;
        // Draining comes before the end of stream is passed on, so the last held pictures arrive
        // ahead of it. The lock is dropped in between.
        if (m_bStreaming && m_output.IsConnected()) Drain();
    }
    if (!m_output.IsConnected()) return S_OK;
    return m_output.DeliverEndOfStream();
}

void CSimpleTransformFilter::BeginSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock streaming(&m_csReceive);
    // During a flush the held pictures are about to be discarded, so they are not pushed out for
    // the new segment.
    if (m_bStreaming && !m_bFlushing && m_output.IsConnected()) OnNewSegment(tStart, tStop, dRate);
}

// Must not take m_csReceive: a Receive blocked downstream may hold it, and the downstream flush
// below is what frees that call.
HRESULT CSimpleTransformFilter::BeginFlushAll() {
    m_bFlushing = true;
    m_input.CBaseInputPin::BeginFlush();
    if (!m_output.IsConnected()) return S_OK;
    return m_output.DeliverBeginFlush();
}

HRESULT CSimpleTransformFilter::EndFlushAll() {
    {
        // A Receive that saw the flush has returned by now.
        CAutoLock streaming(&m_csReceive);
        // Discard runs while the flag is still up and the input still refuses samples, so no new
        // sample meets the old state.
        Discard();
        m_bFlushing = false;
    }
    m_input.CBaseInputPin::EndFlush();
    if (!m_output.IsConnected()) return S_OK;
    return m_output.DeliverEndFlush();
}
