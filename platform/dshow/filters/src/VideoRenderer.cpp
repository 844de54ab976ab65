/*
 * Ends the video branch of a graph: takes pictures through its input pin, holds them until their
 * stream time is due on the graph clock and hands them to a drawing surface. The streaming thread
 * comes in through Receive and blocks inside Render, which sets the pace upstream, while
 * application threads change state through Pause, Run, Stop, the flush calls and Step. Both sides
 * share the streaming state under m_lock and wake each other through m_changed. Where both locks
 * are needed, m_csFilter is taken before m_lock, and events are sent with m_lock released.
 */
#include "dshowfilters/VideoRenderer.h"

#include <algorithm>
#include <chrono>

#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/FilterIds.h"

namespace {

// Longest single wait for a picture's time, so a changed clock is noticed.
constexpr REFERENCE_TIME kMaxWaitSlice = 100000;  // 10 ms

// Decides from a sample's flags and stream times whether its picture is skipped. With 40 ms
// pictures, one from -400000 to 0 is dropped, while one from -200000 to 200000 is shown because it
// is still current at time 0.
bool IsDropped(const AM_SAMPLE2_PROPERTIES& props) {
    if ((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0) return true;
    // An untimed sample cannot be placed before the segment start, so it is kept; Render treats it
    // as starting at 0.
    if ((props.dwSampleFlags & AM_SAMPLE_TIMEVALID) == 0) return false;
    // Pictures before the segment start (decoded from the key frame before a
    // seek target) are not shown; the picture that covers the start is.
    if ((props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0 && props.tStop > props.tStart) return props.tStop <= 0;
    // Without a usable stop time (missing, or not after the start) only the start can be judged,
    // so a negative one drops the picture.
    return props.tStart < 0;
}

}  // namespace

// ---- input pin ----

CVideoRendererInputPin::CVideoRendererInputPin(CVideoRenderer* pRenderer, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"Video renderer input", pRenderer, pLock, phr, L"Input"), m_pRenderer(pRenderer) {}

// DescribePicture is the whole test. SetMediaType repeats it to fill the renderer's m_layout, so
// the two must keep agreeing on what is acceptable.
HRESULT CVideoRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    PictureLayout layout;
    return DescribePicture(*pmt, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Writes the renderer's fields under m_lock, because Render and the size getters read them from
// other threads. A format block that is neither of the two video headers leaves the frame time at
// 0.
HRESULT CVideoRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(m_pRenderer->m_lock);
    if (!DescribePicture(*pmt, &m_pRenderer->m_layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_pRenderer->m_avgTimePerFrame = 0;
    if (pmt->formattype == FORMAT_VideoInfo) {
        m_pRenderer->m_avgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->AvgTimePerFrame;
    } else if (pmt->formattype == FORMAT_VideoInfo2) {
        m_pRenderer->m_avgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->AvgTimePerFrame;
    }
    // A source rectangle the application never chose follows the new picture size; one set through
    // SetSourcePosition or a single put survives the format change.
    if (m_pRenderer->m_defaultSource) {
        m_pRenderer->m_source = {0, 0, m_pRenderer->m_layout.width, m_pRenderer->m_layout.height};
    }
    return S_OK;
}

// Blocks the upstream thread in Render until the picture is due. The base class call has to come
// first, as it fills m_SampleProps, which IsDropped and Render read.
HRESULT CVideoRendererInputPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    // A dropped picture still answers S_OK; S_FALSE or a failure would tell upstream to stop
    // sending.
    if (IsDropped(m_SampleProps)) return S_OK;
    return m_pRenderer->Render(pSample);
}

// Can block like Receive: while running, EndOfInput returns only after the last picture's time is
// over or the wait is interrupted.
HRESULT CVideoRendererInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pRenderer->EndOfInput();
}

// The base class starts refusing samples, then BeginFlushing wakes a Receive held in Render, which
// leaves with S_FALSE. EndFlush goes in reverse, so the old end-of-stream and step marks are gone
// before samples are accepted again.
HRESULT CVideoRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    m_pRenderer->BeginFlushing();
    return S_OK;
}

HRESULT CVideoRendererInputPin::EndFlush() {
    m_pRenderer->EndFlushing();
    return CBaseInputPin::EndFlush();
}

// ---- filter ----

CVideoRenderer::CVideoRenderer(LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(kVideoRendererName, pUnk, &m_csFilter, clsid), m_input(this, &m_csFilter, nullptr) {}

// Balances the NonDelegatingAddRef made when the seeking helper was created.
CVideoRenderer::~CVideoRenderer() {
    if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
}

// CreateDefault and CreateMixing build the same class; only the CLSID handed to the base filter
// differs.
CUnknown* CVideoRenderer::CreateDefault(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CVideoRenderer(pUnk, CLSID_VideoRendererDefault);
}

CUnknown* CVideoRenderer::CreateMixing(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CVideoRenderer(pUnk, CLSID_VideoMixingRenderer);
}

HRESULT CVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (riid == IID_IVideoFrameStep) return GetInterface(static_cast<IVideoFrameStep*>(this), ppv);
    if (riid == IID_IShownPicture) return GetInterface(static_cast<IShownPicture*>(this), ppv);
    // Seeking is answered by a helper made on first request, which passes calls upstream through
    // m_input. It is aggregated on this filter's owner, so its reference is taken with the
    // non-delegating call: a plain AddRef would count on the owner and keep the filter alive.
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        // Keeps two threads asking at once from each creating a helper.
        CAutoLock lock(&m_csFilter);
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            m_pPosition = new CPosPassThru(L"Video renderer seeking", GetOwner(), &hr, &m_input);
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// A surface given here is pinned: m_surfaceFixed stops put_Owner from replacing it with one from
// the registry. Null lifts the pin, and the next put_Owner chooses the surface again.
void CVideoRenderer::SetSurface(IVideoSurface* surface) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_surface = surface;
    m_surfaceFixed = surface != nullptr;
}

// Marks the stream stopped and wakes the waiters before the base class stops, so a Receive held in
// Render leaves with VFW_E_WRONG_STATE. m_picturesHeld is not reset here, because Render lowers it
// itself on waking.
HRESULT CVideoRenderer::Stop() {
    CAutoLock lock(&m_csFilter);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streamState = State_Stopped;
        m_cued = false;
        m_endOfStream = false;
        m_completeSent = false;
        m_lastStop = 0;
        m_stepRemaining = 0;
        m_stepHold = false;
    }
    m_changed.notify_all();
    return CBaseFilter::Stop();
}

