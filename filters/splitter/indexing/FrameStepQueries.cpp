#include "FrameStepQueries.h"

#include <optional>

#include "SetupSupport.h"
#include "StreamTimes.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

using namespace splitterindexing;

namespace {

// The last frame of `frames` that starts before t.
const FRAME_INFO* LastBefore(const std::vector<FRAME_INFO>& frames, LONGLONG t) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (it->llFrameTimeCTS < t) return &*it;
    return nullptr;
}

// Replaces `frames` by the records of the indexer's array. A failing call
// names itself in `failed`.
HRESULT ReadFrameArray(SAFEARRAY* array, std::vector<FRAME_INFO>* frames, const char** failed) {
    LONG upper = 0, lower = 0;
    void* data = nullptr;
    HRESULT hr;
    if (FAILED(hr = SafeArrayGetUBound(array, 1, &upper))) {
        *failed = "SafeArrayGetUBound()";
        return hr;
    }
    if (FAILED(hr = SafeArrayGetLBound(array, 1, &lower))) {
        *failed = "SafeArrayGetLBound()";
        return hr;
    }
    if (FAILED(hr = SafeArrayAccessData(array, &data))) {
        *failed = "SafeArrayAccessData()";
        return hr;
    }
    frames->clear();
    // Records are read only when the array really holds FRAME_INFO records.
    if (upper >= lower && SafeArrayGetElemsize(array) == sizeof(FRAME_INFO)) {
        const auto* first = static_cast<const FRAME_INFO*>(data);
        frames->assign(first, first + (static_cast<LONGLONG>(upper) - lower + 1));
    }
    if (FAILED(hr = SafeArrayUnaccessData(array))) {
        *failed = "SafeArrayUnaccessData()";
        return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CFrameStepQueries::GetPrevFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* prevFrameTime,
                                            REFERENCE_TIME* duration) {
    return FrameInfo(Direction::Previous, lVideoIdx, rtMediaTime, prevFrameTime, duration);
}

HRESULT CFrameStepQueries::GetNextFrameInfo(long lVideoIdx, REFERENCE_TIME rtMediaTime, REFERENCE_TIME* nextFrameTime,
                                            REFERENCE_TIME* duration) {
    return FrameInfo(Direction::Next, lVideoIdx, rtMediaTime, nextFrameTime, duration);
}

HRESULT CFrameStepQueries::FrameInfo(Direction direction, long lVideoIdx, REFERENCE_TIME rtMediaTime,
                                     REFERENCE_TIME* frameTime, REFERENCE_TIME* duration) {
    const bool previous = direction == Direction::Previous;
    const char* const op = previous ? "CKVZSplitterFilter::GetPrevFrameInfo(EXITING) - "
                                    : "CKVZSplitterFilter::GetNextFrameInfo(EXITING) - ";
    if (static_cast<unsigned long>(lVideoIdx) > 1) {
        FILE_LOG(LOG_DEBUG) << op << "Invalid parameter lVideoIdx: " << lVideoIdx;
        return E_INVALIDARG;
    }
    // A step back needs a frame before the time; a step forward may start at 0
    // but not at the very end.
    const REFERENCE_TIME total = m_host->GetDuration();
    if (previous ? (rtMediaTime <= 0 || rtMediaTime > total) : (rtMediaTime < 0 || rtMediaTime >= total)) {
        FILE_LOG(LOG_DEBUG) << op << "Invalid parameter rtMediaTime: " << rtMediaTime;
        return E_INVALIDARG;
    }
    if (frameTime == nullptr || duration == nullptr) return E_POINTER;
    const StreamBounds stream = m_host->FrameStepBounds(static_cast<STREAM_TYPE>(lVideoIdx));
    if (!stream.present || rtMediaTime <= stream.rtStreamStart || rtMediaTime > stream.rtStreamStop ||
        (!previous && rtMediaTime == stream.rtStreamStop))
        return S_FALSE;

    const CIndexFormat* format = m_indexing->Format();
    if (format == nullptr) return E_UNEXPECTED;
    FrameLists& lists = previous ? m_prev : m_next;
    if (format->StepsOverChunkList())
        return format->StepOverChunks(previous, m_indexing->AviChunks(), rtMediaTime, &lists.otherDurations, frameTime,
                                      duration);
    if (m_indexing->Indexer() == nullptr) return E_UNEXPECTED;

    const size_t video = static_cast<size_t>(lVideoIdx);
    const bool perCamera = format->ListsPerCamera();
    // Such lists carry the recorder's 90 kHz clock: the origin stream's start
    // is added going in and taken off coming out.
    const LONGLONG base =
        perCamera ? static_cast<LONGLONG>(OriginBounds().ulStartCTS) : 0;
    const LONGLONG t = RefTimeToCts(rtMediaTime) + base;
    {
        // The list received last answers only a time it reaches: a step back
        // after a seek elsewhere would otherwise land on that list's last frame.
        std::lock_guard lock(m_listsLock);
        const std::vector<FRAME_INFO>& frames = perCamera ? lists.perCamera[video] : lists.other;
        const FRAME_INFO* cached = LastBefore(frames, t);
        if (cached != nullptr && (!previous || cached != &frames.back())) {
            if (previous && NoKeyFrameUpTo(lVideoIdx, CtsToRefTime(cached->llFrameTimeCTS - base), true))
                return S_FALSE;
            *frameTime = CtsToRefTime(cached->llFrameTimeCTS - base);
            *duration = CtsToRefTime(cached->llFrameDurationCTS);
            return S_OK;
        }
    }

    SAFEARRAY* array = nullptr;
    // The MP4 lists find the shown sample by its time on the recording's
    // clock, which the media time counts from the origin of.
    const FrameListRequest request{previous, m_host->InterviewRoomMode(), lVideoIdx, t,
                                   rtMediaTime + m_host->Origin(), m_indexing->IndexFilename()};
    HRESULT hr = AskIndexer(*format, request, &array);
    if (FAILED(hr)) return previous && NoKeyFrameUpTo(lVideoIdx, rtMediaTime, false) ? S_FALSE : hr;
    // The answer comes from the list received here, not from the cache: the
    // end of the stream forgets the cache on the streaming thread, and may do
    // so at any moment of this call. A success without a list (the indexer
    // cannot cue that time) leaves no frame to step to, like an empty list.
    std::vector<FRAME_INFO> frames;
    if (array != nullptr) {
        const char* failed = nullptr;
        hr = ReadFrameArray(array, &frames, &failed);
        SafeArrayDestroy(array);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << op << failed << " FAILED";
            return hr;
        }
    }
    const FRAME_INFO* last = LastBefore(frames, t);
    const std::optional<FRAME_INFO> found = last != nullptr ? std::optional<FRAME_INFO>(*last) : std::nullopt;
    {
        std::lock_guard lock(m_listsLock);
        if (found) {
            // The parser's delivery matches frames by their unrebased start time.
            FrameDurationMap& map = perCamera ? lists.perCameraDurations[video] : lists.otherDurations;
            if (!perCamera) map.clear();
            for (const FRAME_INFO& frame : frames)
                map[CtsToRefTime(frame.llFrameTimeCTS)] = CtsToRefTime(frame.llFrameDurationCTS);
        }
        (perCamera ? lists.perCamera[video] : lists.other) = std::move(frames);
    }
    // At the first picture of a recording that begins inside a group of
    // pictures nothing before it can be decoded: the answer is the one at the
    // start of any recording.
    if (!found && previous && NoKeyFrameUpTo(lVideoIdx, rtMediaTime, false)) return S_FALSE;
    if (!found) {
        FILE_LOG(LOG_DEBUG) << op << "FAILED to retrieve previous " << format->ListName()
                            << " frame information.";
        return E_FAIL;
    }
    // Nor can a frame before the first key frame be decoded: a seek to it
    // shows the key frame, the picture the step began on, again.
    if (previous && NoKeyFrameUpTo(lVideoIdx, CtsToRefTime(found->llFrameTimeCTS - base), true)) return S_FALSE;
    *frameTime = CtsToRefTime(found->llFrameTimeCTS - base);
    *duration = CtsToRefTime(found->llFrameDurationCTS);
    return S_OK;
}

