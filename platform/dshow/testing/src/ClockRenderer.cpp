/*
 * Plays the part of a video renderer by blocking each incoming sample in Render until the stream
 * time reaches its start, then logging it as presented. The streaming thread waits there on
 * m_changed while Run, Pause, Stop, Step and the flush calls change the state from other threads
 * and wake it. m_lock guards that shared state and is let go around NotifyEvent and the base class
 * state changes. A sample or the end of stream counts as cued, which Pause and GetState report.
 */
#include "dshowtest/ClockRenderer.h"

#include <chrono>
#include <cstring>

#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"

CClockRendererInput::CClockRendererInput(CClockRenderer* pRenderer, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Clock renderer input", pRenderer, pLock, phr, L"In"), m_pRenderer(pRenderer) {}

HRESULT CClockRendererInput::CheckMediaType(const CMediaType* pmt) {
    if (m_pRenderer->acceptedMajor == GUID_NULL) return S_OK;
    return pmt->majortype == m_pRenderer->acceptedMajor ? S_OK : S_FALSE;
}

HRESULT CClockRendererInput::Receive(IMediaSample* pSample) {
    // The filter lock is not taken here: Render may block for as long as the filter stays paused,
    // and holding the lock would keep the state from changing.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pRenderer->Render(pSample);
}

HRESULT CClockRendererInput::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    m_pRenderer->EndOfStream();
    return S_OK;
}

HRESULT CClockRendererInput::BeginFlush() {
    // Frees a sample blocked in Render first, so its Receive can return S_FALSE. EndFlush likewise
    // resets the renderer's state before the base pin lets new samples in.
    m_pRenderer->Flushing(true);
    return CBaseInputPin::BeginFlush();
}

HRESULT CClockRendererInput::EndFlush() {
    m_pRenderer->Flushing(false);
    return CBaseInputPin::EndFlush();
}

CClockRenderer::CClockRenderer(REFCLSID clsid)
    : CBaseFilter(L"Clock renderer", nullptr, &m_csFilter, clsid), m_input(this, &m_csFilter, nullptr) {}

CClockRenderer::~CClockRenderer() {
    Stop();
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
    if (m_pStreamClock != nullptr) m_pStreamClock->Release();
}

HRESULT CClockRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IVideoFrameStep && canStep) return GetInterface(static_cast<IVideoFrameStep*>(this), ppv);
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock lock(&m_csFilter);
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"Clock renderer seeking", GetOwner(), &hr, &m_input);
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CClockRenderer::SetSyncSource(IReferenceClock* pClock) {
    const HRESULT hr = CBaseFilter::SetSyncSource(pClock);
    std::lock_guard<std::mutex> lock(m_lock);
    // Taking the new reference before dropping the old one keeps the clock alive when the same one
    // is set again. Doing both under m_lock keeps StreamTimeLocked from using a released clock.
    if (pClock != nullptr) pClock->AddRef();
    if (m_pStreamClock != nullptr) m_pStreamClock->Release();
    m_pStreamClock = pClock;
    return hr;
}

HRESULT CClockRenderer::Stop() {
    {
        // Releases a held sample before the pins go inactive.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Runs without m_lock, which the streaming thread needs in order to leave Render. m_stopping
    // is cleared only afterwards, and the list of presentations survives the stop.
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = false;
    m_needPicture = true;
    m_eos = false;
    m_completeSent = false;
    m_stepLeft = 0;
    m_stepHold = false;
    return hr;
}

HRESULT CClockRenderer::Pause() {
    const HRESULT hr = CBaseFilter::Pause();
    m_changed.notify_all();
    if (FAILED(hr)) return hr;
    // Not cued yet: the pause completes later.
    std::lock_guard<std::mutex> lock(m_lock);
    // S_FALSE tells the caller that the change to paused is still under way; GetState can then be
    // used to wait for it.
    return m_holding || m_eos ? hr : S_FALSE;
}

HRESULT CClockRenderer::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    std::unique_lock<std::mutex> lock(m_lock);
    m_runStart = tStart;
    // Samples arriving from now on are due at their times, not shown at once.
    m_needPicture = false;
    // A plain run after a step plays on.
    if (m_stepLeft == 0) m_stepHold = false;
    m_changed.notify_all();
    // An end of stream that arrived while paused has not raised its EC_COMPLETE yet, so it goes
    // out here.
    SendCompleteIfDue(lock);
    return hr;
}

HRESULT CClockRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    if (FAILED(hr) || *State != State_Paused) return hr;
    std::unique_lock<std::mutex> lock(m_lock);
    const bool cued = m_changed.wait_for(lock, std::chrono::milliseconds(dwMSecs), [&] {
        return m_holding || m_eos || m_State != State_Paused;
    });
    return cued ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// Only sets the counters; frames advance while the filter runs. With Step(2), the first