HRESULT CVideoRenderer::Pause() {
    CAutoLock lock(&m_csFilter);
    // m_streamState changes only after the base class has agreed, so a failed Pause leaves the
    // streaming side as it was.
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only a start from stopped asks for a new cue. Coming from running, m_cued stays as it
        // is, so once a picture has been shown GetState need not wait for another.
        if (m_streamState == State_Stopped) {
            m_cued = false;
            m_endOfStream = false;
            m_completeSent = false;
        }
        m_streamState = State_Paused;
    }
    m_changed.notify_all();
    return S_OK;
}

// tStart is the clock time that matches stream time 0; WaitUntilDue adds it to a picture's start.
// Clearing m_stepHold also releases a picture held after a step.
HRESULT CVideoRenderer::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    bool complete = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streamState = State_Running;
        m_runStart = tStart;
        m_stepHold = false;
        // The end arrived but was not reported, for example because the graph was paused, so it is
        // reported now. EndOfInput uses the same m_completeSent flag, which keeps the two from
        // both sending EC_COMPLETE.
        if (m_endOfStream && !m_completeSent) {
            m_completeSent = true;
            complete = true;
        }
    }
    m_changed.notify_all();
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// Takes only m_lock, which the wait releases. Holding m_csFilter here would block the very Run or
// Stop that should end the wait.
HRESULT CVideoRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> guard(m_lock);
    *State = m_State;
    if (m_State != State_Paused || !m_input.IsConnected()) return S_OK;
    // Cueing: paused without a picture to show yet.
    m_changed.wait_for(guard, std::chrono::milliseconds(dwMSecs),
                       [&] { return m_cued || m_endOfStream || m_streamState != State_Paused; });
    // End of stream counts as cued, or pausing on a stream without pictures would stay
    // intermediate. The timeout answer is a success code, so callers have to compare it instead of
    // testing for failure.
    return m_cued || m_endOfStream || m_streamState != State_Paused ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// Waits until the clock reaches m_runStart + start. The guard is locked on entry and exit but open
