/*
 * Checks thread creation, exit codes and waiting on thread handles in the Win32 layer. The tests
 * steer their threads with events: a routine blocks on one until the test sets it, so the test
 * decides when the thread is still running and when it may end. A thread handle then serves in the
 * wait calls like a manual-reset event that is signalled once the thread has ended. What a thread
 * receives by pointer lives on the stack of the test, so each test waits for its thread before
 * that data goes away.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Sync.h"
#include "win32/Thread.h"

namespace {

// The parameter is the event handle itself and not a pointer to one. The tests find 42 again as
// the exit code.
DWORD WaitForGo(LPVOID param) {
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 42;
}

TEST(Threads, HandleIsSignalledWhenTheRoutineReturns) {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, go, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    DWORD code = 0;
    // The event is not set yet, so the thread cannot end; until it does, its exit code reads as
    // STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // A finished thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
    CloseHandle(go);
}

TEST(Threads, AbortEventBeforeThreadHandleWinsWhenBothAreSignalled) {
    HANDLE abort = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE go = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, go, 0, nullptr);
    // Makes sure the thread has ended, so that both entries of the list are signalled in the next
    // wait and only their order decides.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    const HANDLE list[] = {abort, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_OBJECT_0);
    ResetEvent(abort);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_OBJECT_0 + 1);
    for (HANDLE h : {abort, go, thread}) CloseHandle(h);
}

unsigned EndWithCode(void* param) {
    static_cast<std::atomic<int>*>(param)->store(1);
    // Ends the thread on the spot with code 7. The return below is not reached, so an exit code of
    // 0 would mean that this call had come back.
    _endthreadex(7);
    return 0;
}

TEST(Threads, BeginThreadExReturnsAJoinableHandle) {
    std::atomic<int> ran{0};
    unsigned id = 0;
    const std::uintptr_t h = _beginthreadex(nullptr, 0, EndWithCode, &ran, 0, &id);
    ASSERT_NE(h, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(h);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ran.load(), 1);
    CloseHandle(thread);
}

TEST(Threads, ClosingTheHandleEarlyLeavesTheThreadRunning) {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Handed over by address; the wait on done at the end keeps it valid until the thread has last
    // read it.
    struct Params {
        HANDLE go, done;
    } params{go, done};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* params = static_cast<Params*>(p);
            WaitForSingleObject(params->go, INFINITE);
            SetEvent(params->done);
            return 0;
        },
        &params, 0, nullptr);
    // Closing gives up the handle, not the thread. From here on the done event is the only sign
    // that it still runs.
    ASSERT_TRUE(CloseHandle(thread));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    CloseHandle(go);
    CloseHandle(done);
}

TEST(Threads, SuspendedStartIsRefused) {
    // The flag is refused and not ignored: a caller expecting a suspended thread would otherwise
    // get one that runs at once.
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, nullptr, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
