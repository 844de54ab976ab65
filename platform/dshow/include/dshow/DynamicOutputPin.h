// An output pin whose delivery can be blocked and whose streaming is tied to
// a stop event the filter hands it (SetConfigInfo, before the pin is made active).
#pragma once

#include <condition_variable>
#include <mutex>

#include "dshow/BaseOutputPin.h"

class CDynamicOutputPin : public CBaseOutputPin, public IPinFlowControl {
public:
    CDynamicOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CDynamicOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPinFlowControl
    HRESULT Block(DWORD dwBlockFlags, HANDLE hEvent) override;

    // The graph's configuration interface (not counted) and the filter's stop
    // event (not owned), which Inactive sets and Active resets.
    void SetConfigInfo(IGraphConfig* pGraphConfig, HANDLE hStopEvent);

    // E_FAIL without SetConfigInfo; otherwise resets the stop event and commits.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;

    // Every delivery happens between these two: a blocked pin waits here
    // until unblocked, or fails with VFW_E_STATE_CHANGED once stopping.
    HRESULT StartUsingOutputPin();
    void StopUsingOutputPin();
    bool StreamingThreadUsingOutputPin();

    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;

protected:
    IGraphConfig* m_pGraphConfig = nullptr;
    HANDLE m_hStopEvent = nullptr;
    BOOL m_bPinUsesReadOnlyAllocator = FALSE;

private:
    enum class BlockState { NotBlocked, Pending, Blocked };
    void BlockedLocked();

    std::mutex m_blockLock;
    std::condition_variable m_blockChanged;
    BlockState m_BlockState = BlockState::NotBlocked;
    HANDLE m_hNotifyCallerPinBlockedEvent = nullptr;  // not owned
    DWORD m_dwNumOutstandingOutputPinUsers = 0;
    bool m_bStopping = false;
};