// during each sleep. True means go ahead, also when there is no clock or it fails; false means a
// flush, a state change or a step hold came first and the caller must look at the state again.
// shownAt receives the stream time read from the clock, and stays -1 when the clock did not
// decide.
bool CVideoRenderer::WaitUntilDue(std::unique_lock<std::mutex>& guard, REFERENCE_TIME start,
                                  REFERENCE_TIME* shownAt) {
    if (shownAt != nullptr) *shownAt = -1;
    for (;;) {
        if (m_flushing || m_streamState != State_Running || m_stepHold) return false;
        // A step shows its picture at once: the user asked for the next
        // picture, not for it at its time. Waiting for the clock added up to
        // a frame's duration to every step, and a busy machine's lateness
        // on top of it.
        if (m_stepRemaining > 0) return true;
        IReferenceClock* clock = m_pClock;
        if (clock == nullptr) return true;
        REFERENCE_TIME now = 0;
        if (FAILED(clock->GetTime(&now))) return true;
        // With a run started at 50000000, a picture starting at 400000 is due at 50400000. If the
        // clock then reads 50410000, shownAt becomes 410000, which is 1 ms late.
        const REFERENCE_TIME due = m_runStart + start;
        if (now >= due) {
            if (shownAt != nullptr) *shownAt = now - m_runStart;
            return true;
        }
        const REFERENCE_TIME wait = std::min(due - now, kMaxWaitSlice);
        // Turns 100 ns units into microseconds: a full slice of 100000 waits 10001. The added 1
        // keeps a rest below 10 units from becoming a zero wait that spins. A notify on m_changed
        // ends the sleep early.
        m_changed.wait_for(guard, std::chrono::microseconds(wait / 10 + 1));
    }
}

// Hands one picture to the surface and records its media time as shown. A buffer too short for the
// layout is skipped whole and leaves m_shownMediaTime unchanged. The surface runs under m_lock,
// which is not recursive, so it must not call back into methods that take that lock.
void CVideoRenderer::Present(const BYTE* data, size_t size, REFERENCE_TIME start, REFERENCE_TIME mediaTime,
                             REFERENCE_TIME shownAt) {
    // Called with m_lock held; the surface copies what it keeps.
    if (data == nullptr || size < m_layout.size) return;
    if (m_surface != nullptr) {
        // Applies to later pictures as well as the first: a window hidden by put_Visible while
        // AutoShow is on comes back with the next picture.
        if (m_autoShow != OAFALSE && m_visible == OAFALSE) ShowSurfaceLocked();
        VideoPicture picture;
        picture.data = data;
        // The layout's size is passed on, not the buffer's, so bytes after the picture are left
        // out.
        picture.size = m_layout.size;
        picture.layout = m_layout;
        picture.subtype = *m_input.CurrentMediaType().Subtype();
        picture.start = start;
        picture.mediaTime = mediaTime;
        picture.shownAt = shownAt;
        m_surface->Present(picture);
    }
    // Counted as shown with no surface too (a graph without a window): the
    // renderer did what it does to show it, and a wait for it must not
    // hang on the window's absence.
    m_shownMediaTime = mediaTime;
    m_changed.notify_all();
}

