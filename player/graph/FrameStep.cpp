// Picture-by-picture stepping: forward through the graph's frame step,
// backward through the splitter's previous-frame delivery and a seek.
#include "FrameStep.h"

#include <algorithm>
#include <vector>

#include "FilterGraphManager.h"
#include "GraphLog.h"
#include "GraphText.h"
#include "win32/Sync.h"
#include "win32/Thread.h"

namespace playergraph {

namespace {
constexpr DWORD kStepPollMs = 1;
constexpr int kStepPollLimit = 2000;  // two seconds of polls, as before; the command's budget bounds it too
// Lost pictures tried one by one before the tries over them reach further.
constexpr int kLostPicturesOneByOne = 8;
// The most frames one try over lost pictures reaches back (over a minute at
// 30 frames a second): the frame lists it walks stay small.
constexpr size_t kLostPictureStrideLimit = 2048;
// A wait for the picture a backward step's seek leads to, between looks at
// whether the graph settled without one.
constexpr DWORD kHeldPictureSliceMs = 20;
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
    // A graph paused from stopped (the user's Stop, a step forward at the
    // last picture) cues its picture again before it is paused; a step
    // issued meanwhile counts that picture as its own and shows the one on
    // the screen once more, and the loop below waits for a later one in
    // vain. The step starts from the settled pause, whose picture is the one
    // it moves on from. Already paused, this is one answered call.
    OAFilterState settled = State_Stopped;
    if (FAILED(WaitForSettledState(&settled)))
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::AdvanceFrame() - the pause before the step did not settle";
    const REFERENCE_TIME before = GetCurrentMediaTime();
    RefreshDuration();
    REFERENCE_TIME last = 0, lastDuration = 0;
    HRESULT hr = m_pIKVZSplitterFilter->GetCurrentStreamLastFrameTimes(&last, &lastDuration);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::AdvanceFrame(EXITING) - GetCurrentStreamLastFrameTimes() FAILED";
        return hr;
    }
    if (before >= last) {
        const HRESULT other = StepOntoOtherCamera(before, true);
        if (other != S_FALSE) return other;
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
    // The record of the picture shown is withdrawn only when the step shows
    // another picture: a step that cannot move keeps the picture, and the
    // panels and the map keep its record.
    const REFERENCE_TIME duration = RefreshDuration();
    const REFERENCE_TIME now = GetCurrentMediaTime();
    REFERENCE_TIME first = 0, firstDuration = 0;
    m_pIKVZSplitterFilter->GetCurrentStreamFirstFrameTimes(&first, &firstDuration);
    // A seek goes back no further than media time 0, also in a camera that
    // started before the one the times count from.
    if (now <= first || now <= 0) {
        if (now > 0) {
            const HRESULT other = StepOntoOtherCamera(now, false);
            if (other != S_FALSE) return other;
        }
        // The picture stays, paused, as for any step that cannot move: a
        // stopped graph would cue it again for the next forward step.
        return S_FALSE;
    }
    int stream = -1;
    if (FAILED(m_pIKVZSplitterFilter->GetCurrentStream(&stream))) stream = -1;
    REFERENCE_TIME previous = 0, previousDuration = 0;
    const HRESULT hr = m_pIKVZSplitterFilter->GetPrevFrameInfo(stream, now, &previous, &previousDuration);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - no frame before " << now
                               << " could be found (0x" << HexCode(hr) << ")";
        return hr;
    }
    if (hr != S_OK) {
        // Nothing before the picture shown can be decoded in its stream (a
        // recording or camera that begins inside a group of pictures, a
        // camera that starts later than the other): the picture stays. A
        // seek to the start would show the same picture at best, and from the
        // middle of a recording take the reviewer far from where they were.
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::ReverseAdvanceFrame() - no frame before " << now
                            << " in the stream shown";
        // Camera 2 begun inside a group of pictures has no picture before its
        // first key frame, while camera 1 may: the step shows camera 1's, as
        // a step back over camera 2's first picture does. Camera 1 is read
        // from its start for any time, so a seek would show it again.
        if (stream == 1) {
            const HRESULT other = StepOntoOtherCamera(now, false);
            if (other != S_FALSE) return other;
        }
        return S_FALSE;
    }
    // The seek starts from a settled pause: those of the step itself leave
    // the graph waiting for the picture held back. (Without a transform
    // filter no time is known, and the step ended above.)
    OAFilterState state = State_Stopped;
    if (!m_pIKVZTransformFilter || FAILED(WaitForSettledState(&state)) || state != State_Paused) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the graph is not paused ("
                               << int(state) << "), stepping without looking at the picture";
        m_pIKVZSplitterFilter->ApplyPrevFrameInfo();
        SetCurrentMediaTime(previous, duration);
        return S_OK;
    }
    // Each seek of the step leads to a picture that the transform filter
    // holds back until the step knows it is the one to show: over lost
    // pictures the step seeks again and again, and the pictures it tries
    // must not flash by, nor reach the panels or the snapshot. The picture
    // held when the step ends goes on to the screen (that of a step that
    // cannot move is the one shown before, again).
    m_pIKVZTransformFilter->HoldStepPictures(TRUE);
    REFERENCE_TIME shown = -1;
    HRESULT result = S_OK;
    // A seek that failed or a picture that did not come in time is answered
    // as the step always was: the graph may still show the picture.
    if (SUCCEEDED(ShowStepTarget(previous, duration, &shown)) && shown >= now) {
        // A picture lost to damage (the decoder could not decode it, the
        // splitter passed over its data) shows none of its own: the seek to
        // it led to the next picture that can be shown, the one the step
        // began on. Whether damage has been told yet does not matter: the
        // decoder may find it only now, while decoding for this step, or not
        // tell it at all.
        result = StepBackOverLostPictures(stream, now, first, previous, duration, &shown);
    }
    // A picture of its own comes with its own record.
    if (shown != now) m_events.MetadataReset();
    m_pIKVZTransformFilter->HoldStepPictures(FALSE);
    if (shown >= 0 && FAILED(WaitForSettledState(&state)))
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the picture at " << shown
                               << " was not shown in time";
    return result;
}

