// Moving through the open recording: close, play, pause, stop, the ends,
// seeking to a time, trace points, the camera switch, and the times the
// dialog shows.
#include <algorithm>
#include <chrono>

#include "FilterGraphManager.h"
#include "PlayerMessages.h"
#include "com/SafeArray.h"
#include "dshow/ShownPicture.h"
#include "GraphLog.h"
#include "GraphText.h"
#include "win32/Strings.h"
#include "win32/Sync.h"
#include "win32/Thread.h"

namespace playergraph {

namespace {

bool IsLocalRurOvMode(int m) {
    return m >= NON_STREAMING_RUROV2_MODE && m <= NON_STREAMING_RUROV4_SD_MODE && m % 2 == 1;
}
bool HasTracePoints(int videoMode) {
    const Container container = ContainerOf(videoMode);
    return container == Container::Kvz || container == Container::Matroska || container == Container::Mp4;
}
// Half a second: a time this close past a stream's last frame belongs to it.
constexpr REFERENCE_TIME kLastFrameSlack = 5000000;

// The elements of a VT_I8 array, lower to upper bound; unreadable ones skipped.
HRESULT ReadTimes(SAFEARRAY* array, std::vector<REFERENCE_TIME>& times, const char** failedCall) {
    LONG lower = 0, upper = -1;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (FAILED(hr)) return *failedCall = "SafeArrayGetLBound", hr;
    hr = SafeArrayGetUBound(array, 1, &upper);
    if (FAILED(hr)) return *failedCall = "SafeArrayGetUBound", hr;
    void* data = nullptr;
    hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) return *failedCall = "SafeArrayAccessData", hr;
    for (LONG i = lower; i <= upper; ++i) {
        LONGLONG value = 0;
        LONG index = i;
        if (SUCCEEDED(SafeArrayGetElement(array, &index, &value))) times.push_back(value);
    }
    hr = SafeArrayUnaccessData(array);
    if (FAILED(hr)) *failedCall = "SafeArrayUnaccessData";
    return hr;
}

}  // namespace

HRESULT CFilterGraphManager::WaitForSettledState(OAFilterState* state) {
    *state = State_Stopped;
    if (!m_pIMediaControl) return E_POINTER;
    // Bounded: a graph that never settles must not hold the user-interface thread.
    for (DWORD waited = 0;; waited += 1000) {
        const HRESULT hr = m_pIMediaControl->GetState(BudgetSlice(1000), state);
        if (FAILED(hr)) return hr;
        if (m_bClosing) return VFW_E_WRONG_STATE;
        if (hr != VFW_S_STATE_INTERMEDIATE) return S_OK;
        if (waited + 1000 >= kStateWaitLimitMs || BudgetExpired()) return VFW_E_TIMEOUT;
    }
}

namespace {
long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void CFilterGraphManager::BeginCommandBudget(DWORD milliseconds) { m_budgetDeadline = SteadyMs() + milliseconds; }

bool CFilterGraphManager::BudgetExpired() const {
    const long long deadline = m_budgetDeadline.load();
    return deadline != 0 && SteadyMs() >= deadline;
}

DWORD CFilterGraphManager::BudgetSlice(DWORD wanted) const {
    const long long deadline = m_budgetDeadline.load();
    if (deadline == 0)
        return wanted;
    const long long left = deadline - SteadyMs();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, wanted));
}

REFERENCE_TIME CFilterGraphManager::RefreshDuration() {
    if (m_pIMediaSeeking) {
        REFERENCE_TIME duration = 0;
        if (SUCCEEDED(m_pIMediaSeeking->GetDuration(&duration))) m_rtDuration = duration;
    }
    return m_rtDuration;
}