// Answers S_OK once the graph is paused and the picture with exactly this media time is the last
// one shown, and S_FALSE on timeout. The time last shown is written to shown in both cases.
HRESULT CVideoRenderer::WaitForPausedPicture(REFERENCE_TIME mediaTime, DWORD milliseconds, REFERENCE_TIME* shown) {
    std::unique_lock<std::mutex> guard(m_lock);
    const bool reached = m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
        // A held picture means a streaming thread is parked in Render; at end of stream none may
        // be, so m_endOfStream stands in. When cueing, Render raises the count before its wait
        // opens m_lock, so the wake-up sent by Present already finds it counted.
        return m_streamState == State_Paused && (m_picturesHeld > 0 || m_endOfStream) &&
               m_shownMediaTime == mediaTime;
    });
    if (shown != nullptr) *shown = m_shownMediaTime;
    return reached ? S_OK : S_FALSE;
}

HRESULT CVideoRenderer::GetShownMediaTime(REFERENCE_TIME* shown) {
    if (shown == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *shown = m_shownMediaTime;
    return S_OK;
}

void CVideoRenderer::ShowSurfaceLocked() {
    m_visible = OATRUE;
    if (m_surface != nullptr) m_surface->SetVisible(true);
}

// Shows one picture, going round the loop because a wake-up can bring a different state. Paused,
// the picture goes out at once and the thread is parked; running, it waits for its time. The local
// shown flag keeps a picture cued during pause from being presented twice. Returns S_FALSE on a
// flush and VFW_E_WRONG_STATE on a stop.
HRESULT CVideoRenderer::Render(IMediaSample* pSample) {
    const AM_SAMPLE2_PROPERTIES props = *m_input.SampleProps();
    // An untimed picture gets start 0, so it is due as soon as the run's own start time is
    // reached.
    const REFERENCE_TIME start = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0 ? props.tStart : 0;
    // The length is capped by the buffer and a negative one becomes 0, which keeps the cast to
    // size_t from producing a huge value.
    const size_t size = size_t(std::max<LONG>(0, std::min(props.lActual, props.cbBuffer)));
    LONGLONG mediaTime = -1, mediaStop = -1;
    // Any answer but S_OK means there is no full media time, marked by -1.
    if (pSample == nullptr || pSample->GetMediaTime(&mediaTime, &mediaStop) != S_OK) mediaTime = -1;
    bool shown = false;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            if (m_flushing) return S_FALSE;
            if (m_streamState == State_Stopped) return VFW_E_WRONG_STATE;
            if (m_streamState == State_Paused || m_stepHold) {
                // Whatever picture is held while paused is shown: paused from
                // running, the picture that waited for its time has already
                // moved the filters' position upstream, so the screen must
                // show it too or it lags the reported position by a frame.
                if (!shown && !m_stepHold) {
                    Present(props.pbBuffer, size, start, mediaTime, -1);
                    m_cued = true;
                    shown = true;
                    m_changed.notify_all();
                }
                // Held as the paused picture until the graph runs, flushes or stops.
                if (shown) ++m_picturesHeld;
                // Opens m_lock while asleep. Pause, Run, Stop, the flush calls, Step and
                // CancelStep all notify m_changed, and the next pass finds out which of them it
                // was.
                m_changed.wait(guard);
                if (shown) --m_picturesHeld;
                continue;
            }
            // Already on screen from a pause or a step, so returning simply lets upstream deliver
            // the next picture.
            if (shown) return S_OK;
            REFERENCE_TIME shownAt = -1;
            // The state changed during the wait; the top of the loop sorts out whether to leave,
            // to cue or to wait again.
            if (!WaitUntilDue(guard, start, &shownAt)) continue;
            Present(props.pbBuffer, size, start, mediaTime, shownAt);
            m_cued = true;
            // Kept for EndOfInput, which lets this picture's time run out before reporting the
            // end. Without a stop time the start has to serve.
            m_lastStop = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0 ? props.tStop : start;
            // After Step(3) the first two pictures take the count from 3 to 2 to 1 and pass; the
            // third brings it to 0 and is held.
            if (m_stepRemaining > 0 && --m_stepRemaining == 0) {
                // The stepped picture is held like a paused one: released, the
                // next picture would already pass the filters upstream, and
                // their position would run one frame ahead of the screen.
                m_stepHold = true;
                shown = true;
                guard.unlock();
                NotifyEvent(EC_STEP_COMPLETE, FALSE, 0);
                guard.lock();
                // The state may have changed while m_lock was open for the event, for instance by
                // another Step, so it is checked afresh before the thread parks.
                continue;
            }
            break;
        }
    }
    return S_OK;
}

