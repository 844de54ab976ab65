/*
 * Pushes a prepared list of samples downstream from a thread of its own and records what each
 * delivery returned. The output pin offers the types in offered, sizes its buffers to the largest
 * sample, and starts Push in Active. Inactive stops and joins that thread. The source's samples,
 * results and finished are used by the thread without a lock, so the list must not change while it
 * runs.
 */
#include "dshowtest/RawSampleSource.h"

#include "dshow/VfwErrors.h"

CRawSampleOutput::CRawSampleOutput(CRawSampleSource* pSource, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"Raw sample output", pSource, pLock, phr, L"Out"), m_pSource(pSource) {}

CRawSampleOutput::~CRawSampleOutput() {
    m_bStop = true;
    // Destroying a std::thread that is still joinable terminates the process.
    if (m_thread.joinable()) m_thread.join();
}

HRESULT CRawSampleOutput::CheckMediaType(const CMediaType* pmt) {
    for (const CMediaType& type : m_pSource->offered) {
        if (*pmt == type) return S_OK;
    }
    return S_FALSE;
}

HRESULT CRawSampleOutput::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= m_pSource->offered.size()) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pSource->offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

HRESULT CRawSampleOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    // Starts at 1 so that an empty list still requests a usable buffer. Samples of 10 and 300
    // bytes give 300.
    LONG largest = 1;
    for (const RawSample& sample : m_pSource->samples) {
        largest = std::max(largest, static_cast<LONG>(sample.data.size()));
    }
    ALLOCATOR_PROPERTIES request = *pProps;
    request.cBuffers = std::max(request.cBuffers, m_pSource->buffers);
    request.cbBuffer = std::max(request.cbBuffer, largest);
    if (request.cbAlign == 0) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // Compared with the largest sample, not with the request: Push copies without a size check, so
    // each sample has to fit.
    return actual.cbBuffer < largest ? E_FAIL : S_OK;
}

HRESULT CRawSampleOutput::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    m_bStop = false;
    m_pSource->finished = false;
    m_thread = std::thread([this] { Push(); });
    return S_OK;
}

HRESULT CRawSampleOutput::Inactive() {
    // The flag goes up before the base call, so a push woken by the decommit does not start
    // another sample. The join comes last, once nothing holds the thread in a buffer wait.
    m_bStop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();  // wakes a push waiting for a buffer
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void CRawSampleOutput::Push() {
    for (const RawSample& raw : m_pSource->samples) {
        if (m_bStop) return;
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, raw.data.data(), raw.data.size());
        sample->SetActualDataLength(static_cast<LONG>(raw.data.size()));
        REFERENCE_TIME start = raw.start;
        REFERENCE_TIME stop = raw.stop;
        if (raw.hasTime) sample->SetTime(&start, &stop);
        sample->SetSyncPoint(raw.syncPoint);
        sample->SetDiscontinuity(raw.discontinuity);
        hr = Deliver(sample);
        sample->Release();
        // Success codes such as S_FALSE are recorded and pushing goes on; a failure is recorded
        // and ends it.
        m_pSource->results.push_back(hr);
        if (FAILED(hr)) return;
    }
    if (!m_bStop) DeliverEndOfStream();
    // Reached only after the whole list was delivered. The early returns above leave finished
    // false.
    m_pSource->finished = true;
}

CRawSampleSource::CRawSampleSource()
    : CBaseFilter(L"Raw sample source", nullptr, &m_csFilter, GUID_NULL), m_output(this, &m_csFilter, nullptr) {}

CRawSampleSource::~CRawSampleSource() { Stop(); }