HRESULT CFilterGraphManager::CloseGraph() {
    // A running end-of-stream thread still calls into the graph.
    JoinEndOfStreamThread();
    if (m_pIMediaControl) {
        OAFilterState state = State_Stopped;
        m_pIMediaControl->GetState(1000, &state);
        if (state != State_Stopped) m_pIMediaControl->Stop();
    }
    m_events.Closed();
    DestroyGraph();
    ReleaseUnusedAudioRenderer(true);
    m_state.SetIndexComplete(FALSE);
    // No sound plays without a graph: the mixer's controls, which follow
    // these, must not act on the next recording before it is built.
    m_state.SetAudioStream1(FALSE);
    m_state.SetAudioStream2(FALSE);
    m_bMicrophone1Enabled = TRUE;
    m_bInCarAudioEnabled = TRUE;
    m_bMicrophone2Enabled = TRUE;
    m_rtDuration = 0;
    m_bOpen = FALSE;
    m_nDecoderId1 = kNoDecoder;
    m_nDecoderId2 = kNoDecoder;
    return S_OK;
}

void CFilterGraphManager::SetGraph(IGraphBuilder* graph) {
    // A failed build is not open, so the window does not close it, yet it
    // leaves its filters and the interfaces it took in the members: a
    // renderer's input pin that the next build keeps instead of finding its
    // own (every pause then waited out its bound on a renderer in no graph),
    // audio renderers still holding the sound output.
    if (m_pIGraphBuilder) CloseGraph();
    m_pIGraphBuilder = ComPtr<IGraphBuilder>(graph);
}

HRESULT CFilterGraphManager::DestroyGraph() {
    DetachVideoWindow(m_pIGraphBuilder.Get());
    if (m_pIMediaEventEx) m_pIMediaEventEx->SetNotifyWindow(0, LONG(WM_GRAPH_NOTIFY), 0);
    m_pIMediaEventEx = nullptr;
    {
        std::lock_guard lock(m_csAbortable);
        m_pAbortSource = nullptr;
        m_pAbortSplitter = nullptr;
    }
    m_pIKVZSourceFilter = nullptr;
    m_pIKVZSplitterFilter = nullptr;
    m_pIKVZTransformFilter = nullptr;
    // A later recording without interlaced pictures has no deinterlacer.
    m_pIFieldmix1 = nullptr;
    m_pIFieldmix2 = nullptr;
    m_pIAMVideoProcAmp = nullptr;
    m_pIMediaSeeking = nullptr;
    m_pIMediaControl = nullptr;
    m_pIBasicVideo = nullptr;
    m_pIBasicAudio1 = nullptr;
    m_pIBasicAudio2 = nullptr;
    m_bFirstSoundMono = false;
    m_pRendererInputPin = nullptr;
    if (m_pIGraphBuilder) {
        ComPtr<IObjectWithSite> site;
        site.QueryFrom(m_pIGraphBuilder.Get(), IID_IObjectWithSite);
        if (site) site->SetSite(nullptr);
        // Every pass starts over on the filters that remain, until none does.
        for (;;) {
            ComPtr<IEnumFilters> filters;
            ComPtr<IBaseFilter> filter;
            if (FAILED(m_pIGraphBuilder->EnumFilters(filters.Put())) || !filters ||
                filters->Next(1, filter.Put(), nullptr) != S_OK || !filter)
                break;
            ComPtr<IEnumPins> pins;
            if (SUCCEEDED(filter->EnumPins(pins.Put())) && pins) {
                ComPtr<IPin> pin;
                while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
                    ComPtr<IPin> peer;
                    if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
                        m_pIGraphBuilder->Disconnect(pin.Get());
                        m_pIGraphBuilder->Disconnect(peer.Get());
                    }
                }
            }
            if (FAILED(m_pIGraphBuilder->RemoveFilter(filter.Get()))) break;
        }
    }
    m_pIReferenceClock = nullptr;
    m_pTransformOutputPin = nullptr;
    m_pIGraphBuilder = nullptr;
    return S_OK;
}

template <typename Command> HRESULT CFilterGraphManager::TransportCommand(int during, int after, Command&& command) {
    const int before = m_state.ExchangePlayState(during);
    const HRESULT hr = command();
    m_state.SetPlayState(FAILED(hr) ? before : after);
    return hr;
}

HRESULT CFilterGraphManager::Play() {
    return TransportCommand(kPlayStarting, kPlayPlaying, [this] { return RunGraph(); });
}

