// The splitter's pull reader: a worker thread that reads the recording through
// the source's IAsyncReader and hands each buffer to the input pin, front to
// back, or one list entry per buffer in the order the container reader gives
// (waiting, where it asks, for a still-growing file to hold the whole entry).
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "dshow/AMThread.h"
#include "dshow/ReaderInterfaces.h"

class CKVZSplitterFilter;
class CSplitterInputPin;

class CPullPin2 : public CAMThread {
public:
    explicit CPullPin2(CKVZSplitterFilter* pFilter);
    ~CPullPin2() override;

    // Takes the reader of pUnk and agrees the allocator; reads are always synchronous.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
    HRESULT Disconnect();
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);

    // Positions in byte time (bytes x 10,000,000). On the worker thread only
    // stored for the next start; elsewhere flush, pause, store, restart.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    // Pauses a pulling worker for the filter's seek; TRUE when it paused.
    BOOL PauseForSeek();

    HRESULT StartThread();
    HRESULT PauseThread();
    HRESULT StopThread();
    bool IsPulling();

    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void OnError(HRESULT hr) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // Where the entry of a delivered sample is noted (AVI chunk or MP4 frame index).
    virtual void SetDeliveredEntry(int entry) = 0;

protected:
    enum ThreadMsg : DWORD { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };

    DWORD ThreadProc() override;
    void Process();
    HRESULT DeliverSample(IMediaSample* pSample, REFERENCE_TIME tStart, REFERENCE_TIME tStop, int entry);
    // Waits until the source holds `end` bytes: Ready, PastEnd when it never
    // will, Stopped when told to stop.
    enum class ByteWait { Ready, PastEnd, Stopped };
    ByteWait WaitForBytes(LONGLONG end);

    IAsyncReader* m_pReader = nullptr;  // counted
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    BOOL m_bSync = TRUE;
    std::atomic<ThreadMsg> m_State{TM_Exit};
    IMemAllocator* m_pAlloc = nullptr;  // counted
    std::atomic<std::thread::id> m_dwWorkerThreadId{};
    CKVZSplitterFilter* m_pFilter;
    CCritSec m_SeekLock;
};

// The pull reader as the input pin uses it.
class CParserPullPin : public CPullPin2 {
public:
    CParserPullPin(CKVZSplitterFilter* pFilter, CSplitterInputPin* pInputPin);
    ~CParserPullPin() override;

    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    void OnError(HRESULT hr) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    void SetDeliveredEntry(int entry) override;

private:
    CSplitterInputPin* m_pInputPin;
};
