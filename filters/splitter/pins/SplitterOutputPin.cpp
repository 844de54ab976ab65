#include "SplitterOutputPin.h"

#include <algorithm>

#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

// As many as fit in the budget, so that a stream of large frames is read
// ahead as far as small ones are (up to the agreed buffers' count), but at
// least two, so that one frame can be decoded while the next is read. Their
// size grows in whole steps, so that frames growing a little at a time do
// not replace the buffers each time.
constexpr LONGLONG kLargeFrameBudget = 64 << 20;
constexpr LONGLONG kMostLargeFrameBuffers = 30;
constexpr LONGLONG kLargeFrameStep = 1 << 20;

}  // namespace

CSplitterOutputPin::CSplitterOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, const StreamInfo& info,
                                       CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int nStreamIndex)
    : CDynamicOutputPin(pObjectName, pFilter, pLock, phr, pName), m_nStreamIndex(nStreamIndex), m_types(info.mediaTypes) {
    // A stream the reader could not describe (no video mode) still offers
    // an empty type, which no decoder takes.
    if (m_types.empty()) m_types.emplace_back();
}

HRESULT CSplitterOutputPin::OfferType(int iPosition, CMediaType* pmt) const {
    if (iPosition < 0) return E_INVALIDARG;
    if (size_t(iPosition) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
    if (pmt == nullptr) return E_POINTER;
    return pmt->Set(m_types[size_t(iPosition)]);
}

const CMediaType* CSplitterOutputPin::OfferedTypeLike(const CMediaType& mt) const {
    for (const CMediaType& offered : m_types) {
        if (mt.majortype == offered.majortype && mt.subtype == offered.subtype && mt.formattype == offered.formattype)
            return &offered;
    }
    return nullptr;
}

CSplitterOutputPin::~CSplitterOutputPin() {
    m_pOutputQueue.reset();
    if (m_pLargeFrames) m_pLargeFrames->Decommit();
}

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
    m_bEndOfStreamSent = false;
    m_rtMediaStart = 0;
    m_rtMediaStop = 0;
    std::lock_guard<std::mutex> large(m_csLargeFrames);
    m_bActive = true;
    return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);
    m_bRunTimeError = FALSE;
    HRESULT hr = VFW_E_NO_ALLOCATOR;
    if (m_pAllocator != nullptr) hr = CDynamicOutputPin::Inactive();
    // Outside the lock: the decommit ends a wait of the pull thread for a
    // large buffer, and each buffer still downstream frees its memory when
    // it comes back.
    bpcom::ComPtr<IMemAllocator> large;
    {
        std::lock_guard<std::mutex> lock(m_csLargeFrames);
        m_bActive = false;
        std::swap(large, m_pLargeFrames);
        m_cbLargeFrames = 0;
    }
    if (large) {
        large->Decommit();
        large.Reset();
    }
    m_pOutputQueue.reset();
    return hr;
}

HRESULT CSplitterOutputPin::GetFrameBuffer(DWORD cbData, DWORD maxFrame, IMediaSample** ppSample) {
    *ppSample = nullptr;
    if (cbData > maxFrame) return S_FALSE;
    ALLOCATOR_PROPERTIES agreed{};
    if (m_pAllocator == nullptr || FAILED(m_pAllocator->GetProperties(&agreed))) return VFW_E_NO_ALLOCATOR;
    if (LONGLONG(cbData) <= agreed.cbBuffer) return GetDeliveryBuffer(ppSample, nullptr, nullptr, 0);
    const bpcom::ComPtr<IMemAllocator> large = LargeFrameAllocator(cbData, maxFrame);
    if (!large) return VFW_E_NOT_COMMITTED;
    return large->GetBuffer(ppSample, nullptr, nullptr, 0);
}

bpcom::ComPtr<IMemAllocator> CSplitterOutputPin::LargeFrameAllocator(DWORD cbData, DWORD maxFrame) {
    std::lock_guard<std::mutex> lock(m_csLargeFrames);
    if (!m_bActive) return nullptr;
    if (!m_pLargeFrames || m_cbLargeFrames < LONGLONG(cbData)) {
        const LONGLONG size =
            std::min<LONGLONG>(maxFrame, (LONGLONG(cbData) + kLargeFrameStep - 1) / kLargeFrameStep * kLargeFrameStep);
        bpcom::ComPtr<IMemAllocator> fresh;
        if (FAILED(CreateMemoryAllocator(fresh.Put()))) return nullptr;
        const LONG count = LONG(std::clamp<LONGLONG>(kLargeFrameBudget / size, 2, kMostLargeFrameBuffers));
        ALLOCATOR_PROPERTIES wanted{count, LONG(size), 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = fresh->SetProperties(&wanted, &actual);
        if (SUCCEEDED(hr)) hr = fresh->Commit();
        if (FAILED(hr)) {
            FILE_LOG(LOG_WARNING) << "CSplitterOutputPin - no buffers of " << size << " bytes for a frame of " << cbData
                                  << " bytes on stream " << m_nStreamIndex << ": 0x" << std::hex << unsigned(hr);
            return nullptr;
        }
        FILE_LOG(LOG_INFO) << "CSplitterOutputPin - stream " << m_nStreamIndex << " takes frames up to "
                           << actual.cbBuffer << " bytes (a frame of " << cbData << " bytes came)";
        // A buffer of the old ones still downstream keeps them until it returns.
        if (m_pLargeFrames) m_pLargeFrames->Decommit();
        m_pLargeFrames = std::move(fresh);
        m_cbLargeFrames = actual.cbBuffer;
    }
    return m_pLargeFrames;
}

// Once per segment: a camera's stream may end at its last picture, before
// the end of the file ends every pin's.
HRESULT CSplitterOutputPin::DeliverEndOfStream() {
    if (m_bEndOfStreamSent.exchange(true)) return S_OK;
    if (m_pOutputQueue) m_pOutputQueue->EOS();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
    m_bEndOfStreamSent = false;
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
    if (bNewSegment) m_bEndOfStreamSent = false;
}

BOOL CSplitterOutputPin::IsNewSegment() {
    std::lock_guard<std::mutex> lock(m_csNewSegment);
    return m_bNewSegment;
}

HRESULT CSplitterOutputPin::QueueSample(bpcom::ComPtr<IMediaSample> pSample) {
    HRESULT hr = E_UNEXPECTED;
    if (m_pOutputQueue) hr = m_pOutputQueue->Receive(pSample.Get());
    if (hr == S_OK) ++m_llSampleCount;
    return hr;
}