HRESULT CFilterGraphManager::Pause() {
    return TransportCommand(kPlayPausing, kPlayPaused, [this] { return PauseGraph(); });
}

HRESULT CFilterGraphManager::PauseForData() {
    m_state.SetAutoPaused(TRUE);
    return Pause();
}

HRESULT CFilterGraphManager::StopKvz() {
    return TransportCommand(kPlayStopping, kPlayStopped, [this] { return StopGraph(); });
}

HRESULT CFilterGraphManager::RunGraph() {
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::Play(ENTERING)";
    if (!m_bOpen) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play(EXITING) - m_bOpen is FALSE";
        return VFW_E_WRONG_STATE;
    }
    if (!m_pIMediaControl) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play(EXITING) - Media Control is NULL";
        return E_POINTER;
    }
    SignalResume();
    OAFilterState state = State_Stopped;
    HRESULT hr = WaitForSettledState(&state);
    if (FAILED(hr)) return hr;
    if (state == State_Stopped) {
        if (m_bRewindOnPlay) {
            m_events.Time(0);
            // Only the position moves: the run below cues the first picture.
            // A seek that showed it first (pause, wait, stop) held the window
            // for twice a picture's way through the filters.
            hr = RewindWhileStopped();
            if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play() - rewind FAILED";
            m_bRewindOnPlay = FALSE;
        }
        hr = m_pIMediaControl->Run();
        if (FAILED(hr)) {
            GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play() - Stop-to-Run FAILED";
            return hr;
        }
    } else if (state == State_Paused) {
        hr = m_pIMediaControl->Run();
        if (FAILED(hr)) {
            GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Play() - Paused-to-Run FAILED";
            return hr;
        }
    }
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::Play(EXITING)";
    return m_pIKVZSplitterFilter ? m_pIKVZSplitterFilter->ResetFrameInfo() : S_OK;
}

HRESULT CFilterGraphManager::PauseGraph() {
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::Pause(ENTERING)";
    if (!m_bOpen) return VFW_E_WRONG_STATE;
    if (!m_pIMediaControl) return E_POINTER;
    SignalResume();
    HRESULT hr = m_pIMediaControl->Pause();
    for (int tries = 0; hr == S_FALSE; ++tries) {
        if (m_bClosing || tries >= kPauseRetryLimit || BudgetExpired()) return VFW_E_WRONG_STATE;
        Sleep(100);
        hr = m_pIMediaControl->Pause();
    }
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::Pause(EXITING)";
    if (FAILED(hr)) return hr;
    if (m_pIKVZSplitterFilter) hr = m_pIKVZSplitterFilter->ResetFrameInfo();
    // Last, just before the caller reads the time: a picture that reaches the
    // renderer meanwhile is waited for too.
    AwaitReachedPicture();
    return hr;
}

void CFilterGraphManager::AwaitReachedPicture() {
    // Paused from running, the picture that was waiting for its time is
    // shown by the renderer's streaming thread after the graph's pause has
    // returned, and a picture the transform filter has just finished is
    // still on its way to the renderer: the filter's time and metadata
    // already name it while the screen shows the one before, and a camera
    // switch issued at once would flush it unseen. The paused renderer shows
    // whatever picture reaches it. Paused between two pictures (the last one
    // shown, the next still being decoded or made), it holds none yet: the
    // next one still arrives, moves the filters' time and becomes the paused
    // picture. Until then the time names the picture the screen is about to
    // leave, and a camera switch made from it showed the other camera a
    // frame before the picture last on the screen. So the wait ends only
    // once the renderer holds the picture it stays on and that picture is
    // the one the filters' time names.
    if (!m_pRendererInputPin || !m_pIKVZTransformFilter) return;
    ComPtr<IShownPicture> renderer;
    {
        PIN_INFO info{};
        if (FAILED(m_pRendererInputPin->QueryPinInfo(&info)) || info.pFilter == nullptr) return;
        renderer.QueryFrom(info.pFilter, IID_IShownPicture);
        info.pFilter->Release();
    }
    if (!renderer) return;  // a renderer that cannot tell; nothing to wait for
    REFERENCE_TIME reached = -1, shown = -1;
    for (DWORD waited = 0; waited < kReachedPictureWaitLimitMs; waited += kReachedPictureSliceMs) {
        reached = GetCurrentMediaTime();
        if (reached < 0 || m_bClosing || BudgetExpired()) return;
        if (renderer->WaitForPausedPicture(reached, BudgetSlice(kReachedPictureSliceMs), &shown) == S_OK &&
            GetCurrentMediaTime() == reached)
            return;
    }
    GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::Pause() - the picture at " << reached
                           << " the filters reached was not held on the screen in " << kReachedPictureWaitLimitMs
                           << " ms; the screen shows the one at " << shown;
}

