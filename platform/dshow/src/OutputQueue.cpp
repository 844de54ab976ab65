/*
 * Passes samples and stream events to a downstream input pin, either directly on the caller's
 * thread or through a queue emptied by a worker thread. Samples are gathered into batches, and end
 * of stream and new segment follow the samples that came before them. m_lock guards the queues,
 * the flags and m_hr, but is released before calls go downstream, which may block. A delivery
 * result other than S_OK stays in m_hr, and later samples are dropped until Reset or EndFlush
 * clears it.
 */
#include "dshow/OutputQueue.h"

#include "dshow/VfwErrors.h"

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin), m_pInputPin(nullptr), m_lBatchSize(lBatchSize > 0 ? lBatchSize : 1),
      m_bBatchExact(bBatchExact != FALSE) {
    // The list size, thread priority and flushing option are hints this layer does not need.
    (void)lListSize;
    (void)dwPriority;
    (void)bFlushingOpt;
    if (phr != nullptr) *phr = S_OK;
    if (m_pPin == nullptr) {
        if (phr != nullptr) *phr = E_POINTER;
        return;
    }
    m_pPin->AddRef();
    HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr)) {
        if (phr != nullptr) *phr = hr;
        return;
    }
    // S_FALSE promises that Receive does not block, so direct delivery will do; S_OK or an error
    // selects the thread.
    m_bQueue = bAuto ? (m_pInputPin->ReceiveCanBlock() != S_FALSE) : (bQueue != FALSE);
    if (m_bQueue) m_thread = std::thread([this] { ThreadProc(); });
}

COutputQueue::~COutputQueue() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bTerminate = true;
    }
    m_workChanged.notify_all();
    // Joining first means that the worker is no longer delivering when the samples and pins are
    // released. Queued items are dropped here, not delivered.
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DropQueuedLocked();
        for (IMediaSample* sample : m_direct) sample->Release();
        m_direct.clear();
    }
    if (m_pInputPin != nullptr) m_pInputPin->Release();
    if (m_pPin != nullptr) m_pPin->Release();
}

void COutputQueue::DropQueuedLocked() {
    for (Item& item : m_queue) {
        if (item.sample != nullptr) item.sample->Release();
    }
    m_queue.clear();
}

void COutputQueue::BeginFlush() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The flag is raised before the pin is flushed, so no new sample slips in behind the queue
        // that is being emptied.
        m_bFlushing = true;
        DropQueuedLocked();
        for (IMediaSample* sample : m_direct) sample->Release();
        m_direct.clear();
    }
    // Downstream refuses what the delivery thread still holds from now on.
    if (m_pPin != nullptr) m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    {
        // Whatever was being delivered when the flush began must be out first.
        std::unique_lock<std::mutex> lock(m_lock);
        // The worker thread is what sets m_bDelivering, so direct mode does not wait.
        m_idleChanged.wait(lock, [this] { return !m_bDelivering || !m_bQueue; });
    }
    if (m_pPin != nullptr) m_pPin->EndFlush();
    std::lock_guard<std::mutex> lock(m_lock);
    // Samples are accepted again once downstream has left its flush, and refusals collected during
    // the flush are forgotten with m_hr.
    m_bFlushing = false;
    m_hr = S_OK;
}

void COutputQueue::EOS() {
    if (!m_bQueue) {
        std::vector<IMediaSample*> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bFlushing) return;
            batch.swap(m_direct);
        }
        // A partly filled batch goes out before the end of stream, or its samples would arrive too
        // late.
        DeliverBatch(batch);
        DeliverControl(Item{Kind::EndOfStream, nullptr, 0, 0, 0});
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bFlushing) return;
        m_queue.push_back(Item{Kind::EndOfStream, nullptr, 0, 0, 0});
    }
    m_workChanged.notify_one();
}