bool CFrameStepQueries::NoKeyFrameUpTo(long lVideoIdx, REFERENCE_TIME rtMediaTime, bool inclusive) {
    IKVZIndexer* indexer = m_indexing->Indexer();
    if (indexer == nullptr) return false;
    const LONGLONG origin = static_cast<LONGLONG>(OriginBounds().ulStartCTS);
    LONGLONG entryTime = 0;
    ULONGLONG entryOffset = 0;
    return indexer->GetNearestTimeEntry(static_cast<VIDEO_STREAM>(lVideoIdx),
                                        RefTimeToCts(rtMediaTime) - (inclusive ? 0 : 1) + origin, &entryTime,
                                        &entryOffset) == VFW_S_CANT_CUE;
}

HRESULT CFrameStepQueries::AskIndexer(const CIndexFormat& format, const FrameListRequest& request,
                                      SAFEARRAY** frames) {
    const char* call = "";
    const HRESULT hr = format.AskFrames(*m_indexing->Indexer(), request, frames, &call);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << (request.previous ? "CKVZSplitterFilter::GetPrevFrameInfo(EXITING) - "
                                                 : "CKVZSplitterFilter::GetNextFrameInfo(EXITING) - ")
                            << call << " FAILED";
    }
    return hr;
}

HRESULT CFrameStepQueries::ApplyPrevFrameInfo() { return Apply(Direction::Previous); }

