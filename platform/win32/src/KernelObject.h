// The objects behind handles, and the one lock that guards their state so
// that a wait on several objects sees them all at one instant.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "win32/Types.h"

namespace win32 {

// Guards every object's signal state and waiter list.
std::mutex& KernelLock();

// One waiting thread; objects notify it when they become signalled.
struct Waiter {
    std::condition_variable cv;
};

class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Both are called with KernelLock held.
    virtual bool IsSignalled() const { return false; }
    // A satisfied wait consumes the signal of an auto-reset object.
    virtual void Consume() {}
    // When an object becomes signalled by the clock (a timer), the time a
    // waiter must look again without being notified.
    virtual std::optional<std::chrono::steady_clock::time_point> WakeTime() const { return std::nullopt; }

    void AddWaiter(Waiter* w) { m_waiters.push_back(w); }
    void RemoveWaiter(Waiter* w);
    // Wakes the waiters; KernelLock held.
    void NotifyWaiters();

private:
    std::vector<Waiter*> m_waiters;
};

// Handle table: handles are small numbers that are never reused, so a stale
// or closed handle is recognised instead of touching freed memory.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

}  // namespace win32