HRESULT CFilterGraphManager::StopGraph() {
    if (!m_bOpen) return S_FALSE;
    if (!m_pIMediaControl) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::StopKvz(EXITING) - IMediaControl is NULL";
        return E_NOINTERFACE;
    }
    SignalResume();
    HRESULT hr = m_pIMediaControl->Stop();
    if (SUCCEEDED(hr) && m_pIKVZSplitterFilter) hr = m_pIKVZSplitterFilter->ResetFrameInfo();
    m_bRewindOnPlay = TRUE;
    return hr;
}

HRESULT CFilterGraphManager::SeekToStart() {
    SignalResume();
    HRESULT hr = SetCurrentMediaTime(0, -1);
    if (SUCCEEDED(hr) && m_pIKVZSplitterFilter) hr = m_pIKVZSplitterFilter->ResetFrameInfo();
    m_events.Time(0);
    m_bRewindOnPlay = FALSE;
    return hr;
}

REFERENCE_TIME CFilterGraphManager::GetAvailable() {
    if (IsLocalRurOvMode(m_state.PlayerMode())) return RefreshDuration();
    REFERENCE_TIME available = 0;
    if (!m_pIKVZSplitterFilter) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::GetAvailable() - m_pIKVZSplitterFilter is NULL";
        return available;
    }
    if (FAILED(m_pIKVZSplitterFilter->GetAvailableDuration(&available)))
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::GetAvailable() - m_pIKVZSplitterFilter->GetAvailableDuration() FAILED";
    return available;
}

REFERENCE_TIME CFilterGraphManager::GetCurrentMediaTime() {
    std::lock_guard<std::recursive_mutex> lock(m_csGraph);
    if (!m_pIKVZTransformFilter) return -1;
    REFERENCE_TIME time = 0;
    m_pIKVZTransformFilter->GetCurrentMediaTime(&time);
    return time;
}

HRESULT CFilterGraphManager::SetCurrentMediaTime(REFERENCE_TIME current, REFERENCE_TIME stop) {
    m_events.TimeTicks(false);
    std::lock_guard<std::recursive_mutex> lock(m_csGraph);
    if (!m_pIMediaSeeking) return E_POINTER;
    m_events.MetadataReset();
    const REFERENCE_TIME duration = RefreshDuration();
    if (stop > duration) stop = duration;
    const REFERENCE_TIME available = GetAvailable();
    REFERENCE_TIME target = current;
    // The end itself is beyond what can be played too: no picture starts
    // there, so a seek to it (the slider's end when the recording lasts whole
    // seconds) would leave the picture where it was without a word.
    if (current > available || (current == available && available > 0)) {
        // Beyond what can be played: land a few frames before its end.
        if (IsLocalRurOvMode(m_state.PlayerMode())) {
            REFTIME perFrame = 0;
            if (!m_pIBasicVideo || FAILED(m_pIBasicVideo->get_AvgTimePerFrame(&perFrame))) return S_FALSE;
            target = available - 4 * REFERENCE_TIME(perFrame * 10000000.0);
        } else {
            int stream = -1;
            REFERENCE_TIME frame = 0;
            if (m_pIKVZSplitterFilter && m_pIKVZSplitterFilter->GetCurrentStream(&stream) == S_OK &&
                SUCCEEDED(m_pIKVZSplitterFilter->GetStreamFrameDuration(stream, &frame)))
                target = available - 4 * frame;
        }
    }
    if (stop != -1 && target > stop) target = stop;
    OAFilterState state = State_Stopped;
    HRESULT hr = WaitForSettledState(&state);
    if (FAILED(hr)) return hr;
    LONGLONG position = std::max<REFERENCE_TIME>(target, 0);
    LONGLONG end = stop == -1 ? duration : stop;
    hr = m_pIMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &end,
                                        AM_SEEKING_AbsolutePositioning);
    if (FAILED(hr)) return hr;
    // The position asked for is where the next Play goes on from, also after
    // a Stop or the end: it must not start again at 0.
    m_bRewindOnPlay = FALSE;
    if (state == State_Stopped) {
        // Show the picture at the new position and stay stopped.
        hr = PauseAndCue();
        if (SUCCEEDED(hr)) hr = m_pIMediaControl->Stop();
    }
    return hr;
}

