/*
 * Implements waiting on one or several kernel objects with a single loop. The handles are first
 * turned into object references; WaitOn then checks the objects, consumes the signals that satisfy
 * the wait, or sleeps until notified or until a clock time comes. Checking and consuming happen
 * under one hold of KernelLock, so two waiters cannot take the same one-shot signal.
 */
#include <chrono>
#include <vector>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Sync.h"

#include "KernelObject.h"

namespace win32 {
namespace {

using Objects = std::vector<std::shared_ptr<KernelObject>>;

// The index of the signalled object that satisfies the wait, or -1.
// Any-of takes the lowest signalled index; all-of needs every object.
int SatisfiedIndex(const Objects& objects, bool waitAll) {
    if (waitAll) {
        for (const auto& o : objects)
            if (!o->IsSignalled()) return -1;
        // All-of has no single winner, so success is reported as index 0.
        return 0;
    }
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->IsSignalled()) return static_cast<int>(i);
    return -1;
}

void ConsumeSignals(const Objects& objects, bool waitAll, int index) {
    if (!waitAll) {
        // Only the reported object is consumed: with 1 and 2 both signalled, index 1 wins and 2
        // keeps its signal.
        objects[static_cast<std::size_t>(index)]->Consume();
        return;
    }
    for (const auto& o : objects) o->Consume();
}

using TimePoint = std::chrono::steady_clock::time_point;

// The earlier of the wait's deadline and the objects' clock-driven wake times.
TimePoint NextWake(const Objects& objects, TimePoint deadline) {
    TimePoint wake = deadline;
    for (const auto& o : objects)
        if (auto t = o->WakeTime(); t && *t < wake) wake = *t;
    return wake;
}

DWORD WaitOn(const Objects& objects, bool waitAll, DWORD dwMilliseconds) {
    const bool forever = dwMilliseconds == INFINITE;
    // Taken before the lock, so time spent getting the lock counts towards the time-out.
    const TimePoint deadline =
        forever ? TimePoint::max() : std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    Waiter waiter;
    std::unique_lock<std::mutex> lock(KernelLock());
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        // Checked before the time-out, so a signal that comes with it still counts.
        const int index = SatisfiedIndex(objects, waitAll);
        if (index >= 0) {
            ConsumeSignals(objects, waitAll, index);
            result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
            break;
        }
        // A zero time-out checks once and leaves without registering or sleeping.
        if (dwMilliseconds == 0 || (!forever && std::chrono::steady_clock::now() >= deadline)) break;
        if (!registered) {
            // Registration happens under the lock that the check held, so no signal can slip in
            // between check and sleep.
            for (const auto& o : objects) o->AddWaiter(&waiter);
            registered = true;
        }
        const TimePoint wake = NextWake(objects, deadline);
        // Sleeping releases the lock so that other threads can signal. Waking proves nothing by
        // itself, so the loop checks again.
        if (wake == TimePoint::max())
            waiter.cv.wait(lock);
        else
            waiter.cv.wait_until(lock, wake);
    }
    // The waiter lives on this stack, so the objects must drop their pointers to it before the
    // return.
    if (registered)
        for (const auto& o : objects) o->RemoveWaiter(&waiter);
    return result;
}

}  // namespace
}  // namespace win32

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    win32::Objects objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        // The references keep the objects alive through the wait even if another thread closes a
        // handle. One bad handle fails the call before any signal is consumed.
        auto object = win32::LookupHandle(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return win32::WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
