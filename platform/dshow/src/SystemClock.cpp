/*
 * Serves a reference clock in 100 ns units and signals the handles callers register for given
 * times. AdviseTime and AdvisePeriodic check their arguments and pass through AddAdvise into
 * m_advises; a worker thread, started by the constructor and joined by the destructor, scans that
 * list and sleeps until the nearest due time. m_changed cuts the sleep short when an advise is
 * added or the clock quits. m_lock guards the list, the cookie counter and m_quit.
 */
#include "dshow/SystemClock.h"

#include <algorithm>
#include <chrono>

#include "dshow/VfwErrors.h"
#include "win32/Sync.h"

namespace {

// Longest a single advise may lie ahead (about 30 years): beyond it the
// arithmetic on REFERENCE_TIME would overflow.
constexpr REFERENCE_TIME kMaxAhead = 10'000'000LL * 60 * 60 * 24 * 365 * 30;

}  // namespace

CSystemClock::CSystemClock(LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(L"CSystemClock", pUnk, phr), m_thread([this] { Worker(); }) {}

CSystemClock::~CSystemClock() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CSystemClock(pUnk, phr); }

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CSystemClock::Now() {
    // Set once, on the first call in the process, and shared by every instance, so two clocks
    // agree and time counts from near 0.
    static const auto origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (pTime == nullptr) return E_POINTER;
    *pTime = Now();
    return S_OK;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                                 DWORD_PTR* pdwAdviseCookie) {
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (hEvent == nullptr) return E_INVALIDARG;
    // Both terms are bounded before they are added, so the sum cannot overflow. streamTime may be
    // negative; a sum already in the past fires on the worker's next pass.
    if (baseTime < 0 || streamTime < -kMaxAhead || baseTime > kMaxAhead || streamTime > kMaxAhead) {
        return E_INVALIDARG;
    }
    return AddAdvise(baseTime + streamTime, 0, hEvent, pdwAdviseCookie);
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                                     DWORD_PTR* pdwAdviseCookie) {
    if (pdwAdviseCookie == nullptr) return E_POINTER;
    *pdwAdviseCookie = 0;
    // A period of 0 marks a one-shot advise in AddAdvise, and the worker divides by the period
    // otherwise.
    if (hSemaphore == nullptr || startTime < 0 || startTime > kMaxAhead || periodTime <= 0) return E_INVALIDARG;
    return AddAdvise(startTime, periodTime, hSemaphore, pdwAdviseCookie);
}

HRESULT CSystemClock::AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE event, DWORD_PTR* pCookie) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        *pCookie = m_nextCookie++;
        m_advises.push_back(Advise{*pCookie, due, period, event});
    }
    m_changed.notify_all();
    return S_OK;
}

// S_FALSE also answers for a one-shot advise that has already fired. The worker signals under
// m_lock, so once this returns it no longer touches the removed entry's handle.
HRESULT CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = std::find_if(m_advises.begin(), m_advises.end(),
                                 [&](const Advise& a) { return a.cookie == dwAdviseCookie; });
    if (it == m_advises.end()) return S_FALSE;
    m_advises.erase(it);
    return S_OK;
}

void CSystemClock::Worker() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        const REFERENCE_TIME now = Now();
        REFERENCE_TIME next = now + 10'000'000;  // wake at least once a second
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            if (it->due <= now) {
                SetEvent(it->event);
                if (it->period == 0) {
                    it = m_advises.erase(it);
                    continue;
                }
                // A periodic advise that fell behind fires once, then keeps its rhythm.
                const REFERENCE_TIME missed = (now - it->due) / it->period + 1;
                // With due 100, period 40 and now 190, missed is 90 / 40 + 1 = 3 and due becomes
                // 220, the first beat after now.
                it->due += missed * it->period;
            }
            next = std::min(next, it->due);
            ++it;
        }
        // Dividing by 10 turns 100 ns units into microseconds; the 1 added keeps a remainder below
        // 10 from becoming a zero wait.
        m_changed.wait_for(lock, std::chrono::microseconds((next - now) / 10 + 1));
    }
}