HRESULT CFilterGraphManager::RewindWhileStopped() {
    m_events.TimeTicks(false);
    std::lock_guard<std::recursive_mutex> lock(m_csGraph);
    if (!m_pIMediaSeeking) return E_POINTER;
    m_events.MetadataReset();
    LONGLONG position = 0;
    LONGLONG end = RefreshDuration();
    return m_pIMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &end,
                                          AM_SEEKING_AbsolutePositioning);
}

HRESULT CFilterGraphManager::PauseAndCue() {
    // Pausing only starts the cue: the renderer holds the picture at the new
    // position once the graph has settled. Stopping before then would leave
    // the old picture on the screen and the old time reported.
    const HRESULT hr = PauseGraph();
    if (FAILED(hr)) return hr;
    OAFilterState cued = State_Stopped;
    WaitForSettledState(&cued);
    return hr;
}

HRESULT CFilterGraphManager::SeekToEnd() {
    if (!m_state.IndexComplete()) return S_FALSE;
    if (!m_pIKVZSplitterFilter || !m_pIMediaSeeking || !m_pIMediaControl) return E_POINTER;
    m_events.TimeTicks(false);
    m_events.MetadataReset();
    const REFERENCE_TIME available = GetAvailable();
    const REFERENCE_TIME duration = RefreshDuration();
    const bool whole = available == duration;
    HRESULT hr = S_OK;
    REFERENCE_TIME target = 0;
    LONGLONG end = duration;
    if (whole) {
        REFERENCE_TIME frameDuration = 0;
        PIP_MODE pip = PIP_OFF;
        if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->GetPictureInPictureMode(&pip);
        if (pip != PIP_OFF) {
            REFERENCE_TIME s0 = 0, s1 = 0;
            if (FAILED(hr = m_pIKVZSplitterFilter->GetStreamLastFrameTimes(0, &s0, &frameDuration))) return hr;
            if (FAILED(hr = m_pIKVZSplitterFilter->GetStreamLastFrameTimes(1, &s1, &frameDuration))) return hr;
            if (s0 == s1) {
                if (FAILED(hr = m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(&target, &frameDuration)))
                    return hr;
            } else if (std::max(s0, s1) - std::min(s0, s1) < kLastFrameSlack) {
                target = std::min(s0, s1);
            } else {
                target = s1;
            }
            if (target == 0) target = s1;
        } else if (FAILED(hr = m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(&target, &frameDuration))) {
            return hr;
        } else {
            // The camera shown may end before the recording does: its end is
            // the other camera's last picture, which the seek shows.
            REFERENCE_TIME shownEnd = 0, otherLast = 0;
            if (ShownCameraEndsFirst(&shownEnd, &otherLast)) target = std::max(target, otherLast);
        }
        LONGLONG position = target;
        hr = m_pIMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &end, AM_SEEKING_NoPositioning);
        if (SUCCEEDED(hr)) hr = m_pIMediaControl->StopWhenReady();
    } else {
        int stream = -1;
        REFERENCE_TIME frame = 0;
        if (m_pIKVZSplitterFilter->GetCurrentStream(&stream) == S_OK &&
            SUCCEEDED(m_pIKVZSplitterFilter->GetStreamFrameDuration(stream, &frame)))
            target = available - 4 * frame;
        OAFilterState state = State_Stopped;
        hr = WaitForSettledState(&state);
        if (SUCCEEDED(hr)) {
            LONGLONG position = std::max<REFERENCE_TIME>(target, 0);
            hr = m_pIMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &end,
                                                AM_SEEKING_NoPositioning);
            if (SUCCEEDED(hr) && state == State_Stopped) hr = m_pIMediaControl->StopWhenReady();
            else if (SUCCEEDED(hr) && state == State_Running) m_pIMediaControl->Run();
        }
    }
    m_events.Time(available);
    if (FAILED(hr)) return hr;
    hr = m_pIKVZSplitterFilter->ResetFrameInfo();
    if (!whole) return S_FALSE;
    m_bRewindOnPlay = TRUE;
    return hr;
}

