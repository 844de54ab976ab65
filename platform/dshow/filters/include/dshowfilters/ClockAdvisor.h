// The advise part of a reference clock: signals events when the clock
// reaches a time, once or periodically. A thread of its own polls the
// clock, so it follows a clock that is slaved to something else.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "win32/Types.h"

class CClockAdvisor {
public:
    explicit CClockAdvisor(std::function<REFERENCE_TIME()> now);
    ~CClockAdvisor();
    CClockAdvisor(const CClockAdvisor&) = delete;
    CClockAdvisor& operator=(const CClockAdvisor&) = delete;

    // period 0: once. Returns the cookie (never 0).
    DWORD_PTR Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE event);
    // FALSE when the cookie is unknown (already fired once, or never given).
    bool Remove(DWORD_PTR cookie);

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;
        HANDLE event;
    };
    void Run();

    std::function<REFERENCE_TIME()> m_now;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_quit = false;
    std::thread m_thread;
};