// presentation lowers m_stepLeft to 1, the second to 0, which raises EC_STEP_COMPLETE and sets
// m_stepHold. The next sample then waits in Render until a run, another step or CancelStep, unless
// a stop or flush discards it. Zero frames are refused because 0 means no step is in progress.
HRESULT CClockRenderer::Step(DWORD dwFrames, IUnknown* pStepObject) {
    if (pStepObject != nullptr || dwFrames == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    m_stepLeft = dwFrames;
    m_stepHold = false;
    m_changed.notify_all();
    return S_OK;
}

HRESULT CClockRenderer::CanStep(LONG, IUnknown*) { return m_input.IsConnected() ? S_OK : S_FALSE; }

HRESULT CClockRenderer::CancelStep() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stepLeft = 0;
    m_stepHold = false;
    m_changed.notify_all();
    return S_OK;
}

// Call with m_lock held. A clock at 5,000,000 with a run start of 3,000,000 gives 2,000,000, or
// 0.2 s; a missing or failing clock gives 0.
REFERENCE_TIME CClockRenderer::StreamTimeLocked() {
    REFERENCE_TIME now = 0;
    if (m_pStreamClock == nullptr || FAILED(m_pStreamClock->GetTime(&now))) return 0;
    return now - m_runStart;
}

void CClockRenderer::Present(std::unique_lock<std::mutex>& lock, int frame, REFERENCE_TIME start,
                             bool whilePaused) {
    m_presented.push_back(Presentation{frame, start, whilePaused ? 0 : StreamTimeLocked(), whilePaused});
    m_changed.notify_all();
    // The picture shown on pausing does not use up a step.
    if (whilePaused || m_stepLeft == 0) return;
    if (--m_stepLeft == 0) {
        m_stepHold = true;
        // m_stepHold is already set when the lock opens for the event, so the next frame cannot
        // slip through. Other fields may have changed by the time the lock is held again.
        lock.unlock();
        NotifyEvent(EC_STEP_COMPLETE, FALSE, 0);
        lock.lock();
    }
}

HRESULT CClockRenderer::Render(IMediaSample* pSample) {
    int frame = -1;
    BYTE* data = nullptr;
    // A sample too short to hold the number is logged as frame -1.
    if (SUCCEEDED(pSample->GetPointer(&data)) && pSample->GetActualDataLength() >= 4) {
        std::memcpy(&frame, data, sizeof(frame));
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));

    std::unique_lock<std::mutex> lock(m_lock);
    bool shown = false;
    // True after a stop or a flush, but not after a run: pausing in mid-play holds the next sample
    // without showing it.
    if (m_State == State_Paused && m_needPicture) {
        Present(lock, frame, start, true);
        m_needPicture = false;
        shown = true;
    }
    m_holding = true;
    m_changed.notify_all();
    HRESULT result = S_OK;
    for (;;) {
        // Tested ahead of everything else on each pass, so a stop or flush wins over a sample that
        // has just come due. S_FALSE tells upstream to send no more.
        if (m_stopping || m_flushing || m_State == State_Stopped) {
            result = S_FALSE;
            break;
        }
        if (m_State == State_Running && !m_stepHold) {
            // Already logged as the paused picture, so running only releases it instead of
            // presenting it twice.
            if (shown) break;
            // Untimed samples, and all samples when there is no clock, are shown at once. So are
            // late ones, whose wait is negative: nothing is dropped for lateness.
            const REFERENCE_TIME wait = timed && m_pStreamClock != nullptr ? start - StreamTimeLocked() : 0;
            if (wait <= 0) {
                Present(lock, frame, start, false);
                break;
            }
            // A wait of 50,000 (5 ms) sleeps 5,001 microseconds; one of 400,000 (40 ms) is cut to
            // 10,000, after which the clock is read again.
            m_changed.wait_for(lock, std::chrono::microseconds(std::min<REFERENCE_TIME>(wait / 10 + 1, 10'000)));
            continue;
        }
        // Paused, or held after a step. The short timeout matters because the base class changes
        // m_State outside m_lock, so a notification could fall between the test above and this
        // wait.
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    m_holding = false;
    return result;
}

void CClockRenderer::EndOfStream() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_eos = true;
    m_changed.notify_all();
    SendCompleteIfDue(lock);
}

void CClockRenderer::SendCompleteIfDue(std::unique_lock<std::mutex>& lock) {
    if (!m_eos || m_completeSent || m_State != State_Running) return;
    // Marked before the lock opens, so that Run and EndOfStream meeting here raise the event once.
    m_completeSent = true;
    lock.unlock();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    lock.lock();
}

// Starting a flush only sets the flag and wakes Render; the reset waits for the flush to end, and
// it also drops a step in progress.
void CClockRenderer::Flushing(bool flushing) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flushing = flushing;
    if (!flushing) {
        // After a seek the first sample is the new picture, and the end comes again.
        m_needPicture = true;
        m_eos = false;
        m_completeSent = false;
        m_stepLeft = 0;
        m_stepHold = false;
    }
    m_changed.notify_all();
}

std::vector<Presentation> CClockRenderer::Presented() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_presented;
}

// `done` runs under m_lock, so it must not call Presented or other methods that take that lock.
BOOL CClockRenderer::WaitUntil(const std::function<bool(const std::vector<Presentation>&)>& done,
                               DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), [&] { return done(m_presented); })
               ? TRUE
               : FALSE;
}