bool CFilterGraphManager::ShownCameraEndsFirst(REFERENCE_TIME* shownEnd, REFERENCE_TIME* otherLast) {
    const int shown = ShownCamera();
    BOOL present = FALSE;
    if (shown < 0 || FAILED(m_pIKVZSplitterFilter->GetStreamValidation(STREAM_TYPE(1 - shown), &present)) || !present)
        return false;
    REFERENCE_TIME last = 0, lastDuration = 0, otherDuration = 0;
    if (FAILED(m_pIKVZSplitterFilter->GetStreamLastFrameTimes(shown, &last, &lastDuration)) ||
        FAILED(m_pIKVZSplitterFilter->GetStreamLastFrameTimes(1 - shown, otherLast, &otherDuration)))
        return false;
    *shownEnd = last + lastDuration;
    // A last picture that lasts to the other's last (ends the index evens
    // out) is there to the end of the recording. The splitter's seek answers
    // a time past the shown camera's end by the same rule.
    return *shownEnd <= *otherLast;
}

bool CFilterGraphManager::RecordingsLastPicture(REFERENCE_TIME* lastStart) {
    const int shown = ShownCamera();
    REFERENCE_TIME duration = 0;
    if (shown < 0 || FAILED(m_pIKVZSplitterFilter->GetStreamLastFrameTimes(shown, lastStart, &duration)) ||
        *lastStart <= 0)
        return false;
    BOOL present = FALSE;
    REFERENCE_TIME otherStart = 0;
    if (SUCCEEDED(m_pIKVZSplitterFilter->GetStreamValidation(STREAM_TYPE(1 - shown), &present)) && present &&
        SUCCEEDED(m_pIKVZSplitterFilter->GetStreamLastFrameTimes(1 - shown, &otherStart, &duration)))
        *lastStart = std::max(*lastStart, otherStart);
    return true;
}

void CFilterGraphManager::PlayOnOtherCamera() {
    if (!m_pIMediaControl || !m_pIKVZSplitterFilter) return;
    OAFilterState state = State_Stopped;
    // Paused or stepping, the picture stays: a step or seek past the end
    // shows the other camera on its own.
    if (m_pIMediaControl->GetState(0, &state) != S_OK || state != State_Running) return;
    REFERENCE_TIME shownEnd = 0, otherLast = 0, last = 0, lastDuration = 0;
    if (!ShownCameraEndsFirst(&shownEnd, &otherLast) ||
        FAILED(m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(&last, &lastDuration)))
        return;
    // A report from before a seek back finds the shown picture earlier than
    // the camera's last: playback there goes on as it is.
    const REFERENCE_TIME now = GetCurrentMediaTime();
    if (now < last) return;
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::PlayOnOtherCamera() - camera " << ShownCamera() + 1
                        << " ends at " << shownEnd << " (picture shown: " << now
                        << "), playing on with the other camera";
    const HRESULT hr = SetCurrentMediaTime(shownEnd, -1);
    if (FAILED(hr)) {
        // The picture would stay while the sound plays on: told as a
        // playback failure, paused on the camera's last picture.
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::PlayOnOtherCamera() - the seek to " << shownEnd
                               << " failed (0x" << HexCode(hr) << ")";
        OnPlaybackFailed(hr, true);
    }
}