HRESULT CFrameStepQueries::ApplyNextFrameInfo() { return Apply(Direction::Next); }

HRESULT CFrameStepQueries::Apply(Direction direction) {
    const FrameLists& lists = direction == Direction::Previous ? m_prev : m_next;
    const CIndexFormat* format = m_indexing->Format();
    const FrameDurationMap* source = &lists.otherDurations;
    if (format != nullptr && format->ListsPerCamera()) {
        const STREAM_TYPE current = m_host->GetCurrentStream();
        if (current != VIDEO_STREAM1 && current != VIDEO_STREAM2) return E_UNEXPECTED;
        source = &lists.perCameraDurations[static_cast<size_t>(current)];
    }
    // Handed over as a copy: the cache's lock is not held while the reader is
    // armed, so it never nests inside the reader's own.
    FrameDurationMap durations;
    {
        std::lock_guard lock(m_listsLock);
        durations = *source;
    }
    return m_host->ArmFrameStep(direction == Direction::Previous, durations);
}

void CFrameStepQueries::ResetFrameInfo() {
    std::lock_guard lock(m_listsLock);
    m_prev.perCamera[0].clear();
    m_prev.perCamera[1].clear();
    m_prev.other.clear();
}

// KVZ pictures are timed by their span from Video 1's first time, rounded
// once: a trace point's time and the origin rounded apart could fall 100 ns
// before the picture the point marks, listed so and sought there, which shows
// the picture before it. Other formats time their pictures from the origin in
// 100 ns, and so their points.
REFERENCE_TIME CFrameStepQueries::ClockToMediaTime(LONGLONG ticks, LONGLONG startTicks) const {
    const CIndexFormat* format = m_indexing->Format();
    if (format != nullptr && format->ListsPerCamera()) return CtsToRefTime(ticks - startTicks);
    return CtsToRefTime(ticks) - CtsToRefTime(startTicks);
}

