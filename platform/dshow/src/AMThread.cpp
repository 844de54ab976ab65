/*
 * Runs one worker thread and passes it requests one at a time. CallWorker stores a parameter,
 * signals the worker and sleeps until Reply hands back a result; the worker picks the parameter up
 * with GetRequest or CheckRequest.
 */
#include "dshow/AMThread.h"

#include "win32/Errors.h"

CAMThread::CAMThread() = default;

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    // A thread that has ended stays joinable until Close joins it, so Create refuses until then.
    if (m_thread.joinable()) return FALSE;
    m_thread = std::thread([this] {
        m_workerId = std::this_thread::get_id();
        ThreadProc();
        m_workerId = std::thread::id();
    });
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    if (IsWorkerThread()) return static_cast<DWORD>(E_UNEXPECTED);  // it would wait for itself
    CAutoLock lock(&m_AccessLock);
    if (!m_thread.joinable()) return static_cast<DWORD>(-1);
    m_dwParam = dwParam;
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close() {
    // A thread that joined itself would never return, so a call from the worker skips the join.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

BOOL CAMThread::ThreadExists() const { return m_thread.joinable() ? TRUE : FALSE; }

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    if (WaitForSingleObject(m_EventSend, 0) != WAIT_OBJECT_0) return FALSE;
    if (pParam != nullptr) *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dwReturn) {
    m_dwReturnVal = dwReturn;
    // Cleared before the caller wakes, or a new request could be lost.
    m_EventSend.Reset();
    m_EventComplete.Set();
}
