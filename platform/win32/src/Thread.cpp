/*
 * Runs Win32-style threads on std::thread and exposes them as waitable kernel objects. Both
 * creation calls wrap their routine in a lambda and go through StartThread, which returns a handle
 * once the new thread has published its id. When the routine returns, the thread stores its exit
 * code through Finish, which wakes the waiters. Exit code, finished flag and priority are shared
 * between threads under KernelLock.
 */
#include "win32/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/ThreadLocal.h"

#include "KernelObject.h"
#include "Unsupported.h"

namespace win32 {
namespace {

// Holds a code left by _endthreadex on this thread. Empty means that the routine's own return
// value counts.
BP_THREAD_LOCAL std::optional<DWORD> t_endThreadCode;

class ThreadObject : public KernelObject {
public:
    ~ThreadObject() override {
        // Not joinable when std::thread's constructor threw in StartThread. For a started thread,
        // one of the two branches below must run, because destroying a joinable std::thread
        // terminates the process.
        if (!m_thread.joinable()) return;
        // The last reference is dropped either by the thread itself (its
        // handle was closed while it ran) or by a closer after the thread
        // let go of its own reference, i.e. after its routine returned.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

    // Takes no lock itself, as WaitOn calls it with KernelLock already held. Nothing clears
    // m_finished, so a finished thread stays signalled.
    bool IsSignalled() const override { return m_finished; }

    // Code and flag change under one lock, so whoever sees the thread finished also sees its final
    // code.
    void Finish(DWORD exitCode) {
        std::lock_guard<std::mutex> guard(KernelLock());
        m_exitCode = exitCode;
        m_finished = true;
        NotifyWaiters();
    }

    // The flag decides, not the stored value: a routine that returns the number STILL_ACTIVE looks
    // the same to the caller as one still running.
    DWORD ExitCode() {
        std::lock_guard<std::mutex> guard(KernelLock());
        return m_finished ? m_exitCode : STILL_ACTIVE;
    }

    std::thread m_thread;
    int m_priority = THREAD_PRIORITY_NORMAL;  // guarded by KernelLock

private:
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
};

template <class Routine>
HANDLE StartThread(DWORD dwCreationFlags, Routine routine, LPDWORD lpThreadId) {
    if (dwCreationFlags & CREATE_SUSPENDED) {
        ReportUnsupported("CreateThread", "CREATE_SUSPENDED");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    std::mutex idLock;
    std::condition_variable idReady;
    std::optional<DWORD> id;
    try {
        // The thread holds its own reference so that closing the handle early
        // leaves the object alive until the routine has returned.
        object->m_thread = std::thread([self = object, routine, &idLock, &idReady, &id]() mutable {
            {
                // Notified under the lock: the creator's condition variable
                // lives on its stack and goes away as soon as it sees the id.
                std::lock_guard<std::mutex> guard(idLock);
                id = GetCurrentThreadId();
                idReady.notify_one();
            }
            const DWORD code = routine();
            // A recorded code wins over the returned one: after _endthreadex(7), a routine that
            // returns 5 finishes with 7.
            self->Finish(t_endThreadCode.value_or(code));
            t_endThreadCode.reset();
        });
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The predicate covers a thread that published its id before this wait began. Returning
    // earlier would destroy the lock, condition variable and id that the thread still uses by
    // reference.
    std::unique_lock<std::mutex> lock(idLock);
    idReady.wait(lock, [&id] { return id.has_value(); });
    // The routine may already be running here, so it must not count on the caller's id variable
    // being filled.
    if (lpThreadId) *lpThreadId = *id;
    return InsertHandle(std::move(object));
}

}  // namespace
}  // namespace win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return win32::StartThread(
        dwCreationFlags, [lpStartAddress, lpParameter] { return lpStartAddress(lpParameter); }, lpThreadId);
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*startAddress)(void*), void* argList, unsigned initFlag,
                              unsigned* thrdaddr) {
    if (startAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    HANDLE h = win32::StartThread(
        initFlag, [startAddress, argList] { return static_cast<DWORD>(startAddress(argList)); }, &id);
    // Written only on success; a failed start leaves the caller's variable as it was.
    if (h != nullptr && thrdaddr != nullptr) *thrdaddr = id;
    return reinterpret_cast<std::uintptr_t>(h);
}

// Only records the code; control goes back to the caller, and the thread finishes when its routine
// returns.
void _endthreadex(unsigned retval) { win32::t_endThreadCode = retval; }

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = win32::LookupHandleAs<win32::ThreadObject>(hThread);
    if (!thread || lpExitCode == nullptr) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = thread->ExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// Stores the number for GetThreadPriority to read back; the scheduler is not told.
BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    auto thread = win32::LookupHandleAs<win32::ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(win32::KernelLock());
    thread->m_priority = nPriority;
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    auto thread = win32::LookupHandleAs<win32::ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x7fffffff;  // THREAD_PRIORITY_ERROR_RETURN
    }
    std::lock_guard<std::mutex> guard(win32::KernelLock());
    return thread->m_priority;
}

DWORD SuspendThread(HANDLE) {
    win32::ReportUnsupported("SuspendThread", "stopping a thread from outside");
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
}

DWORD ResumeThread(HANDLE) {
    win32::ReportUnsupported("ResumeThread", "stopping a thread from outside");
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
}

void Sleep(DWORD dwMilliseconds) {
    // Zero gives up the rest of the time slice instead of sleeping.
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
