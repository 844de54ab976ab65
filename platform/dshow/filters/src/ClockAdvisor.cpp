/*
 * Signals event handles when a caller-supplied clock reaches their due times, using one worker
 * thread that the first Add starts. Add, Remove and the worker share the advise table under one
 * mutex; the destructor stops and joins the worker.
 */
#include "dshowfilters/ClockAdvisor.h"

#include <chrono>

#include "win32/Sync.h"

CClockAdvisor::CClockAdvisor(std::function<REFERENCE_TIME()> now) : m_now(std::move(now)) {}

CClockAdvisor::~CClockAdvisor() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    // Joined with the lock released, because Run must take m_lock again to leave its wait and see
    // m_quit.
    if (m_thread.joinable()) m_thread.join();
}

DWORD_PTR CClockAdvisor::Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE event) {
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD_PTR cookie = m_nextCookie++;
    m_advises[cookie] = Advise{due, period, event};
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_changed.notify_all();
    return cookie;
}

bool CClockAdvisor::Remove(DWORD_PTR cookie) {
    // Run signals under this same lock, so once Remove returns, this advise sets its event no
    // more.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_advises.erase(cookie) > 0;
}

void CClockAdvisor::Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_quit) {
        if (m_advises.empty()) {
            m_changed.wait(guard);
            continue;
        }
        const REFERENCE_TIME now = m_now();
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            if (now < it->second.due) {
                ++it;
                continue;
            }
            SetEvent(it->second.event);
            if (it->second.period > 0) {
                // Stepping from the old due time avoids drift: due 100, period 40, seen at 103
                // gives 140, not 143.
                it->second.due += it->second.period;
                ++it;
            } else {
                it = m_advises.erase(it);
            }
        }
        // Polling every millisecond keeps advises within a millisecond of
        // their time whatever the clock does between.
        m_changed.wait_for(guard, std::chrono::milliseconds(1));
    }
}
