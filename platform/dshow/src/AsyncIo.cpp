/*
 * Serves reads from a CAsyncStream, either at once on the caller's thread or queued for one worker
 * thread. A queued request moves from m_work through the worker to m_done, where WaitForNext
 * collects it together with its result and the caller's context. m_lock guards both queues, the
 * flags and m_cItemsOut, while the stream has a lock of its own, held for each seek and read. A
 * flush or a stop sends waiting requests to m_done as cancelled, so their owners still get them
 * back.
 */
#include "dshow/AsyncIo.h"

#include <chrono>

HRESULT CAsyncRequest::Request(CAsyncStream* pStream, LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer,
                               LPVOID pContext, DWORD_PTR dwUser) {
    m_pStream = pStream;
    m_llPos = llPos;
    m_lLength = lLength;
    m_bAligned = bAligned;
    m_pBuffer = pBuffer;
    m_pContext = pContext;
    m_dwUser = dwUser;
    m_hr = VFW_E_TIMEOUT;  // not completed yet
    return S_OK;
}

// The seek and the read share one hold of the stream's lock, because the worker and synchronous
// callers use the same stream pointer. A short read is a success with S_FALSE: if 4096 bytes are
// asked for and 1000 arrive, m_lLength becomes 1000.
HRESULT CAsyncRequest::Complete() {
    m_pStream->Lock();
    m_hr = m_pStream->SetPointer(m_llPos);
    if (m_hr == S_OK) {
        DWORD actual = 0;
        m_hr = m_pStream->Read(m_pBuffer, static_cast<DWORD>(m_lLength), m_bAligned, &actual);
        if (m_hr == S_OK && static_cast<LONG>(actual) != m_lLength) {
            m_lLength = static_cast<LONG>(actual);
            m_hr = S_FALSE;
        }
    }
    m_pStream->Unlock();
    return m_hr;
}

CAsyncIo::CAsyncIo(CAsyncStream* pStream) : m_pStream(pStream) {}

CAsyncIo::~CAsyncIo() {
    // Flushing first empties m_work, so the join in AsyncInactive waits at most for the read the
    // worker already has in hand.
    BeginFlush();
    AsyncInactive();
    EndFlush();
}

HRESULT CAsyncIo::AsyncActive() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable()) return S_OK;
    // AsyncInactive leaves this flag true; a new worker would otherwise leave its loop at once.
    m_bStopping = false;
    m_thread = std::thread([this] { ThreadProc(); });
    return S_OK;
}

HRESULT CAsyncIo::AsyncInactive() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_thread.joinable()) return S_OK;
        m_bStopping = true;
    }
    m_workChanged.notify_all();
    // Joined with m_lock released, because the worker has to take that lock to see m_bStopping and
    // finish.
    m_thread.join();
    return S_OK;
}

HRESULT CAsyncIo::Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, LPVOID pContext,
                          DWORD_PTR dwUser) {
    if (bAligned && (!IsAligned(llPos) || !IsAligned(lLength))) return VFW_E_BADALIGN;
    if (llPos < 0 || lLength < 0) return E_INVALIDARG;
    CAsyncRequest request;
    request.Request(m_pStream, llPos, lLength, bAligned, pBuffer, pContext, dwUser);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bFlushing) return VFW_E_WRONG_STATE;
        // Without a worker thread the request is served here.
        if (!m_thread.joinable()) {
            request.Complete();
            m_done.push_back(request);
            m_doneChanged.notify_all();
            return S_OK;
        }
        m_work.push_back(request);
    }
    m_workChanged.notify_one();
    return S_OK;
}

HRESULT CAsyncIo::WaitForNext(DWORD dwTimeout, LPVOID* ppContext, DWORD_PTR* pdwUser, LONG* pcbActual) {
    if (ppContext == nullptr) return E_POINTER;
    *ppContext = nullptr;
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ready = [this] {
        // A finished request is handed out even during a flush. With none left, a flush ends the
        // wait only once the queue is empty and the worker holds no request, so a read still in
        // progress is collected before VFW_E_WRONG_STATE is returned.
        return !m_done.empty() || (m_bFlushing && m_work.empty() && m_cItemsOut == 0);
    };
    if (dwTimeout == INFINITE) {
        m_doneChanged.wait(lock, ready);
    } else if (!m_doneChanged.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
        return VFW_E_TIMEOUT;
    }
    if (m_done.empty()) return VFW_E_WRONG_STATE;  // flushing and nothing left
    const CAsyncRequest request = m_done.front();
    m_done.pop_front();
    *ppContext = request.GetContext();
    if (pdwUser != nullptr) *pdwUser = request.GetUser();
    if (pcbActual != nullptr) *pcbActual = request.GetActualLength();
    return request.GetHResult();
}