HRESULT CFilterGraphManager::ShowStepTarget(REFERENCE_TIME target, REFERENCE_TIME duration, REFERENCE_TIME* shown) {
    *shown = -1;
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::ReverseAdvanceFrame() - trying the frame at " << target;
    m_pIKVZSplitterFilter->ApplyPrevFrameInfo();
    HRESULT hr = S_OK;
    {
        // Not SetCurrentMediaTime: it waits for a settled graph, which one
        // with its picture held back is not, and withdraws the record of the
        // picture on the screen, which stays until the step ends.
        m_events.TimeTicks(false);
        std::lock_guard<std::recursive_mutex> lock(m_csGraph);
        if (!m_pIMediaSeeking) return E_POINTER;
        const REFERENCE_TIME end = RefreshDuration();
        LONGLONG position = std::max<REFERENCE_TIME>(target, 0);
        LONGLONG stop = duration == -1 || duration > end ? end : duration;
        hr = m_pIMediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop,
                                            AM_SEEKING_AbsolutePositioning);
    }
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the seek to " << target
                               << " failed (0x" << HexCode(hr) << ")";
        return hr;
    }
    // Only the picture the seek leads to tells whether the frame could be
    // shown. A graph that settles without one holds none back (the stream
    // ended): the screen then keeps the picture it had.
    for (DWORD waited = 0;; waited += kHeldPictureSliceMs) {
        REFERENCE_TIME held = -1;
        if (m_pIKVZTransformFilter->GetHeldPicture(BudgetSlice(kHeldPictureSliceMs), &held) == S_OK) {
            *shown = held;
            return S_OK;
        }
        OAFilterState state = State_Stopped;
        if (m_pIMediaControl && m_pIMediaControl->GetState(0, &state) == S_OK) {
            *shown = GetCurrentMediaTime();
            return S_OK;
        }
        if (m_bClosing) return VFW_E_WRONG_STATE;
        if (waited + kHeldPictureSliceMs >= kStateWaitLimitMs || BudgetExpired()) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the picture at " << target
                                   << " did not come in time";
            return VFW_E_TIMEOUT;
        }
    }
}