HRESULT CFilterGraphManager::SeekToNextTracePoint(REFERENCE_TIME from, REFERENCE_TIME* point) {
    if (!HasTracePoints(m_state.VideoMode())) return S_FALSE;
    if (!m_pIKVZSplitterFilter) return E_POINTER;
    REFERENCE_TIME next = 0;
    HRESULT hr = m_pIKVZSplitterFilter->GetNextTracePointTime(from, &next);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        // A point marked after the recording's last picture names that
        // picture: a seek past the end would land a few pictures before it.
        // A point after the shown camera's end while the other camera still
        // records is sought as it is: the splitter shows the other camera there.
        REFERENCE_TIME lastStart = 0;
        if (RecordingsLastPicture(&lastStart) && next > lastStart) {
            GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::SeekToNextTracePoint() - the trace point at " << next
                                << " lies past the last picture at " << lastStart << ": that picture is shown";
            next = lastStart;
        }
    }
    // Looking from past the last picture, such a point is behind: none is ahead.
    if (hr == S_OK && next < from) hr = S_FALSE;
    if (hr == S_OK) {
        SignalResume();
        // A seek that did not move is the command's failure, not the reset's success.
        const HRESULT seek = SetCurrentMediaTime(next, -1);
        if (FAILED(seek)) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::SeekToNextTracePoint() - the seek to " << next
                                   << " failed (0x" << HexCode(seek) << ")";
            return seek;
        }
        if (point) *point = next;
    }
    const HRESULT reset = m_pIKVZSplitterFilter->ResetFrameInfo();
    // No trace point after `from`: nothing moved, which the caller must be
    // able to tell from a jump.
    return FAILED(reset) || hr == S_OK ? reset : S_FALSE;
}

HRESULT CFilterGraphManager::SeekToTracePointAfter(REFERENCE_TIME now) {
    REFERENCE_TIME from = NextTraceFrom(now);
    for (int passed = 0;; ++passed) {
        REFERENCE_TIME point = -1;
        const HRESULT hr = SeekToNextTracePoint(from, &point);
        // One picture past `now` is a guess from the stream's frame duration:
        // a picture that lasts longer (a recording whose frame rate drops)
        // still holds a point found past the guess, and the jump shows the
        // picture shown already; pressed again, the button found that point
        // again and never got past it. Playing, the picture moves on anyway.
        OAFilterState state = State_Running;
        if (hr != S_OK || now < 0 || point < 0 || FAILED(WaitForSettledState(&state)) || state == State_Running ||
            GetCurrentMediaTime() > now || passed >= kTracePointsPassedLimit || BudgetExpired())
            return hr;
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::SeekToTracePointAfter() - the trace point at " << point
                            << " lies on the picture shown at " << now << ", looking past it";
        from = point + 1;
    }
}

REFERENCE_TIME CFilterGraphManager::NextTraceFrom(REFERENCE_TIME now) {
    constexpr REFERENCE_TIME kNoPictureDuration = 10000000;
    // A tenth of a millisecond short of the next picture: picture times and
    // durations are rounded to 100 ns, and a point on the next picture's
    // first moment must not be passed by.
    constexpr REFERENCE_TIME kRoundingSlack = 1000;
    int stream = -1;
    REFERENCE_TIME frame = 0;
    if (!m_pIKVZSplitterFilter || m_pIKVZSplitterFilter->GetCurrentStream(&stream) != S_OK ||
        FAILED(m_pIKVZSplitterFilter->GetStreamFrameDuration(stream, &frame)) || frame <= 2 * kRoundingSlack ||
        frame > kNoPictureDuration)
        return now + kNoPictureDuration;
    return now + frame - kRoundingSlack;
}

