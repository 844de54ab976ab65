// The events a graph hands to its application: a queue with a wait, the
// per-code default handling the application can cancel, and the notify
// window told about every queued event. Any thread may queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "dshow/ControlInterfaces.h"

class CGraphEventQueue {
public:
    CGraphEventQueue();
    ~CGraphEventQueue();
    CGraphEventQueue(const CGraphEventQueue&) = delete;
    CGraphEventQueue& operator=(const CGraphEventQueue&) = delete;

    // Queues an event for the application and tells the notify window.
    void Queue(LONG code, LONG_PTR param1, LONG_PTR param2);
    // E_ABORT when none arrived within msTimeout (negative: wait for ever).
    HRESULT Get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout);
    // Removes every queued event.
    void Clear();

    bool IsDefaultHandled(LONG code);
    void CancelDefault(LONG code);
    void RestoreDefault(LONG code);

    void SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData);
    void SetNotifyFlags(LONG flags);
    LONG NotifyFlags();
    // A manual-reset event, signalled while the queue holds an event.
    HANDLE Handle() const { return m_hEvent; }

private:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    // Bounds the queue of an application that never drains it.
    static constexpr size_t kMaxQueued = 4096;

    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<Event> m_events;
    std::set<LONG> m_cancelled;
    OAHWND m_hwnd = 0;
    LONG m_msg = 0;
    LONG_PTR m_instanceData = 0;
    LONG m_flags = 0;
    HANDLE m_hEvent;
};
