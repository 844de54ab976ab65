// A worker thread driven by requests: the caller sends a command with
// CallWorker and waits for the worker's Reply; the worker takes commands
// with GetRequest, or polls for one with CheckRequest between units of work.
#pragma once

#include <atomic>
#include <thread>

#include "dshow/AMEvent.h"
#include "win32/Sync.h"

class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread; FALSE when it already runs.
    BOOL Create();
    // Sends a request and returns the worker's reply; E_FAIL-like (DWORD)-1 without a thread.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end (it must be ending already, e.g. after an exit request).
    void Close();
    BOOL ThreadExists() const;
    // TRUE on the worker thread itself (where calling the worker would never return).
    BOOL IsWorkerThread() const { return std::this_thread::get_id() == m_workerId.load() ? TRUE : FALSE; }

    // Worker side.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dwReturn);
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    virtual DWORD ThreadProc() = 0;

    CCritSec m_AccessLock;  // serialises callers
    CCritSec m_WorkerLock;  // held by the worker while it runs a command

private:
    // Set for the whole of a request, cleared by Reply, so CheckRequest sees
    // a pending command without consuming it.
    CAMEvent m_EventSend{TRUE};
    CAMEvent m_EventComplete{FALSE};
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    std::thread m_thread;
    std::atomic<std::thread::id> m_workerId{};
};