HRESULT CAsyncIo::SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual, PVOID pvContext) {
    if (!IsAligned(llPos) || !IsAligned(lLength)) return VFW_E_BADALIGN;
    if (llPos < 0 || lLength < 0) return E_INVALIDARG;
    CAsyncRequest request;
    request.Request(m_pStream, llPos, lLength, TRUE, pBuffer, pvContext, 0);
    const HRESULT hr = request.Complete();
    if (pcbActual != nullptr) *pcbActual = request.GetActualLength();
    return hr;
}

HRESULT CAsyncIo::SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer) {
    if (llPos < 0 || lLength < 0) return E_INVALIDARG;
    CAsyncRequest request;
    request.Request(m_pStream, llPos, lLength, FALSE, pBuffer, nullptr, 0);
    return request.Complete();
}

HRESULT CAsyncIo::Length(LONGLONG* pllTotal, LONGLONG* pllAvailable) {
    if (pllTotal == nullptr || pllAvailable == nullptr) return E_POINTER;
    // Always with an available pointer: some streams report no total without it.
    *pllTotal = m_pStream->Size(pllAvailable);
    return S_OK;
}

HRESULT CAsyncIo::Alignment(LONG* pAlignment) {
    if (pAlignment == nullptr) return E_POINTER;
    *pAlignment = static_cast<LONG>(m_pStream->Alignment());
    return S_OK;
}

BOOL CAsyncIo::IsAligned(LONG l) const {
    const LONG align = static_cast<LONG>(m_pStream->Alignment());
    // The mask works only when the alignment is a power of two. With 512, 1024 & 511 is 0 and
    // passes, while 1000 & 511 is 488 and fails.
    return (l & (align - 1)) == 0 ? TRUE : FALSE;
}

BOOL CAsyncIo::IsAligned(LONGLONG ll) const {
    const LONGLONG align = m_pStream->Alignment();
    return (ll & (align - 1)) == 0 ? TRUE : FALSE;
}

// Cancels only what is still queued; a read the worker has started runs to its end and arrives in
// m_done later. New requests are refused until EndFlush.
HRESULT CAsyncIo::BeginFlush() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bFlushing = true;
        // Queued requests come back cancelled, after any already done.
        while (!m_work.empty()) {
            CAsyncRequest request = m_work.front();
            m_work.pop_front();
            request.Cancel();
            m_done.push_back(request);
        }
    }
    // Wakes the waiters even if nothing was queued, since the flush alone may end their wait.
    m_doneChanged.notify_all();
    return S_OK;
}

HRESULT CAsyncIo::EndFlush() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = false;
    return S_OK;
}

void CAsyncIo::ThreadProc() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_workChanged.wait(lock, [this] { return m_bStopping || !m_work.empty(); });
        // Tested before the queue is served, so a stop does not wait for the remaining reads.
        if (m_bStopping) {
            // Requests left behind come back cancelled rather than never.
            while (!m_work.empty()) {
                m_work.front().Cancel();
                m_done.push_back(m_work.front());
                m_work.pop_front();
            }
            m_doneChanged.notify_all();
            return;
        }
        CAsyncRequest request = m_work.front();
        m_work.pop_front();
        // Counted under the same hold of the lock that took the request off the queue. Otherwise
        // WaitForNext could find both queues empty during a flush and report that nothing is left
        // while this read is still running.
        ++m_cItemsOut;
        // The read runs without m_lock, so that others can queue, collect or flush meanwhile.
        lock.unlock();
        request.Complete();
        lock.lock();
        --m_cItemsOut;
        m_done.push_back(request);
        m_doneChanged.notify_all();
    }
}