HRESULT CFilterGraphManager::SwitchCamera(int camera) {
    if (!m_pIKVZSplitterFilter) return E_POINTER;
    m_events.TimeTicks(false);
    OAFilterState state = State_Stopped;
    HRESULT hr = WaitForSettledState(&state);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME time = GetCurrentMediaTime();
    PIP_MODE pip = PIP_OFF;
    if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->GetPictureInPictureMode(&pip);
    if (pip != PIP_OFF) {
        REFERENCE_TIME s0 = 0, s1 = 0, frame = 0;
        if (FAILED(hr = m_pIKVZSplitterFilter->GetStreamLastFrameTimes(0, &s0, &frame))) return hr;
        if (FAILED(hr = m_pIKVZSplitterFilter->GetStreamLastFrameTimes(1, &s1, &frame))) return hr;
        if (s0 < time) {
            if (time - s0 < kLastFrameSlack) time = s0;
        } else if (s1 < time && time - s1 < kLastFrameSlack) {
            time = s1;
        }
    }
    const HRESULT result = m_pIKVZSplitterFilter->SetCurrentStream(camera, time);
    if (FAILED(result))
        m_events.StreamDetected(WPARAM(camera), reinterpret_cast<LPARAM>(&m_rtNoTime));
    else
        // The other camera's picture is told with its own record (handled on
        // this thread, after this command). A refused switch leaves the
        // picture on screen, and its record stays.
        m_events.MetadataReset();
    if (state == State_Stopped) {
        if (FAILED(hr = PauseAndCue())) return hr;
        m_pIMediaControl->Stop();
    }
    return result;
}

HRESULT CFilterGraphManager::GetTracePoints(std::vector<REFERENCE_TIME>& times) {
    times.clear();
    if (!HasTracePoints(m_state.VideoMode())) return S_FALSE;
    if (!m_pIKVZSplitterFilter) return E_POINTER;
    SAFEARRAY* array = nullptr;
    HRESULT hr = m_pIKVZSplitterFilter->GetTracePoints(&array);
    if (FAILED(hr) || array == nullptr) return FAILED(hr) ? hr : E_FAIL;
    const char* failedCall = nullptr;
    hr = ReadTimes(array, times, &failedCall);
    SafeArrayDestroy(array);
    return hr;
}

HRESULT CFilterGraphManager::GetInterviewRoomFileStartTimes() {
    const char* x = "CFilterGraphManager::GetInterviewRoomFileStartTimes(EXITING) - ";
    if (!m_pIKVZSplitterFilter) {
        GRAPH_LOG(LOG_DEBUG) << x << "m_pIKVZSplitterFilter is NULL";
        return E_POINTER;
    }
    if (!m_pIKVZTransformFilter) {
        GRAPH_LOG(LOG_DEBUG) << x << "m_pIKVZTransformFilter is NULL";
        return E_POINTER;
    }
    SAFEARRAY* array = nullptr;
    HRESULT hr = m_pIKVZSplitterFilter->GetInterviewRoomFileStartTimes(&array);
    if (FAILED(hr) || array == nullptr) {
        GRAPH_LOG(LOG_DEBUG) << x << "GetInterviewRoomFileStartTimes() FAILED";
        return FAILED(hr) ? hr : E_FAIL;
    }
    std::vector<REFERENCE_TIME> starts;
    const char* failedCall = nullptr;
    hr = ReadTimes(array, starts, &failedCall);
    SafeArrayDestroy(array);
    // What was read stands, even when a later call on the array failed.
    m_state.SetFileStartTimes(starts);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << x << failedCall << "() FAILED";
        return hr;
    }
    SAFEARRAY* copy = SafeArrayCreateVector(VT_I8, 0, ULONG(starts.size()));
    if (copy == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < LONG(starts.size()); ++i) {
        LONGLONG value = starts[size_t(i)];
        SafeArrayPutElement(copy, &i, &value);
    }
    hr = m_pIKVZTransformFilter->SetInterviewRoomModeFileStartTimes(copy);
    SafeArrayDestroy(copy);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << x << "SetInterviewRoomModeFileStartTimes() FAILED";
        return hr;
    }
    m_events.FileMarks();
    return hr;
}

}  // namespace playergraph