// Records the end and, while running, blocks until m_lastStop has passed. If the last picture
// stops at 10400000, EC_COMPLETE goes out when the clock reaches m_runStart + 10400000. If a pause
// interrupts the wait, the mark stays and the next Run sends the event.
HRESULT CVideoRenderer::EndOfInput() {
    bool complete = false;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_flushing) return S_OK;
        m_endOfStream = true;
        m_changed.notify_all();
        // Running, the end comes once the last picture's time is over;
        // paused, Run reports it.
        if (m_streamState == State_Running && WaitUntilDue(guard, m_lastStop) && !m_completeSent) {
            m_completeSent = true;
            complete = true;
        }
    }
    if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void CVideoRenderer::BeginFlushing() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flushing = true;
    }
    m_changed.notify_all();
}

// Clears what belonged to the data before the flush. m_streamState stays, since a flush can come
// while paused or running; with m_cued cleared, a paused GetState waits for the first new picture.
void CVideoRenderer::EndFlushing() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flushing = false;
        m_cued = false;
        m_endOfStream = false;
        m_completeSent = false;
        m_lastStop = 0;
        m_stepRemaining = 0;
        m_stepHold = false;
    }
    m_changed.notify_all();
}

// ---- IVideoFrameStep ----

HRESULT CVideoRenderer::Step(DWORD dwFrames, IUnknown* pStepObject) {
    if (pStepObject != nullptr) return E_INVALIDARG;
    if (dwFrames == 0) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The cap keeps the count positive: 0x80000000 would turn into a negative LONG, and the
        // tests for a count above 0 would ignore the step.
        m_stepRemaining = LONG(std::min<DWORD>(dwFrames, 0x7FFFFFFF));
        // Releases the picture held by the previous step so the next can arrive. While the graph
        // is paused the count just waits for Run.
        m_stepHold = false;
    }
    m_changed.notify_all();
    return S_OK;
}

// S_FALSE is the answer for "no". bMultiple makes no difference because Step takes any count above
// zero.
HRESULT CVideoRenderer::CanStep(LONG bMultiple, IUnknown* pStepObject) {
    (void)bMultiple;
    if (pStepObject != nullptr) return E_INVALIDARG;
    return m_input.IsConnected() ? S_OK : S_FALSE;
}

// Drops the steps still to go and releases a held picture; if the graph is running, pictures
// follow the clock again.
HRESULT CVideoRenderer::CancelStep() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stepRemaining = 0;
        m_stepHold = false;
    }
    m_changed.notify_all();
    return S_OK;
}

// ---- IBasicVideo ----

#define BP_OUT(p) \
    if ((p) == nullptr) return E_POINTER

