// The I/O side of the asynchronous reader: a worker thread that completes
// queued read requests in order, and synchronous reads on the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dshow/AsyncStream.h"
#include "dshow/VfwErrors.h"
#include "win32/Sync.h"

class CAsyncRequest {
public:
    HRESULT Request(CAsyncStream* pStream, LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer,
                    LPVOID pContext, DWORD_PTR dwUser);
    // Positions and reads under the stream lock; S_FALSE with the shorter
    // length when fewer bytes than asked were read.
    HRESULT Complete();
    HRESULT Cancel() {
        m_hr = VFW_E_WRONG_STATE;
        return S_OK;
    }
    LPVOID GetContext() const { return m_pContext; }
    DWORD_PTR GetUser() const { return m_dwUser; }
    HRESULT GetHResult() const { return m_hr; }
    LONG GetActualLength() const { return m_lLength; }
    LONGLONG GetStart() const { return m_llPos; }

private:
    CAsyncStream* m_pStream = nullptr;
    LONGLONG m_llPos = 0;
    BOOL m_bAligned = FALSE;
    LONG m_lLength = 0;
    BYTE* m_pBuffer = nullptr;
    LPVOID m_pContext = nullptr;
    DWORD_PTR m_dwUser = 0;
    HRESULT m_hr = S_OK;
};

class CAsyncIo {
public:
    explicit CAsyncIo(CAsyncStream* pStream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    HRESULT Open(LPCWSTR pName) {
        (void)pName;
        return S_OK;
    }
    // Starts and stops the worker thread (with the output pin's activity).
    HRESULT AsyncActive();
    HRESULT AsyncInactive();

    // Queues a read; VFW_E_WRONG_STATE while flushing.
    HRESULT Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, LPVOID pContext, DWORD_PTR dwUser);
    // The next completed request (or, while flushing, a cancelled one:
    // VFW_E_WRONG_STATE); VFW_E_TIMEOUT when none came within dwTimeout ms.
    HRESULT WaitForNext(DWORD dwTimeout, LPVOID* ppContext, DWORD_PTR* pdwUser, LONG* pcbActual);
    HRESULT SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual, PVOID pvContext);
    HRESULT SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer);
    HRESULT Length(LONGLONG* pllTotal, LONGLONG* pllAvailable);
    HRESULT Alignment(LONG* pAlignment);
    BOOL IsAligned(LONG l) const;
    BOOL IsAligned(LONGLONG ll) const;

    // While flushing, queued requests come back cancelled and new ones are refused.
    HRESULT BeginFlush();
    HRESULT EndFlush();

private:
    void ThreadProc();

    CAsyncStream* m_pStream;
    std::mutex m_lock;
    std::condition_variable m_workChanged;  // work queued, or stop
    std::condition_variable m_doneChanged;  // request done, or flush
    std::deque<CAsyncRequest> m_work;
    std::deque<CAsyncRequest> m_done;
    LONG m_cItemsOut = 0;  // requests taken by the worker and not yet done
    bool m_bFlushing = false;
    bool m_bStopping = false;
    std::thread m_thread;
};
