/*
 * Logs what arrives at a single input pin so that a test can inspect it or wait for it. The pin's
 * streaming calls build entries and hand them to the sink's Append, which stores them and wakes
 * WaitUntil. Two locks are in play: m_csFilter orders samples against state changes, while
 * m_logLock guards just the log and is taken inside the first, so reading the log does not wait
 * for the filter.
 */
#include "dshowtest/CaptureSink.h"

#include <algorithm>
#include <chrono>

#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"

CCaptureInputPin::CCaptureInputPin(CCaptureSink* pSink, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Capture input", pSink, pLock, phr, L"In"), m_pSink(pSink) {}

HRESULT CCaptureInputPin::CheckMediaType(const CMediaType* pmt) {
    // An empty list accepts any type; otherwise one match is enough, with the listed type as the
    // pattern.
    if (m_pSink->accepted.empty()) return S_OK;
    for (const CMediaType& type : m_pSink->accepted) {
        if (pmt->MatchesPartial(&type)) return S_OK;
    }
    return S_FALSE;
}

HRESULT CCaptureInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    // With nothing offered, position 0 already ends the enumeration.
    if (static_cast<size_t>(iPosition) >= m_pSink->offered.size()) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pSink->offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

HRESULT CCaptureInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pSink->m_csFilter);  // serialises with flushing and state changes
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Any answer but S_OK, S_FALSE included, goes back upstream and leaves no trace in the log.
    if (hr != S_OK) return hr;
    CaptureEntry entry{CaptureEntry::Sample};
    entry.timeResult = pSample->GetTime(&entry.start, &entry.stop);
    entry.flags = m_SampleProps.dwSampleFlags;
    // A negative length is raised to 0 first, as the cast would turn it into a huge size.
    entry.length = static_cast<size_t>(std::max<LONG>(0, pSample->GetActualDataLength()));
    // Without the bytes nothing picture-sized is made per sample: timing
    // probes measure the filter, not this sink.
    if (m_pSink->keepData) {
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        entry.data.assign(data, data + entry.length);
    }
    m_pSink->Append(std::move(entry));
    // Set after the entry is logged, so once GetState reports the sink as cued the sample can be
    // found in the log.
    m_pSink->m_bHaveSample = true;
    return S_OK;
}

HRESULT CCaptureInputPin::EndOfStream() {
    {
        CAutoLock lock(&m_pSink->m_csFilter);
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK) return hr;
        m_pSink->Append(CaptureEntry{CaptureEntry::EndOfStream});
    }
    // Raised after the lock's scope has closed, so that a reaction to the event can enter the
    // filter from another thread without waiting on this one.
    m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CCaptureInputPin::BeginFlush() {
    // The base call comes first so that new samples are refused by the time the entry appears.
    // EndFlush uses the reverse order, which puts its entry ahead of the first sample accepted
    // afterwards.
    CBaseInputPin::BeginFlush();
    m_pSink->Append(CaptureEntry{CaptureEntry::BeginFlush});
    return S_OK;
}

HRESULT CCaptureInputPin::EndFlush() {
    m_pSink->Append(CaptureEntry{CaptureEntry::EndFlush});
    return CBaseInputPin::EndFlush();
}

HRESULT CCaptureInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    CaptureEntry entry{CaptureEntry::NewSegment};
    entry.start = tStart;
    entry.stop = tStop;
    entry.rate = dRate;
    m_pSink->Append(std::move(entry));
    return S_OK;
}

CCaptureSink::CCaptureSink()
    : CBaseFilter(L"Capture sink", nullptr, &m_csFilter, GUID_NULL), m_input(this, &m_csFilter, nullptr) {}

CCaptureSink::~CCaptureSink() {
    // Drops the reference on the inner object itself; a plain Release would be passed on to the
    // owner, the filter being destroyed.
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
}

HRESULT CCaptureSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock lock(&m_csFilter);
        // Created on the first query and kept for the filter's life; the lock stops two queries
        // from each making one.
        if (m_pPosition == nullptr) {
            // Aggregated: its interfaces count on this filter.
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"Capture seeking", GetOwner(), &hr, &m_input);
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaptureSink::Pause() {
    // Only a pause from stopped starts cueing anew. Pausing while running keeps the flag, so a
    // sink that has had a sample stays cued.
    if (m_State == State_Stopped) m_bHaveSample = false;
    return CBaseFilter::Pause();
}

// Adds no wait of its own: the intermediate answer is given at once, whatever dwMSecs is.
HRESULT CCaptureSink::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    if (FAILED(hr) || !cues) return hr;
    return (*State == State_Paused && !m_bHaveSample) ? VFW_S_STATE_INTERMEDIATE : hr;
}

CBasePin* CCaptureSink::GetPin(int n) { return n == 0 ? &m_input : nullptr; }

void CCaptureSink::SetTryMyTypesFirst(bool first) { m_input.SetTryMyTypesFirst(first); }

void CCaptureSink::Append(CaptureEntry entry) {
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_log.push_back(std::move(entry));
    }
    m_logChanged.notify_all();
}

std::vector<CaptureEntry> CCaptureSink::Log() {
    std::lock_guard<std::mutex> lock(m_logLock);
    return m_log;
}

size_t CCaptureSink::Count(CaptureEntry::Kind kind) {
    std::lock_guard<std::mutex> lock(m_logLock);
    size_t n = 0;
    for (const CaptureEntry& e : m_log) n += e.kind == kind ? 1 : 0;
    return n;
}

// `done` runs with m_logLock held, so it must look only at the vector it is given: calling Log or
// Count from it would lock the same mutex twice. It is tested before the first wait, so a log that
// already satisfies it returns TRUE even with a timeout of 0.
BOOL CCaptureSink::WaitUntil(const std::function<bool(const std::vector<CaptureEntry>&)>& done,
                             DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_logLock);
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [&] { return done(m_log); })
               ? TRUE
               : FALSE;
}
