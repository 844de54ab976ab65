// The pull model: a worker thread that reads a source's bytes through
// IAsyncReader in allocator-sized pieces and hands them on. Positions are in
// byte time (bytes x UNITS), as the reader encodes byte ranges in sample times.
#pragma once

#include "dshow/AMThread.h"
#include "dshow/ReaderInterfaces.h"

class CPullPin : public CAMThread {
public:
    CPullPin();
    ~CPullPin() override;

    // Takes the reader of pUnk (an output pin), agrees an allocator and the
    // length. bSync chooses synchronous reads over queued requests; pProps
    // asks for other buffers than the default.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync, ALLOCATOR_PROPERTIES* pProps = nullptr);
    HRESULT Disconnect();
    // Default: 5 buffers of 128 KiB unless pProps says otherwise.
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);

    // From another thread: flushes, pauses, stores the range and restarts.
    // On the worker thread (from Receive) the range is only stored for the next start.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    HRESULT Duration(REFERENCE_TIME* ptDuration);
    // Start of the range the running loop reads (aligned down); sample times are relative to it.
    REFERENCE_TIME CurrentSegmentStart() const { return m_tSegmentStart; }

    HRESULT Active() { return StartThread(); }
    HRESULT Inactive() { return StopThread(); }

    LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return ll & ~static_cast<LONGLONG>(lAlign - 1); }
    LONGLONG AlignUp(LONGLONG ll, LONG lAlign) { return (ll + (lAlign - 1)) & ~static_cast<LONGLONG>(lAlign - 1); }
    IAsyncReader* GetReader() {
        if (m_pReader != nullptr) m_pReader->AddRef();
        return m_pReader;
    }

    // Called on the worker thread.
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void OnError(HRESULT hr) = 0;
    // Called from Seek on the calling thread.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    enum ThreadMsg : DWORD { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };

    HRESULT StartThread();
    HRESULT PauseThread();
    HRESULT StopThread();
    DWORD ThreadProc() override;
    void Process();
    void ProcessSync();
    void ProcessAsync();
    void CleanupCancelled(LONG outstanding);
    HRESULT DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop);

    IAsyncReader* m_pReader = nullptr;  // counted
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    std::atomic<REFERENCE_TIME> m_tSegmentStart{0};
    BOOL m_bSync = TRUE;
    ThreadMsg m_State = TM_Exit;
    IMemAllocator* m_pAlloc = nullptr;  // counted
    CCritSec m_SeekLock;  // one seek at a time
};
