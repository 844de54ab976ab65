// Picture-by-picture stepping: forward through the graph's frame step,
// backward through the splitter's previous-frame delivery and a seek.
#include "FilterGraphManager.h"
#include "GraphLog.h"
#include "GraphText.h"
#include "win32/Sync.h"
#include "win32/Thread.h"

namespace playergraph {

namespace {
constexpr DWORD kStepPollMs = 1;
constexpr int kStepPollLimit = 2000;  // two seconds of polls, as before; the command's budget bounds it too
}  // namespace

HRESULT CFilterGraphManager::PauseFirst() {
    if (!m_pIMediaControl) return E_POINTER;
    OAFilterState state = State_Stopped;
    if (FAILED(m_pIMediaControl->GetState(BudgetSlice(1000), &state)) || state == State_Paused) return S_OK;
    HRESULT hr = m_pIMediaControl->Pause();
    // Bounded like every other wait on the user-interface thread.
    for (int tries = 0; hr == S_FALSE && tries < kPauseRetryLimit && !m_bClosing && !BudgetExpired(); ++tries) {
        Sleep(100);
        hr = m_pIMediaControl->Pause();
    }
    return hr;
}

HRESULT CFilterGraphManager::AdvanceFrame() {
    if (!m_pIKVZSplitterFilter) return E_POINTER;
    PauseFirst();
    const REFERENCE_TIME before = GetCurrentMediaTime();
    RefreshDuration();
    REFERENCE_TIME last = 0, lastDuration = 0;
    HRESULT hr = m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(&last, &lastDuration);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::AdvanceFrame(EXITING) - GetCurrentStreamLastFrameTimes() FAILED";
        return hr;
    }
    if (before >= last) {
        StopGraph();
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::AdvanceFrame(EXITING) - llCurMediaTime: " << before
                              << " >= rtLastFrameTime: " << last;
        return S_FALSE;
    }
    // A step can end on a picture that is not newer (a repeated or dropped
    // frame); step again, but never endlessly and never past a failed step.
    HRESULT stepResult = S_OK;
    for (int attempt = 0; attempt < kFrameStepAttempts && !BudgetExpired(); ++attempt) {
        ComPtr<IVideoFrameStep> step;
        step.QueryFrom(m_pIGraphBuilder.Get(), IID_IVideoFrameStep);
        if (!step) return E_NOINTERFACE;
        stepResult = step->Step(1, nullptr);
        if (FAILED(stepResult)) break;
        if (WaitForStepPicture(before)) break;
    }
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::AdvanceFrame" << "(EXITING)";
    return stepResult;
}

bool CFilterGraphManager::WaitForStepPicture(REFERENCE_TIME before) {
    // The transform filter updates its time on its streaming thread when the
    // stepped picture passes, and the graph pauses once the renderer has
    // shown it; give both a moment. Looked at every millisecond: a coarser
    // poll adds its whole period to a step that is otherwise done in a few
    // milliseconds, and more on a busy machine, where each sleep overruns.
    for (int i = 0; i < kStepPollLimit && !BudgetExpired(); ++i) {
        OAFilterState state = State_Running;
        if (GetCurrentMediaTime() > before && m_pIMediaControl &&
            m_pIMediaControl->GetState(0, &state) == S_OK && state == State_Paused)
            return true;
        Sleep(kStepPollMs);
    }
    return GetCurrentMediaTime() > before;
}

HRESULT CFilterGraphManager::ReverseAdvanceFrame() {
    if (!m_pIKVZSplitterFilter) return E_POINTER;
    PauseFirst();
    m_events.MetadataReset();
    const REFERENCE_TIME duration = RefreshDuration();
    const REFERENCE_TIME now = GetCurrentMediaTime();
    REFERENCE_TIME first = 0, firstDuration = 0;
    m_pIKVZSplitterFilter->GetCurrentStreamFirstFrameTimes(&first, &firstDuration);
    if (now <= first) {
        StopGraph();
        return S_FALSE;
    }
    int stream = -1;
    if (FAILED(m_pIKVZSplitterFilter->GetCurrentStream(&stream))) stream = -1;
    REFERENCE_TIME previous = 0, previousDuration = 0;
    HRESULT hr = m_pIKVZSplitterFilter->GetPrevFrameInfo(stream, now, &previous, &previousDuration);
    if (FAILED(hr)) return hr;
    // A picture lost to damage (the decoder could not decode it, the
    // splitter passed over its data) shows none of its own: the seek to it
    // shows the next picture that can be shown, the one the step began on.
    // In a recording with damage told the step then goes on from the earlier
    // time until a picture before the one it began on is shown, or nothing
    // before can be.
    for (;;) {
        m_pIKVZSplitterFilter->ApplyPrevFrameInfo();
        const HRESULT seek = SetCurrentMediaTime(previous, duration);
        if (FAILED(seek)) {
            // Answered as before: the graph may still show the picture.
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the seek to " << previous
                                   << " failed (0x" << HexCode(seek) << ")";
            return hr;
        }
        if (hr != S_OK) return hr;
        // Without damage told nothing was lost (pictures before a recording's
        // first key frame, one cut inside a group, show its first picture):
        // the step is made and the user-interface thread need not wait for it.
        if (m_nSplitterDamagedFrames + m_nDecoderLostPictures == 0) return S_OK;
        OAFilterState state = State_Stopped;
        const HRESULT settled = WaitForSettledState(&state);
        if (FAILED(settled)) {
            // The picture may still come: the step was made, as before.
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the picture at " << previous
                                   << " did not come in time (0x" << HexCode(settled) << ")";
            return S_OK;
        }
        if (GetCurrentMediaTime() < now) return S_OK;
        if (BudgetExpired()) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - no picture before " << now
                                   << " could be shown within the command's time (the last asked for: " << previous
                                   << ", lost to damage)";
            return VFW_E_TIMEOUT;
        }
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::ReverseAdvanceFrame() - the picture at " << previous
                            << " was lost to damage, stepping on to the one before it";
        const REFERENCE_TIME lost = previous;
        if (lost > first) hr = m_pIKVZSplitterFilter->GetPrevFrameInfo(stream, lost, &previous, &previousDuration);
        if (FAILED(hr)) return hr;
        if (lost <= first || hr == S_FALSE || previous >= lost) {
            // Every picture before the one shown was lost: told as a step
            // before the first picture is.
            StopGraph();
            return S_FALSE;
        }
    }
}

}  // namespace playergraph
