// Delivers samples, segments and end of stream to a downstream input pin
// on a thread of its own (or directly, when the downstream pin never blocks),
// in the order they were given. Each call returns the last refusal from
// downstream: S_FALSE while it flushes, or its failure.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/FilterInterfaces.h"
#include "win32/Thread.h"

constexpr LONG DEFAULTCACHE = 10;

class COutputQueue {
public:
    // bAuto: queue only when the downstream pin's Receive may block; else bQueue decides.
    // Samples go down in batches of lBatchSize (exactly, with bBatchExact, until SendAnyway or EOS).
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE,
                 DWORD dwPriority = THREAD_PRIORITY_NORMAL, bool bFlushingOpt = false);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Flushing runs on the caller's thread: queued items are dropped and the
    // downstream pin is told at once. Whatever is handed in from BeginFlush
    // to EndFlush belongs to the stream being flushed and is dropped as well:
    // samples, and segments and ends of stream too, which queued would reach
    // downstream after its EndFlush and end or restart the new stream (a
    // paused renderer given such an end of stream holds the queue until it
    // is heard, and the new samples behind it hold the upstream's buffers).
    void BeginFlush();
    void EndFlush();
    void EOS();
    void SendAnyway();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Takes a reference to each sample it keeps.
    HRESULT Receive(IMediaSample* pSample);
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
    // Clears a remembered refusal so delivery resumes.
    void Reset();
    BOOL IsIdle();
    BOOL IsQueued() const { return m_bQueue ? TRUE : FALSE; }

private:
    enum class Kind { Sample, NewSegment, EndOfStream, SendAnyway };
    struct Item {
        Kind kind;
        IMediaSample* sample;  // counted, for Kind::Sample
        REFERENCE_TIME tStart;
        REFERENCE_TIME tStop;
        double dRate;
    };

    void ThreadProc();
    // Delivers the gathered samples; called without the lock.
    void DeliverBatch(std::vector<IMediaSample*>& batch);
    void DeliverControl(const Item& item);
    void DropQueuedLocked();

    IPin* m_pPin;                 // counted
    IMemInputPin* m_pInputPin;    // counted
    bool m_bQueue = true;
    LONG m_lBatchSize;
    bool m_bBatchExact;
    std::mutex m_lock;
    std::condition_variable m_workChanged;
    std::condition_variable m_idleChanged;
    std::deque<Item> m_queue;
    std::vector<IMediaSample*> m_direct;  // a batch gathered on the caller's thread
    bool m_bFlushing = false;
    bool m_bTerminate = false;
    bool m_bDelivering = false;
    HRESULT m_hr = S_OK;  // last refusal from downstream
    std::thread m_thread;
};
