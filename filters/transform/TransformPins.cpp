/*
 * Carries calls between the graph and the filter. The input pins add their index, by which the
 * filter picks its state for that input, and pass on types, samples, flushes and stream ends. A
 * sample goes from Receive into the filter, which comes back through BaseReceive for the base
 * checks before it makes a picture and delivers it through the output pin. Output types depend on
 * input 0, so that pin has to be connected before the output offers or accepts one.
 */
#include "TransformPins.h"

#include <cstring>
#include <vector>

#include "KVZTransformFilter.h"
#include "dshow/Guids.h"
#include "dshow/PictureSample.h"
#include "dshow/VfwErrors.h"

CKVZTransformInputPin::CKVZTransformInputPin(CKVZTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName, int nInput)
    : CBaseInputPin(L"KVZ Transform input", pFilter, pFilter->FilterLock(), phr, pName),
      m_pTransform(pFilter), m_nInput(nInput) {}

HRESULT CKVZTransformInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IPictureSampleReceiver) return GetInterface(static_cast<IPin*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKVZTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTransform->CheckInputType(pmt);
    // S_FALSE refuses the type as well, which FAILED would let through.
    if (hr != S_OK) return hr;
    CKVZTransformOutputPin* output = m_pTransform->OutputPin();
    // With the output already connected, the new input type must also be convertible to the type
    // agreed there.
    if (output->IsConnected()) return m_pTransform->CheckTransform(pmt, &output->CurrentMediaType());
    return hr;
}

HRESULT CKVZTransformInputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransform->SetMediaType(PINDIR_INPUT, pmt, m_nInput);
}

HRESULT CKVZTransformInputPin::BreakConnect() {
    // A null major type marks a pin already disconnected, so a second call ends here. Streaming is
    // stopped before the type is cleared, so that no picture is still on its way when the
    // connection goes.
    if (*m_mt.Type() == GUID_NULL) return S_FALSE;
    if (!m_pTransform->IsStopped()) m_pTransform->Stop();
    m_mt.SetType(&GUID_NULL);
    m_mt.SetSubtype(&GUID_NULL);
    return CBaseInputPin::BreakConnect();
}

HRESULT CKVZTransformInputPin::CheckStreaming() {
    if (!m_pTransform->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

HRESULT CKVZTransformInputPin::EndOfStream() { return m_pTransform->EndOfStream(m_nInput); }

HRESULT CKVZTransformInputPin::BeginFlush() {
    CAutoLock lock(m_pTransform->StateLock());
    if (!IsConnected() || !m_pTransform->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // Set before anything else, so that Receive turns new samples away and a thread waiting for
    // the other camera's picture leaves its wait. Taking the streaming lock here could mean
    // waiting for the very thread that is to be released.
    m_pTransform->SetFlushing(TRUE);
    m_bFlushing = TRUE;
    return m_pTransform->BeginFlushStream(m_nInput);
}

HRESULT CKVZTransformInputPin::EndFlush() {
    CAutoLock lock(m_pTransform->StateLock());
    if (!IsConnected() || !m_pTransform->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The filter goes first: after the last connected input's call it empties the picture queues
    // and ends the flush downstream, and only then does the base pin leave its own flush.
    const HRESULT hr = m_pTransform->EndFlushStream(m_nInput);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CKVZTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransform->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CKVZTransformFilter::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // Both inputs can announce a segment; the lock keeps their calls downstream from overlapping.
    std::lock_guard<std::mutex> lock(m_csNewSegment);
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CKVZTransformInputPin::Receive(IMediaSample* pSample) { return m_pTransform->Receive(m_nInput, pSample); }

CKVZTransformOutputPin::CKVZTransformOutputPin(CKVZTransformFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(L"KVZ Transform output", pFilter, pFilter->FilterLock(), phr, L"Video Out"),
      m_pTransform(pFilter) {}

CKVZTransformOutputPin::~CKVZTransformOutputPin() {
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
}

HRESULT CKVZTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        // Made on the first request and kept until the pin is destroyed; seeking goes upstream
        // through input 0 alone. The helper shares the owner's identity, so its own lifetime is
        // counted with the non-delegating calls: a plain AddRef would count on the owner, and a
        // plain query would come back to this method.
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"KVZ Transform seeking", GetOwner(), &hr, m_pTransform->InputPin(0));
            m_pPosition->NonDelegatingAddRef();
            if (FAILED(hr)) {
                m_pPosition->NonDelegatingRelease();
                m_pPosition = nullptr;
                return hr;
            }
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKVZTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
    CKVZTransformInputPin* first = m_pTransform->InputPin(0);
    if (!first->IsConnected()) return E_INVALIDARG;
    return m_pTransform->CheckTransform(&first->CurrentMediaType(), pmt);
}

HRESULT CKVZTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransform->SetMediaType(PINDIR_OUTPUT, pmt, 0);
}

HRESULT CKVZTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!m_pTransform->InputPin(0)->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransform->GetMediaType(iPosition, pMediaType);
}

HRESULT CKVZTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    return m_pTransform->DecideBufferSize(pAlloc, pProps);
}

// Each picture buffer is written whole once as streaming starts. Left to the
// first picture written into it, the system maps it page by page on the way
// of that picture, often a seek's or a step's: some 760 page faults for a
// 1080p picture, which made the seek's picture take 15-35 ms to scale and
// adjust on a busy machine instead of 3-13 ms. A buffer still held
// downstream is left as it is.
HRESULT CKVZTransformOutputPin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    // Buffers can be had only once the base class has committed the allocator, so this comes after
    // it.
    if (SUCCEEDED(hr)) TouchBuffers();
    return hr;
}

void CKVZTransformOutputPin::TouchBuffers() {
    ALLOCATOR_PROPERTIES props{};
    if (m_pAllocator == nullptr || FAILED(m_pAllocator->GetProperties(&props)) || props.cBuffers <= 0) return;
    std::vector<IMediaSample*> samples;
    samples.reserve(static_cast<size_t>(props.cBuffers));
    IMediaSample* sample = nullptr;
    // Collects the buffers before releasing any, or the allocator could hand out the same one
    // again. AM_GBF_NOWAIT ends the loop instead of blocking when none is free: with one of 3
    // still held downstream, two are written.
    while (samples.size() < static_cast<size_t>(props.cBuffers) &&
           m_pAllocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK && sample != nullptr) {
        samples.push_back(sample);
        sample = nullptr;
    }
    for (IMediaSample* held : samples) {
        BYTE* bytes = nullptr;
        if (SUCCEEDED(held->GetPointer(&bytes)) && bytes != nullptr && held->GetSize() > 0)
            std::memset(bytes, 0, static_cast<size_t>(held->GetSize()));
        held->Release();
    }
}

// More than a question: a type that passes is put into force in the filter at once. Apart from a
// null pointer, each failure is answered with S_FALSE, a plain refusal.
HRESULT CKVZTransformOutputPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    const CMediaType type(*pmt, &hr);
    if (FAILED(hr)) return S_FALSE;
    if (CheckMediaType(&type) != S_OK) return S_FALSE;
    return m_pTransform->SetMediaType(PINDIR_OUTPUT, &type, 0) == S_OK ? S_OK : S_FALSE;
}

// Quality messages are neither acted on nor passed upstream.
HRESULT CKVZTransformOutputPin::Notify(IBaseFilter*, Quality) { return S_FALSE; }
