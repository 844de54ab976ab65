/*
 * An allocator that carves one memory block into equal buffers and lends them out as CMediaSample
 * objects. SetProperties stores the layout, Commit allocates, GetBuffer takes from the free list
 * and by default waits when it is empty, and the last Release of a sample leads back to
 * ReleaseBuffer. m_lock guards the properties, the lists and the commit flags, and m_freeChanged
 * wakes waiting callers. Decommit frees the memory at once if all samples are home, otherwise the
 * last one to return does it.
 */
#include "dshow/MemAllocator.h"

#include "dshow/VfwErrors.h"

namespace {

bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

CMemAllocator::CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk) {
    if (phr != nullptr) *phr = S_OK;
}

CMemAllocator::~CMemAllocator() {
    std::lock_guard<std::mutex> lock(m_lock);
    FreeLocked();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMemAllocator(L"CMemAllocator", pUnk, phr);
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_free.size() != m_samples.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (!IsPowerOfTwo(pRequest->cbAlign)) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;

    // Each buffer with its prefix starts on the alignment.
    LONGLONG size = static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix;
    const LONGLONG remainder = size % pRequest->cbAlign;
    // With cbBuffer 1000, cbPrefix 10 and cbAlign 16 the sum 1010 leaves 2, so 14 is added; the
    // stride is 1024 and the reported buffer size 1014.
    if (remainder != 0) size += pRequest->cbAlign - remainder;
    if (size * pRequest->cBuffers > kMaxTotalBytes || size - pRequest->cbPrefix > 0x7FFFFFFF) return E_OUTOFMEMORY;

    m_props = *pRequest;
    m_props.cbBuffer = static_cast<LONG>(size - pRequest->cbPrefix);
    m_bChanged = true;
    *pActual = m_props;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *pProps = m_props;
    return S_OK;
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    // Cancels a decommit that still waits for samples; the existing memory is then kept and goes
    // on in use.
    m_bDecommitInProgress = false;
    if (m_samples.empty() || m_bChanged) {
        const HRESULT hr = AllocLocked();
        if (FAILED(hr)) return hr;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = false;
        if (m_free.size() == m_samples.size()) {
            FreeLocked();
        } else {
            m_bDecommitInProgress = true;  // the last returned sample frees the memory
        }
    }
    // Wakes the callers blocked in GetBuffer, who then find the allocator decommitted and return
    // VFW_E_NOT_COMMITTED.
    m_freeChanged.notify_all();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                 DWORD dwFlags) {
    (void)pStartTime;
    (void)pEndTime;
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_freeChanged.wait(lock);
        }
        sample = m_free.back();
        m_free.pop_back();
        sample->SetRefForHandout();
    }
    // Each sample out keeps the allocator alive until it comes back.
    NonDelegatingAddRef();
    *ppBuffer = sample;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_free.push_back(static_cast<CMediaSample*>(pBuffer));
        // This may destroy the very sample that was returned, so pBuffer is not touched
        // afterwards.
        if (m_bDecommitInProgress && m_free.size() == m_samples.size()) FreeLocked();
    }
    m_freeChanged.notify_one();
    // Pairs with the reference from GetBuffer and comes last, because it may delete the allocator.
    NonDelegatingRelease();
    return S_OK;
}

HRESULT CMemAllocator::AllocLocked() {
    FreeLocked();
    const LONGLONG stride = static_cast<LONGLONG>(m_props.cbBuffer) + m_props.cbPrefix;
    // The extra cbAlign bytes leave room to shift the first buffer onto its boundary.
    const LONGLONG total = stride * m_props.cBuffers + m_props.cbAlign;
    std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[static_cast<std::size_t>(total)]);
    if (!memory) return E_OUTOFMEMORY;
    // First buffer starts aligned after its prefix.
    const auto base = reinterpret_cast<std::uintptr_t>(memory.get()) + static_cast<std::uintptr_t>(m_props.cbPrefix);
    const std::uintptr_t align = static_cast<std::uintptr_t>(m_props.cbAlign);
    // For memory at 4096 with prefix 10 and alignment 16, base is 4106, the shift is 6 and the
    // first buffer sits at 4112. The stride is a multiple of the alignment, so the later buffers
    // are aligned too. The outer modulo turns a shift of a whole alignment into 0.
    BYTE* first = memory.get() + ((align - base % align) % align) + m_props.cbPrefix;
    for (LONG i = 0; i < m_props.cBuffers; ++i) {
        m_samples.push_back(std::make_unique<CMediaSample>(this, first + stride * i, m_props.cbBuffer));
        m_free.push_back(m_samples.back().get());
    }
    m_memory = std::move(memory);
    m_bChanged = false;
    return S_OK;
}

void CMemAllocator::FreeLocked() {
    // Raw pointers go before the samples they name, and the samples before the memory they point
    // into.
    m_free.clear();
    m_samples.clear();
    m_memory.reset();
    m_bDecommitInProgress = false;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
    if (object == nullptr) return E_OUTOFMEMORY;
    // A temporary reference: if the query fails, the release below destroys the object, otherwise
    // the caller's reference keeps it.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
    object->NonDelegatingRelease();
    return hr;
}
