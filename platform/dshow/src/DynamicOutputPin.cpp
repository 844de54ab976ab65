/*
 * Lets another thread hold back an output pin's data flow while the graph is running. Streaming
 * code brackets its use of the pin with StartUsingOutputPin and StopUsingOutputPin, and Block
 * takes effect only once no user is left. The state moves from NotBlocked to Blocked directly, or
 * through Pending while users remain. m_blockLock guards the state, the user count and
 * m_bStopping, and m_blockChanged wakes the waiters when they change.
 */
#include "dshow/DynamicOutputPin.h"

#include "dshow/VfwErrors.h"
#include "win32/Sync.h"

CDynamicOutputPin::CDynamicOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName) {}

CDynamicOutputPin::~CDynamicOutputPin() = default;

HRESULT CDynamicOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IPinFlowControl) return GetInterface(static_cast<IPinFlowControl*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Must be called before Active, which fails without both values. Neither is duplicated or given a
// reference here, so the caller keeps them alive.
void CDynamicOutputPin::SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent) {
    m_pGraphConfig = pGraphConfig;
    m_hStopEvent = hStopEvent;
}

HRESULT CDynamicOutputPin::Active() {
    if (m_pGraphConfig == nullptr || m_hStopEvent == nullptr) return E_FAIL;
    {
        std::lock_guard<std::mutex> lock(m_blockLock);
        m_bStopping = false;
    }
    // Inactive leaves the event signalled, so it is reset before streaming starts again.
    ResetEvent(m_hStopEvent);
    return CBaseOutputPin::Active();
}

HRESULT CDynamicOutputPin::Inactive() {
    {
        std::lock_guard<std::mutex> lock(m_blockLock);
        // Set under the lock so that a waiter cannot miss the change between testing its condition
        // and going to sleep.
        m_bStopping = true;
    }
    m_blockChanged.notify_all();
    // Wakes code that waits on the stop event rather than on m_blockChanged.
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);
    return CBaseOutputPin::Inactive();
}

HRESULT CDynamicOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    // CBaseOutputPin::DecideAllocator passes FALSE for read-only to NotifyAllocator, and this flag
    // agrees with that.
    if (SUCCEEDED(hr)) m_bPinUsesReadOnlyAllocator = FALSE;
    return hr;
}

HRESULT CDynamicOutputPin::Block(DWORD dwBlockFlags, HANDLE hEvent) {
    // Rejects flags other than the block bit; a value of 0 asks to unblock.
    if (dwBlockFlags & ~AM_PIN_FLOW_CONTROL_BLOCK) return E_INVALIDARG;
    std::unique_lock<std::mutex> lock(m_blockLock);
    if (!(dwBlockFlags & AM_PIN_FLOW_CONTROL_BLOCK)) {
        // Unblock: a pending block is cancelled, its caller's event set.
        if (m_BlockState == BlockState::NotBlocked) return S_FALSE;
        if (m_BlockState == BlockState::Pending && m_hNotifyCallerPinBlockedEvent != nullptr) {
            SetEvent(m_hNotifyCallerPinBlockedEvent);
        }
        m_BlockState = BlockState::NotBlocked;
        m_hNotifyCallerPinBlockedEvent = nullptr;
        m_blockChanged.notify_all();
        return S_OK;
    }
    // One block at a time: a second request fails whether the first is pending or complete.
    if (m_BlockState != BlockState::NotBlocked) return VFW_E_WRONG_STATE;
    // With nobody using the pin there is nothing to wait for, so the block is complete at once.
    if (m_dwNumOutstandingOutputPinUsers == 0) {
        m_BlockState = BlockState::Blocked;
        if (hEvent != nullptr) SetEvent(hEvent);
        return S_OK;
    }
    m_BlockState = BlockState::Pending;
    m_hNotifyCallerPinBlockedEvent = hEvent;
    if (hEvent != nullptr) return S_OK;  // the event is set once blocked
    // Synchronous: wait until the last user is done or the block is cancelled.
    m_blockChanged.wait(lock, [this] { return m_BlockState != BlockState::Pending || m_bStopping; });
    if (m_BlockState == BlockState::Blocked) return S_OK;
    // Streaming stopped before the block took effect, so the request is withdrawn; left Pending,
    // it would hold up later users.
    if (m_BlockState == BlockState::Pending) m_BlockState = BlockState::NotBlocked;
    return VFW_E_STATE_CHANGED;
}

// The caller must hold m_blockLock. The event is forgotten after being set, so it is signalled
// once per request.
void CDynamicOutputPin::BlockedLocked() {
    m_BlockState = BlockState::Blocked;
    if (m_hNotifyCallerPinBlockedEvent != nullptr) SetEvent(m_hNotifyCallerPinBlockedEvent);
    m_hNotifyCallerPinBlockedEvent = nullptr;
    m_blockChanged.notify_all();
}

HRESULT CDynamicOutputPin::StartUsingOutputPin() {
    std::unique_lock<std::mutex> lock(m_blockLock);
    // New users wait during Pending as well as Blocked, so the count can only fall while a block
    // is pending.
    m_blockChanged.wait(lock, [this] { return m_BlockState == BlockState::NotBlocked || m_bStopping; });
    if (m_BlockState != BlockState::NotBlocked) return VFW_E_STATE_CHANGED;
    ++m_dwNumOutstandingOutputPinUsers;
    return S_OK;
}

void CDynamicOutputPin::StopUsingOutputPin() {
    std::lock_guard<std::mutex> lock(m_blockLock);
    if (m_dwNumOutstandingOutputPinUsers > 0) --m_dwNumOutstandingOutputPinUsers;
    // The last user out completes a pending block. With two users, the first call takes the count
    // from 2 to 1 and changes nothing more; the second reaches 0 and blocks the pin.
    if (m_dwNumOutstandingOutputPinUsers == 0 && m_BlockState == BlockState::Pending) BlockedLocked();
}

bool CDynamicOutputPin::StreamingThreadUsingOutputPin() {
    std::lock_guard<std::mutex> lock(m_blockLock);
    // True only for the moment of the call, since the lock is released on return.
    return m_dwNumOutstandingOutputPinUsers > 0;
}

HRESULT CDynamicOutputPin::DeliverBeginFlush() { return CBaseOutputPin::DeliverBeginFlush(); }

HRESULT CDynamicOutputPin::DeliverEndFlush() { return CBaseOutputPin::DeliverEndFlush(); }