void COutputQueue::SendAnyway() {
    if (!m_bQueue) {
        std::vector<IMediaSample*> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bFlushing) return;
            batch.swap(m_direct);
        }
        DeliverBatch(batch);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bFlushing) return;
        // DeliverControl does nothing for this item; its work is to end the batch in ThreadProc
        // and so push out an incomplete one.
        m_queue.push_back(Item{Kind::SendAnyway, nullptr, 0, 0, 0});
    }
    m_workChanged.notify_one();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    const Item item{Kind::NewSegment, nullptr, tStart, tStop, dRate};
    if (!m_bQueue) {
        std::vector<IMediaSample*> batch;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bFlushing) return;
            batch.swap(m_direct);
        }
        DeliverBatch(batch);
        DeliverControl(item);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bFlushing) return;
        m_queue.push_back(item);
    }
    m_workChanged.notify_one();
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
    LONG processed = 0;
    return ReceiveMultiple(&pSample, 1, &processed);
}

// The references added here are given back by DeliverBatch or when the samples are dropped. In
// queue mode the result tells of earlier deliveries, because these samples may not have gone out
// yet.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
    *nSamplesProcessed = 0;
    std::vector<IMediaSample*> batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // While flushing, or after downstream refused, samples are dropped.
        if (m_bFlushing || m_hr != S_OK) return m_bFlushing && m_hr == S_OK ? S_FALSE : m_hr;
        for (LONG i = 0; i < nSamples; ++i) {
            pSamples[i]->AddRef();
            if (m_bQueue) {
                m_queue.push_back(Item{Kind::Sample, pSamples[i], 0, 0, 0});
            } else {
                m_direct.push_back(pSamples[i]);
            }
        }
        *nSamplesProcessed = nSamples;
        // With a batch size of 4, three samples stay in m_direct and batch is empty, so
        // DeliverBatch returns at once; the fourth sends all four.
        if (!m_bQueue && static_cast<LONG>(m_direct.size()) >= m_lBatchSize) batch.swap(m_direct);
    }
    if (m_bQueue) {
        m_workChanged.notify_one();
    } else {
        DeliverBatch(batch);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hr;
}

void COutputQueue::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    std::lock_guard<std::mutex> lock(m_lock);
    return (m_queue.empty() && !m_bDelivering) ? TRUE : FALSE;
}

// Must be called without m_lock, which it takes itself. It uses up the references in batch whether
// the samples are delivered or, after an earlier failure, merely released.
void COutputQueue::DeliverBatch(std::vector<IMediaSample*>& batch) {
    if (batch.empty()) return;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        hr = m_hr;
    }
    if (hr == S_OK) {
        LONG processed = 0;
        hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &processed);
    }
    for (IMediaSample* sample : batch) sample->Release();
    batch.clear();
    if (hr != S_OK) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hr = hr;
    }
}

void COutputQueue::DeliverControl(const Item& item) {
    switch (item.kind) {
        case Kind::NewSegment:
            m_pPin->NewSegment(item.tStart, item.tStop, item.dRate);
            break;
        case Kind::EndOfStream:
            m_pPin->EndOfStream();
            break;
        default:
            break;
    }
}

void COutputQueue::ThreadProc() {
    std::vector<IMediaSample*> batch;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_workChanged.wait(lock, [this] { return m_bTerminate || !m_queue.empty(); });
        if (m_bTerminate) {
            // Samples already taken from the queue belong to this thread, so the destructor's
            // cleanup would miss them.
            for (IMediaSample* sample : batch) sample->Release();
            return;
        }

        // Gather samples up to a batch; a control item ends the batch and goes after it.
        bool control = false;
        Item controlItem{Kind::SendAnyway, nullptr, 0, 0, 0};
        // Given a batch size of 4 and a queue of two samples, an end of stream and a third sample,
        // the two go out, then the end of stream, and the third waits for the next round.
        while (!m_queue.empty() && static_cast<LONG>(batch.size()) < m_lBatchSize) {
            Item item = m_queue.front();
            m_queue.pop_front();
            if (item.kind == Kind::Sample) {
                batch.push_back(item.sample);
                continue;
            }
            control = true;
            controlItem = item;
            break;
        }
        const bool full = static_cast<LONG>(batch.size()) >= m_lBatchSize;
        if (!full && !control && m_bBatchExact) continue;  // wait for the rest of the batch

        // Set before the lock is given up, so EndFlush and IsIdle cannot mistake the emptied queue
        // for a finished delivery.
        m_bDelivering = true;
        lock.unlock();
        DeliverBatch(batch);
        if (control) DeliverControl(controlItem);
        lock.lock();
        m_bDelivering = false;
        m_idleChanged.notify_all();
    }
}
