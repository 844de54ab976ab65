/*
 * Passes graph events from the threads that raise them to the application. Queue appends an event,
 * wakes waiting readers and may notify a window; Get takes the oldest event, waiting if asked to.
 * One mutex guards the events, the notify settings and the set of cancelled default handlers, and
 * a Win32 event mirrors whether the queue holds anything.
 */
#include "dshow/GraphEventQueue.h"

#include <chrono>

#include "win32/Handle.h"
#include "win32/Sync.h"

// Manual reset and initially unsignaled: the handle stays signaled until Get or Clear empties the
// queue.
CGraphEventQueue::CGraphEventQueue() : m_hEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

CGraphEventQueue::~CGraphEventQueue() {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

void CGraphEventQueue::Queue(LONG code, LONG_PTR param1, LONG_PTR param2) {
    OAHWND hwnd = 0;
    LONG msg = 0;
    LONG_PTR instanceData = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The oldest give way: what is happening now matters more.
        if (m_events.size() >= kMaxQueued) m_events.pop_front();
        m_events.push_back(Event{code, param1, param2});
        SetEvent(m_hEvent);
        // With notification off hwnd stays 0, so nothing is posted, but the event is still queued.
        if ((m_flags & AM_MEDIAEVENT_NONOTIFY) == 0) {
            hwnd = m_hwnd;
            msg = m_msg;
            instanceData = m_instanceData;
        }
    }
    m_queued.notify_all();
    // Posted outside the lock: the window's thread may be draining right now.
    if (hwnd != 0) PostGraphNotify(hwnd, msg, instanceData);
}

HRESULT CGraphEventQueue::Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
    if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ready = [&] { return !m_events.empty(); };
    // A negative timeout waits without limit. Zero only polls, returning E_ABORT at once if the
    // queue is empty.
    if (msTimeout < 0) {
        m_queued.wait(lock, ready);
    } else if (!m_queued.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
        *code = 0;
        *param1 = 0;
        *param2 = 0;
        return E_ABORT;
    }
    const Event event = m_events.front();
    m_events.pop_front();
    // Reset under the lock that Queue holds for SetEvent, so a new event's signal cannot be wiped
    // out.
    if (m_events.empty()) ResetEvent(m_hEvent);
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

void CGraphEventQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
    ResetEvent(m_hEvent);
}

// The set holds only the exceptions: a code counts as default-handled until CancelDefault adds it.
bool CGraphEventQueue::IsDefaultHandled(LONG code) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancelled.count(code) == 0;
}

void CGraphEventQueue::CancelDefault(LONG code) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled.insert(code);
}

void CGraphEventQueue::RestoreDefault(LONG code) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cancelled.erase(code);
}

// A zero hwnd turns posting off.
void CGraphEventQueue::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hwnd = hwnd;
    m_msg = msg;
    m_instanceData = instanceData;
}

void CGraphEventQueue::SetNotifyFlags(LONG flags) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flags = flags;
}

LONG CGraphEventQueue::NotifyFlags() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_flags;
}