HRESULT CFrameStepQueries::GetNextTracePointTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME* out) {
    if (out == nullptr) return E_POINTER;
    IKVZIndexer* indexer = m_indexing->Indexer();
    if (indexer == nullptr) return E_FAIL;
    LONGLONG start = 0, stop = 0, length = 0, offset = 0;
    if (FAILED(indexer->GetStreamTimes(VIDEO1, &start, &stop, &length, &offset))) return E_FAIL;
    // The start is its tick rounded to 100 ns: the tick comes back whole.
    const LONGLONG startTicks = RefTimeToCts(start);
    // The asked time rounds to its nearest tick: a point on that tick but
    // before the asked time is not at or after it, the next tick's is.
    LONGLONG fromCts = RefTimeToCts(rtMediaTime + start);
    if (ClockToMediaTime(fromCts, startTicks) < rtMediaTime) ++fromCts;
    LONGLONG traceCts = 0;
    ULONGLONG traceOffset = 0;
    HRESULT hr = indexer->GetNearestTracePointEntry(fromCts, &traceCts, &traceOffset);
    if (hr == S_FALSE) return S_FALSE;
    if (FAILED(hr)) return E_FAIL;
    *out = ClockToMediaTime(traceCts, startTicks);
    return *out < rtMediaTime ? E_FAIL : S_OK;
}

HRESULT CFrameStepQueries::GetTracePoints(SAFEARRAY** out) {
    const LONGLONG startTicks = m_host->FrameStepBounds(VIDEO_STREAM1).llStartCTS;
    // The indexer gives each point's tick rounded to 100 ns: the tick comes back whole.
    return CopyTimes(
        "GetTracePoints", &IKVZIndexer::GetTracePoints,
        [&](LONGLONG time) { return ClockToMediaTime(RefTimeToCts(time), startTicks); }, out);
}

HRESULT CFrameStepQueries::GetInterviewRoomFileStartTimes(SAFEARRAY** out) {
    return CopyTimes("GetInterviewRoomFileStartTimes", &IKVZIndexer::GetInterviewRoomFileStartTimes,
                     [](LONGLONG time) { return time; }, out);
}

HRESULT CFrameStepQueries::CopyTimes(const char* method, HRESULT (IKVZIndexer::*source)(SAFEARRAY**),
                                     const std::function<LONGLONG(LONGLONG)>& toMediaTime, SAFEARRAY** out) {
    const std::string op = std::string("CKVZSplitterFilter::") + method + "(EXITING) - ";
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    IKVZIndexer* indexer = m_indexing->Indexer();
    if (indexer == nullptr) {
        FILE_LOG(LOG_DEBUG) << op << "m_pIKVZIndexer is NULL";
        return E_FAIL;
    }
    SAFEARRAY* times = nullptr;
    if (FAILED((indexer->*source)(&times)) || times == nullptr) {
        FILE_LOG(LOG_DEBUG) << op << method << "() FAILED";
        return E_FAIL;
    }
    struct Destroy {
        SAFEARRAY* array;
        ~Destroy() { SafeArrayDestroy(array); }
    } destroyTimes{times};

    LONG upper = 0, lower = 0;
    if (FAILED(SafeArrayGetUBound(times, 1, &upper))) {
        FILE_LOG(LOG_DEBUG) << op << "SafeArrayGetUBound() FAILED";
        return E_FAIL;
    }
    if (FAILED(SafeArrayGetLBound(times, 1, &lower))) {
        FILE_LOG(LOG_DEBUG) << op << "SafeArrayGetLBound() FAILED";
        return E_FAIL;
    }
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(times, &type)) || type != VT_I8) return E_FAIL;
    SAFEARRAYBOUND bound{static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1), lower};
    SAFEARRAY* copy = SafeArrayCreate(VT_I8, 1, &bound);
    if (copy == nullptr) {
        FILE_LOG(LOG_DEBUG) << op << "returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(times, &data))) {
        FILE_LOG(LOG_DEBUG) << op << "SafeArrayAccessData() FAILED";
        SafeArrayDestroy(copy);
        return E_FAIL;
    }
    for (LONG i = lower; i <= upper && i >= lower; ++i) {
        LONGLONG value = 0;
        if (FAILED(SafeArrayGetElement(times, &i, &value))) continue;
        value = toMediaTime(value);
        if (FAILED(SafeArrayPutElement(copy, &i, &value))) {
            FILE_LOG(LOG_DEBUG) << op << "SafeArrayPutElement() FAILED";
            SafeArrayUnaccessData(times);
            SafeArrayDestroy(copy);
            return E_FAIL;
        }
        if (i == upper) break;
    }
    SafeArrayUnaccessData(times);
    *out = copy;
    return S_OK;
}