// Converts 100 ns units to seconds, so 400000 becomes 0.04. The result is 0 when the format gave
// no frame time.
HRESULT CVideoRenderer::get_AvgTimePerFrame(REFTIME* p) {
    BP_OUT(p);
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(m_lock);
    *p = double(m_avgTimePerFrame) / 10000000.0;
    return S_OK;
}
HRESULT CVideoRenderer::get_BitRate(LONG* p) {
    BP_OUT(p);
    *p = 0;
    return S_OK;
}
HRESULT CVideoRenderer::get_BitErrorRate(LONG* p) {
    BP_OUT(p);
    *p = 0;
    return S_OK;
}
HRESULT CVideoRenderer::get_VideoWidth(LONG* p) {
    BP_OUT(p);
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_layout.width;
    return S_OK;
}
HRESULT CVideoRenderer::get_VideoHeight(LONG* p) {
    BP_OUT(p);
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_layout.height;
    return S_OK;
}

// Makes the put and get pair for one edge of a rectangle. A put changes that field alone and
// clears the default flag, so the rectangle counts as chosen by the application from then on.
#define BP_RECT_FIELD(Name, rect, field, flag)                 \
    HRESULT CVideoRenderer::put_##Name(LONG v) {               \
        std::lock_guard<std::mutex> guard(m_lock);             \
        rect.field = v;                                        \
        flag = false;                                          \
        return S_OK;                                           \
    }                                                          \
    HRESULT CVideoRenderer::get_##Name(LONG* p) {              \
        BP_OUT(p);                                             \
        std::lock_guard<std::mutex> guard(m_lock);             \
        *p = rect.field;                                       \
        return S_OK;                                           \
    }
BP_RECT_FIELD(SourceLeft, m_source, left, m_defaultSource)
BP_RECT_FIELD(SourceWidth, m_source, width, m_defaultSource)
BP_RECT_FIELD(SourceTop, m_source, top, m_defaultSource)
BP_RECT_FIELD(SourceHeight, m_source, height, m_defaultSource)
BP_RECT_FIELD(DestinationLeft, m_destination, left, m_defaultDestination)
BP_RECT_FIELD(DestinationWidth, m_destination, width, m_defaultDestination)
BP_RECT_FIELD(DestinationTop, m_destination, top, m_defaultDestination)
BP_RECT_FIELD(DestinationHeight, m_destination, height, m_defaultDestination)
#undef BP_RECT_FIELD

HRESULT CVideoRenderer::SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    if (Width <= 0 || Height <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_source = {Left, Top, Width, Height};
    m_defaultSource = false;
    return S_OK;
}
HRESULT CVideoRenderer::GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (pLeft == nullptr || pTop == nullptr || pWidth == nullptr || pHeight == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *pLeft = m_source.left;
    *pTop = m_source.top;
    *pWidth = m_source.width;
    *pHeight = m_source.height;
    return S_OK;
}
// Takes the present picture size at once; the flag then lets SetMediaType refresh it when the
// format changes.
HRESULT CVideoRenderer::SetDefaultSourcePosition() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_source = {0, 0, m_layout.width, m_layout.height};
    m_defaultSource = true;
    return S_OK;
}
HRESULT CVideoRenderer::SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    if (Width <= 0 || Height <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_destination = {Left, Top, Width, Height};
    m_defaultDestination = false;
    return S_OK;
}
HRESULT CVideoRenderer::GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (pLeft == nullptr || pTop == nullptr || pWidth == nullptr || pHeight == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    // The default destination is worked out from m_window on each call, so it follows a resized
    // window without being stored. m_destination keeps the last explicit values meanwhile.
    const Rect r = m_defaultDestination ? Rect{0, 0, m_window.width, m_window.height} : m_destination;
    *pLeft = r.left;
    *pTop = r.top;
    *pWidth = r.width;
    *pHeight = r.height;
    return S_OK;
}
HRESULT CVideoRenderer::SetDefaultDestinationPosition() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultDestination = true;
    return S_OK;
}
HRESULT CVideoRenderer::GetVideoSize(LONG* pWidth, LONG* pHeight) {
    if (pWidth == nullptr || pHeight == nullptr) return E_POINTER;
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(m_lock);
    *pWidth = m_layout.width;
    *pHeight = m_layout.height;
    return S_OK;
}
HRESULT CVideoRenderer::GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) { return E_NOTIMPL; }
// Snapshots come from the transform filter; the renderer keeps no copy.
HRESULT CVideoRenderer::GetCurrentImage(LONG*, LONG*) { return E_NOTIMPL; }
// S_FALSE is a success code, so callers must compare with S_OK to learn the answer. The same holds
// for IsUsingDefaultDestination.
HRESULT CVideoRenderer::IsUsingDefaultSource() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_defaultSource ? S_OK : S_FALSE;
}
HRESULT CVideoRenderer::IsUsingDefaultDestination() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_defaultDestination ? S_OK : S_FALSE;
}