HRESULT CFilterGraphManager::StepBackOverLostPictures(int stream, REFERENCE_TIME now, REFERENCE_TIME first,
                                                      REFERENCE_TIME lost, REFERENCE_TIME duration,
                                                      REFERENCE_TIME* shown) {
    // A frame and the time it is the frame before: asking for that time again
    // arms the splitter with the frame list that holds it.
    struct Frame {
        REFERENCE_TIME after;
        REFERENCE_TIME time;
    };
    const auto show = [&](const Frame& frame, REFERENCE_TIME* at) {
        REFERENCE_TIME time = 0, frameDuration = 0;
        if (m_pIKVZSplitterFilter->GetPrevFrameInfo(stream, frame.after, &time, &frameDuration) != S_OK ||
            time != frame.time)
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the frame before " << frame.after
                                   << " is no longer " << frame.time;
        const HRESULT hr = ShowStepTarget(frame.time, duration, at);
        *shown = *at;
        return hr;
    };
    // The first tries go back one frame each: a short gap costs no more
    // seeks than it has pictures. Then each try reaches twice as many frames
    // further back as the one before, so a long gap costs a few seeks, not
    // one per lost picture (each a decode from the key frame); once a
    // picture before the gap is found, the frames between it and the gap
    // are halved until the last picture before the gap is found.
    size_t stride = 1;
    for (int tries = 1;; ++tries) {
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::ReverseAdvanceFrame() - the pictures from " << lost << " to "
                            << now << " were lost to damage, looking " << stride << " frames before them";
        std::vector<Frame> walked;  // latest first
        bool atStart = false;
        for (REFERENCE_TIME at = lost; walked.size() < stride;) {
            REFERENCE_TIME time = 0, frameDuration = 0;
            const HRESULT hr = at > first && at > 0
                                   ? m_pIKVZSplitterFilter->GetPrevFrameInfo(stream, at, &time, &frameDuration)
                                   : S_FALSE;
            if (FAILED(hr) && walked.empty()) {
                GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - no frame before " << at
                                       << " could be found (0x" << HexCode(hr) << ")";
                return hr;
            }
            if (hr != S_OK || time >= at) {
                atStart = true;
                break;
            }
            walked.push_back({at, time});
            at = time;
        }
        if (walked.empty()) {
            // Every picture before the one shown was lost: told as a step
            // before the first picture is.
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - every picture before " << now
                                   << " was lost to damage";
            return S_FALSE;
        }
        if (BudgetExpired()) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - no picture before " << now
                                   << " could be shown within the command's time (the pictures from " << lost
                                   << " on were lost to damage)";
            return VFW_E_TIMEOUT;
        }
        REFERENCE_TIME at = -1;
        if (FAILED(show(walked.back(), &at))) return S_OK;
        if (at < now) {
            // The picture found lies before the gap; later ones may too.
            Frame best = walked.back();
            REFERENCE_TIME bestShown = at;
            walked.pop_back();
            std::erase_if(walked, [&](const Frame& f) { return f.time <= at; });
            while (!walked.empty() && !BudgetExpired()) {
                const size_t middle = walked.size() / 2;
                const Frame tried = walked[middle];
                const HRESULT hr = show(tried, &at);
                // Out of time before its picture came: the step ends on the
                // best one found.
                if (hr == VFW_E_TIMEOUT) break;
                if (FAILED(hr)) return S_OK;
                if (at < now) {
                    best = tried;
                    bestShown = at;
                    walked.resize(middle);
                    std::erase_if(walked, [&](const Frame& f) { return f.time <= at; });
                } else {
                    walked.erase(walked.begin(), walked.begin() + std::ptrdiff_t(middle) + 1);
                }
            }
            // The picture held is the one the step ends on. Its seek made, it
            // is shown as it comes, also after the command's time.
            if (*shown != bestShown) {
                const HRESULT hr = show(best, &at);
                if (FAILED(hr) && hr != VFW_E_TIMEOUT) return S_OK;
            }
            if (walked.empty()) return S_OK;
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - the command's time ran out: "
                                   << walked.size() << " frames after " << best.time
                                   << " were not looked at, showing the picture at " << bestShown;
            return KVZ_S_STEP_NEAREST_FOUND;
        }
        if (atStart) {
            GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::ReverseAdvanceFrame() - every picture before " << now
                                   << " was lost to damage";
            return S_FALSE;
        }
        lost = walked.back().time;
        if (tries >= kLostPicturesOneByOne) stride = std::min(stride * 2, kLostPictureStrideLimit);
    }
}

HRESULT CFilterGraphManager::StepOntoOtherCamera(REFERENCE_TIME from, bool forward) {
    const int shown = ShownCamera();
    BOOL present = FALSE;
    if (shown < 0 || FAILED(m_pIKVZSplitterFilter->GetStreamValidation(STREAM_TYPE(1 - shown), &present)) || !present)
        return S_FALSE;
    REFERENCE_TIME target = 0;
    if (forward) {
        // The end of the shown camera's last picture, while the other
        // camera's pictures go on: the splitter's seek there shows the other
        // camera.
        REFERENCE_TIME otherLast = 0;
        if (!ShownCameraEndsFirst(&target, &otherLast) || target <= from) return S_FALSE;
    } else {
        REFERENCE_TIME duration = 0;
        if (m_pIKVZSplitterFilter->GetPrevFrameInfo(1 - shown, from, &target, &duration) != S_OK || target >= from)
            return S_FALSE;
    }
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::StepOntoOtherCamera() - camera " << shown + 1 << " has no picture "
                        << (forward ? "after " : "before ") << from << ", seeking to camera " << 2 - shown
                        << "'s at " << target;
    HRESULT hr = SetCurrentMediaTime(target, -1);
    OAFilterState state = State_Stopped;
    if (SUCCEEDED(hr)) hr = WaitForSettledState(&state);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::StepOntoOtherCamera() - the seek to " << target
                               << " showed no picture (0x" << HexCode(hr) << ")";
        return hr;
    }
    const REFERENCE_TIME now = GetCurrentMediaTime();
    if (forward ? now > from : now < from) return S_OK;
    GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::StepOntoOtherCamera() - the seek to " << target
                           << " showed the picture at " << now;
    return E_FAIL;
}

std::string BackwardStepText(HRESULT result) {
    if (result == S_FALSE)
        return "Frame back: no earlier picture can be shown (this is the first picture that can be decoded)";
    if (result == KVZ_S_STEP_NEAREST_FOUND)
        return "Frame back: moved to the nearest earlier picture that could be found in time; pictures between it "
               "and the one shown before are lost to damage or were not reached";
    if (result == VFW_E_TIMEOUT)
        return "Frame back: the pictures before this one are lost to damage and no earlier picture was found in "
               "time; seek to an earlier time";
    // Any other failure is told as every command's is, in the player's words.
    return "";
}

std::string ForwardStepText(HRESULT result) {
    if (result == S_FALSE) return "Frame forward: no later picture can be shown (this is the last picture)";
    return "";
}

}  // namespace playergraph
