/*
 * Implements Win32 events on the shared handle table: creation puts an Event behind a new handle,
 * and setting or resetting finds it again and changes its flag. Those changes run under
 * KernelLock, which waits also hold when they test and consume the signal. Only unnamed events are
 * offered; asking for a name fails with ERROR_NOT_SUPPORTED.
 */
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Sync.h"

#include "KernelObject.h"
#include "Unsupported.h"

namespace win32 {
namespace {

class Event : public KernelObject {
public:
    Event(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}

    bool IsSignalled() const override { return m_signalled; }
    void Consume() override {
        // An auto-reset event is cleared by the wait it satisfies, so one Set releases one wait; a
        // manual-reset event stays signalled until Reset.
        if (!m_manualReset) m_signalled = false;
    }

    void Set() {
        m_signalled = true;
        // Walks the waiter list, so the caller must hold KernelLock, as WithEvent does.
        NotifyWaiters();
    }
    void Reset() { m_signalled = false; }

private:
    const bool m_manualReset;
    bool m_signalled;
};

HANDLE CreateUnnamedEvent(BOOL bManualReset, BOOL bInitialState, bool named) {
    if (named) {
        ReportUnsupported("CreateEvent", "a named event");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

template <class F>
BOOL WithEvent(HANDLE h, F f) {
    // This reference keeps the event alive while f runs, even if another thread closes the handle.
    auto event = LookupHandleAs<Event>(h);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(KernelLock());
    f(*event);
    return TRUE;
}

}  // namespace
}  // namespace win32

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    return win32::CreateUnnamedEvent(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return win32::CreateUnnamedEvent(bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent) {
    return win32::WithEvent(hEvent, [](win32::Event& e) { e.Set(); });
}

BOOL ResetEvent(HANDLE hEvent) {
    return win32::WithEvent(hEvent, [](win32::Event& e) { e.Reset(); });
}