// ---- IVideoWindow ----

HRESULT CVideoRenderer::put_Caption(BSTR) { return S_OK; }
// The caller owns the returned string and frees it with SysFreeString.
HRESULT CVideoRenderer::get_Caption(BSTR* p) {
    BP_OUT(p);
    *p = SysAllocString(L"");
    return *p != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Makes a put and get pair that stores a value and reads it back unchecked. Of the three members,
// m_autoShow also steers Present.
#define BP_WINDOW_VALUE(Name, member)              \
    HRESULT CVideoRenderer::put_##Name(LONG v) {   \
        std::lock_guard<std::mutex> guard(m_lock); \
        member = v;                                \
        return S_OK;                               \
    }                                              \
    HRESULT CVideoRenderer::get_##Name(LONG* p) {  \
        BP_OUT(p);                                 \
        std::lock_guard<std::mutex> guard(m_lock); \
        *p = member;                               \
        return S_OK;                               \
    }
BP_WINDOW_VALUE(WindowStyle, m_style)
BP_WINDOW_VALUE(WindowStyleEx, m_styleEx)
BP_WINDOW_VALUE(AutoShow, m_autoShow)
#undef BP_WINDOW_VALUE

HRESULT CVideoRenderer::put_WindowState(LONG) { return S_OK; }
HRESULT CVideoRenderer::get_WindowState(LONG* p) {
    BP_OUT(p);
    *p = 0;
    return S_OK;
}
HRESULT CVideoRenderer::put_BackgroundPalette(LONG) { return S_OK; }
HRESULT CVideoRenderer::get_BackgroundPalette(LONG* p) {
    BP_OUT(p);
    *p = OAFALSE;
    return S_OK;
}
HRESULT CVideoRenderer::put_Visible(LONG Visible) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Stores one of the two automation booleans whatever was passed, so put_Visible(1) reads back
    // as OATRUE, which is -1.
    m_visible = Visible != OAFALSE ? OATRUE : OAFALSE;
    if (m_surface != nullptr) m_surface->SetVisible(m_visible != OAFALSE);
    return S_OK;
}
HRESULT CVideoRenderer::get_Visible(LONG* p) {
    BP_OUT(p);
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_visible;
    return S_OK;
}

// Moves one edge by way of SetWindowPosition, so its range check and the surface update apply here
// too. With a window of {10, 20, 640, 480}, put_Left(50) asks for (50, 20, 640, 480). The inner
// block ends first because SetWindowPosition locks m_lock again, which would deadlock.
#define BP_WINDOW_EDGE(Name, field)                                                              \
    HRESULT CVideoRenderer::put_##Name(LONG v) {                                                 \
        Rect r;                                                                                  \
        {                                                                                        \
            std::lock_guard<std::mutex> guard(m_lock);                                           \
            r = m_window;                                                                        \
        }                                                                                        \
        r.field = v;                                                                             \
        return SetWindowPosition(r.left, r.top, r.width, r.height);                              \
    }                                                                                            \
    HRESULT CVideoRenderer::get_##Name(LONG* p) {                                                \
        BP_OUT(p);                                                                               \
        std::lock_guard<std::mutex> guard(m_lock);                                               \
        *p = m_window.field;                                                                     \
        return S_OK;                                                                             \
    }
