/*
 * Provides waitable timers without a thread or system timer behind them: a timer stores a due
 * time, and its expiry is worked out whenever a waiter looks. WaitOn in the wait code tests
 * IsSignalled, sleeps no later than WakeTime and calls Consume when the wait is satisfied. The
 * timer's changing state is shared under KernelLock, which the setting and cancelling calls take
 * themselves.
 */
#include "win32/Timer.h"

#include <chrono>

#include "win32/Errors.h"
#include "win32/LastError.h"

#include "KernelObject.h"
#include "Unsupported.h"

namespace win32 {
namespace {

using SteadyClock = std::chrono::steady_clock;

class Timer : public KernelObject {
public:
    explicit Timer(bool manualReset) : m_manualReset(manualReset) {}

    // Changes nothing, so a wait can test the timer without using up its signal.
    bool IsSignalled() const override { return m_signalled || (m_active && SteadyClock::now() >= m_due); }

    void Consume() override {
        // Must come before the reset: an expiry not yet latched would leave the due time in the
        // past, and the timer would still look signalled.
        Latch();
        if (!m_manualReset) m_signalled = false;
    }

    std::optional<SteadyClock::time_point> WakeTime() const override {
        if (!m_active) return std::nullopt;
        return m_due;
    }

    void Set(SteadyClock::time_point due, std::chrono::milliseconds period) {
        m_signalled = false;
        m_active = true;
        m_due = due;
        m_period = period;
    }

    void Cancel() {
        // Keeps an expiry that came before the cancel, which would otherwise be lost with
        // m_active.
        Latch();
        m_active = false;
    }

private:
    // Turns an expiry that has come into the stored signal and schedules the
    // next period (skipping periods a slow waiter missed).
    void Latch() {
        if (!m_active || SteadyClock::now() < m_due) return;
        m_signalled = true;
        if (m_period.count() == 0) {
            m_active = false;
            return;
        }
        // With due 100, period 50 and now 230 the due time moves to 250, and the missed expiries
        // merge into one signal. The period is above zero here, so the loop ends.
        const auto now = SteadyClock::now();
        while (m_due <= now) m_due += m_period;
    }

    const bool m_manualReset;
    bool m_signalled = false;
    bool m_active = false;
    SteadyClock::time_point m_due{};
    std::chrono::milliseconds m_period{0};
};

// Converts a due time in the original call's units to the steady clock.
SteadyClock::time_point DueTime(LONGLONG dueTime) {
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
    // Negative values are spans from now: -10000000 ticks is one second ahead.
    if (dueTime < 0) return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(Ticks(-dueTime));
    constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;
    // Other values are absolute UTC times. The remaining span is measured once, so a later change
    // of the wall clock does not move the due time.
    const auto untilDue = Ticks(dueTime - kUnixEpochAsFileTime) -
                          std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(untilDue);
}

}  // namespace
}  // namespace win32

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR lpTimerName) {
    if (lpTimerName != nullptr) {
        win32::ReportUnsupported("CreateWaitableTimer", "a named timer");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return win32::InsertHandle(std::make_shared<win32::Timer>(bManualReset != FALSE));
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* pDueTime, LONG lPeriod, PTIMERAPCROUTINE pfnCompletionRoutine,
                      LPVOID, BOOL) {
    if (pfnCompletionRoutine != nullptr) {
        win32::ReportUnsupported("SetWaitableTimer", "a completion routine");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto timer = win32::LookupHandleAs<win32::Timer>(hTimer);
    if (!timer || pDueTime == nullptr || lPeriod < 0) {
        SetLastError(timer ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(win32::KernelLock());
    timer->Set(win32::DueTime(pDueTime->QuadPart), std::chrono::milliseconds(lPeriod));
    // Waiters recompute their wake time.
    timer->NotifyWaiters();
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
    auto timer = win32::LookupHandleAs<win32::Timer>(hTimer);
    if (!timer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Sleeping waiters are not notified, since a cancel cannot satisfy them; they look again at
    // the old due time.
    std::lock_guard<std::mutex> guard(win32::KernelLock());
    timer->Cancel();
    return TRUE;
}
