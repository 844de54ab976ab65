// An owned Win32 event with the small interface the streaming classes use.
#pragma once

#include "win32/Handle.h"
#include "win32/Sync.h"

class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE) : m_hEvent(CreateEvent(nullptr, fManualReset, FALSE, nullptr)) {}
    ~CAMEvent() {
        if (m_hEvent != nullptr) CloseHandle(m_hEvent);
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) {
        return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
    }
    // Polls without waiting (consumes an auto-reset event).
    BOOL Check() { return Wait(0); }

private:
    HANDLE m_hEvent;
};
