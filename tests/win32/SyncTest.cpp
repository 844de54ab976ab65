/*
 * Checks events, waitable timers, critical sections, interlocked counters and the last error of
 * the Win32 layer, with real threads. Most tests create an object, signal it from this thread or a
 * helper, and read the outcome from the result of a wait; a wait of 0 ms just polls the state.
 * Since a successful wait resets an auto-reset object, the waits themselves change what later
 * lines see, and their order matters. Sleeps give helpers time to block, and bounds on measured
 * time leave room for a loaded machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Sync.h"
#include "win32/Thread.h"
#include "win32/Time.h"
#include "win32/Timer.h"

namespace {

// Closes the handle at scope end.
struct ScopedHandle {
    explicit ScopedHandle(HANDLE h) : h(h) {}
    ~ScopedHandle() {
        // A failed create leaves null here, and then there is nothing to close.
        if (h) CloseHandle(h);
    }
    HANDLE h;
};

TEST(Events, AutoResetSignalIsConsumedByExactlyOneWait) {
    // The second argument chooses manual reset and the third the initial state, so this event is
    // auto-reset and starts unsignalled.
    ScopedHandle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
    // A signal with nobody waiting stays pending for the next wait...
    ASSERT_TRUE(SetEvent(e.h));
    // An event is a flag and not a counter: the second set changes nothing.
    ASSERT_TRUE(SetEvent(e.h));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    // ...and is gone after one wait, however often it was set.
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    ScopedHandle e(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    // Repeated waits succeed because none of them takes the signal away.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e.h));
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesOneOfSeveralWaiters) {
    ScopedHandle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> released{0};
    // The comparison adds 1 for a wait that got the signal and 0 for one that ran out of time.
    std::thread a([&] { released += WaitForSingleObject(e.h, 300) == WAIT_OBJECT_0; });
    std::thread b([&] { released += WaitForSingleObject(e.h, 300) == WAIT_OBJECT_0; });
    // Gives both threads time to block. Should one start late, the total is still 1, because an
    // untaken signal stays pending.
    Sleep(50);
    SetEvent(e.h);
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(Events, WaitWakesWhenAnotherThreadSets) {
    ScopedHandle e(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    std::thread setter([&] {
        Sleep(30);
        SetEvent(e.h);
    });
    EXPECT_EQ(WaitForSingleObject(e.h, INFINITE), WAIT_OBJECT_0);
    setter.join();
}

TEST(Events, TimeoutWaitsAboutTheGivenTime) {
    ScopedHandle e(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(e.h, 120), WAIT_TIMEOUT);
    const DWORD elapsed = GetTickCount() - start;
    // The 5 ms below the requested 120 allow for clock granularity; the wide upper bound allows
    // for a busy machine.
    EXPECT_GE(elapsed, 115u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(Events, BadHandlesFail) {
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    // A closed handle must be recognised as invalid, here and in the calls below, and give an
    // error result.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    // Named events would be shared between processes: not provided.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(MultipleWait, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    ScopedHandle abort(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle data(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    const HANDLE both[] = {abort.h, data.h};
    // The data event is set first on purpose: the result must follow the position in the array,
    // not the order of the signals.
    SetEvent(data.h);
    SetEvent(abort.h);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    // The first wait consumed abort alone, so data is still pending and index 1 comes back. After
    // that both are reset and the third wait runs out.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
}

TEST(MultipleWait, WakesOnTheLaterIndex) {
    ScopedHandle abort(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle data(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    const HANDLE both[] = {abort.h, data.h};
    std::thread setter([&] {
        Sleep(30);
        SetEvent(data.h);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(MultipleWait, WaitAllNeedsEveryObjectAndConsumesAll) {
    ScopedHandle a(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle b(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    const HANDLE both[] = {a.h, b.h};
    SetEvent(a.h);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    // The partial wait took nothing: a is still set.
    std::thread setter([&] {
        Sleep(30);
        SetEvent(b.h);
    });
    // A wait for all objects reports WAIT_OBJECT_0 on success, with no index of a particular
    // object.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT);  // auto-reset consumed
    EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_OBJECT_0);  // manual-reset kept
}

TEST(MultipleWait, InvalidArgumentsFail) {
    ScopedHandle a(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    // The first event is signalled, yet one bad handle fails the whole wait.
    const HANDLE withBad[] = {a.h, nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, withBad, FALSE, 0), WAIT_FAILED);
    // The count has to be refused before the handles are read, since the array holds two entries
    // only.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, withBad, FALSE, 0), WAIT_FAILED);
}

TEST(Timers, OneShotAndPeriodicExpiries) {
    ScopedHandle oneShot(CreateWaitableTimer(nullptr, TRUE, nullptr));
    ScopedHandle periodic(CreateWaitableTimer(nullptr, FALSE, nullptr));
    LARGE_INTEGER due{};
    // A negative due time is relative and counts in units of 100 ns, so 10000 units make 1 ms and
    // this is 500000 units.
    due.QuadPart = -50 * 10000LL;  // 50 ms from now
    ASSERT_TRUE(SetWaitableTimer(oneShot.h, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(oneShot.h, 0), WAIT_TIMEOUT);
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(oneShot.h, 5000), WAIT_OBJECT_0);  // wakes without any SetEvent
    EXPECT_GE(GetTickCount() - start, 45u);
    EXPECT_EQ(WaitForSingleObject(oneShot.h, 0), WAIT_OBJECT_0);  // manual reset: stays signalled

    due.QuadPart = -10 * 10000LL;
    // The first expiry comes after 10 ms and the next ones every 20 ms; the period is given in
    // milliseconds, unlike the due time. The timer is auto-reset, so each wait in the loop needs
    // an expiry of its own.
    ASSERT_TRUE(SetWaitableTimer(periodic.h, &due, 20, nullptr, nullptr, FALSE));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(periodic.h, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(CancelWaitableTimer(periodic.h));
    WaitForSingleObject(periodic.h, 0);  // an expiry that came before the cancel
    // 60 ms span three periods, so a timer that was still running would show itself.
    EXPECT_EQ(WaitForSingleObject(periodic.h, 60), WAIT_TIMEOUT);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CCritSec lock;
    CAutoLock outer(&lock);
    {
        CAutoLock inner(&lock);  // same thread enters again
    }
    std::atomic<bool> tried{false};
    std::atomic<bool> entered{false};
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // Taken before the other thread starts, so that its first try is bound to find the section
    // held.
    EnterCriticalSection(&cs);
    std::thread other([&] {
        EXPECT_FALSE(TryEnterCriticalSection(&cs));
        tried = true;
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
    });
    // On a loaded machine the other thread may start late: keep the section
    // held until it has tried.
    while (!tried.load()) Sleep(1);
    // Leaves the other thread time to get in wrongly, if the section did not keep it out.
    Sleep(30);
    EXPECT_FALSE(entered.load());
    // Must come before the join: the other thread is blocked on the section and could not finish
    // otherwise.
    LeaveCriticalSection(&cs);
    other.join();
    EXPECT_TRUE(entered.load());
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, CountsFromManyThreads) {
    LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads add 1000 each; a plain increment could lose updates and end below 4000.
            for (int i = 0; i < 1000; ++i) InterlockedIncrement(&counter);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4000);
    EXPECT_EQ(InterlockedDecrement(&counter), 3999);
    // Exchange returns the value it replaced, while the decrement above returns the new one.
    EXPECT_EQ(InterlockedExchange(&counter, 7), 3999);
    // The counter holds the expected 7, so 9 is stored; the old value 7 comes back and tells the
    // caller that the swap took place.
    EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 7), 7);
    EXPECT_EQ(counter, 9);
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread other([] {
        // A new thread starts with no error and does not inherit the one its creator set.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