BP_WINDOW_EDGE(Left, left)
BP_WINDOW_EDGE(Width, width)
BP_WINDOW_EDGE(Top, top)
BP_WINDOW_EDGE(Height, height)
#undef BP_WINDOW_EDGE

HRESULT CVideoRenderer::put_Owner(OAHWND Owner) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_owner = Owner;
    // The registry is searched only here, so a surface has to be registered before its window is
    // made the owner. An unknown or zero owner leaves no surface, and Present then only does its
    // bookkeeping.
    if (!m_surfaceFixed) m_surface = Owner != 0 ? FindVideoSurface(Owner) : nullptr;
    // Position and visibility may have been set before there was a surface, so the stored values
    // are applied now.
    if (m_surface != nullptr) {
        m_surface->SetPosition(m_window.left, m_window.top, m_window.width, m_window.height);
        m_surface->SetVisible(m_visible != OAFALSE);
    }
    return S_OK;
}
HRESULT CVideoRenderer::get_Owner(OAHWND* p) {
    BP_OUT(p);
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_owner;
    return S_OK;
}
HRESULT CVideoRenderer::put_MessageDrain(OAHWND Drain) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drain = Drain;
    return S_OK;
}
HRESULT CVideoRenderer::get_MessageDrain(OAHWND* p) {
    BP_OUT(p);
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_drain;
    return S_OK;
}
HRESULT CVideoRenderer::get_BorderColor(LONG* p) {
    BP_OUT(p);
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_borderColor;
    return S_OK;
}
HRESULT CVideoRenderer::put_BorderColor(LONG Color) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_borderColor = Color;
    return S_OK;
}
HRESULT CVideoRenderer::get_FullScreenMode(LONG* p) {
    BP_OUT(p);
    *p = OAFALSE;
    return S_OK;
}
// Full screen is the player's own window business here.
HRESULT CVideoRenderer::put_FullScreenMode(LONG FullScreenMode) {
    return FullScreenMode == OAFALSE ? S_OK : E_NOTIMPL;
}
HRESULT CVideoRenderer::SetWindowForeground(LONG) { return S_OK; }
// Drawing happens in the owner window itself, so the owner's messages need
// no relaying to a window of the renderer's.
HRESULT CVideoRenderer::NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) { return S_OK; }
HRESULT CVideoRenderer::SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    // Zero is allowed for a window, unlike for the source and destination rectangles, which must
    // not be empty.
    if (Width < 0 || Height < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_window = {Left, Top, Width, Height};
    if (m_surface != nullptr) m_surface->SetPosition(Left, Top, Width, Height);
    return S_OK;
}
HRESULT CVideoRenderer::GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (pLeft == nullptr || pTop == nullptr || pWidth == nullptr || pHeight == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *pLeft = m_window.left;
    *pTop = m_window.top;
    *pWidth = m_window.width;
    *pHeight = m_window.height;
    return S_OK;
}
// The minimum and maximum are both the picture's own size, so they fail with VFW_E_NOT_CONNECTED
// until the pin is connected.
HRESULT CVideoRenderer::GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) { return GetVideoSize(pWidth, pHeight); }
HRESULT CVideoRenderer::GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) { return GetVideoSize(pWidth, pHeight); }
// No minimised state is kept, so the position to restore is the current one.
HRESULT CVideoRenderer::GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return GetWindowPosition(pLeft, pTop, pWidth, pHeight);
}
HRESULT CVideoRenderer::HideCursor(LONG) { return S_OK; }
HRESULT CVideoRenderer::IsCursorHidden(LONG* p) {
    BP_OUT(p);
    *p = OAFALSE;
    return S_OK;
}
#undef BP_OUT
