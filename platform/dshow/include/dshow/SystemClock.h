// The system reference clock: 100-ns units from the monotonic clock, with
// one-shot and periodic advises signalled from a thread of its own. Graphs
// use it when no renderer offers a clock of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com/ComBase.h"
#include "dshow/FilterInterfaces.h"

class CSystemClock : public CUnknown, public IReferenceClock {
public:
    CSystemClock(LPUNKNOWN pUnk, HRESULT* phr);
    ~CSystemClock() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Never goes backwards; starts near 0 when the process starts.
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
    // Sets hEvent (an event handle) once the clock reaches baseTime + streamTime.
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                       DWORD_PTR* pdwAdviseCookie) override;
    // Sets hSemaphore (an event handle here: there are no semaphores) at
    // startTime and every periodTime after it until Unadvise.
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                           DWORD_PTR* pdwAdviseCookie) override;
    HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

    // The clock's time without an object (for code that needs "now").
    static REFERENCE_TIME Now();

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for one-shot
        HANDLE event;
    };
    HRESULT AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE event, DWORD_PTR* pCookie);
    void Worker();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_quit = false;
    std::thread m_thread;
};
