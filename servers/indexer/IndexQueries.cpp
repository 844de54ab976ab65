// Queries on the loaded index: nearest entries by time or position, trace
// points, stream times, and the extent of the indexed content.
#include <algorithm>

#include "IndexerUtil.h"
#include "KVZIndexer.h"
#include "log/FILELog.h"
#include "util/SaturatingTime.h"
#include "dshow/VfwErrors.h"
#include "win32/Errors.h"

namespace {
constexpr HRESULT kCantCue = VFW_S_CANT_CUE;

bool ValidVideoStream(VIDEO_STREAM s) { return s == VIDEO1 || s == VIDEO2; }

// An entry time below the deque's first time has passed 0xFFFFFFFF.
LONGLONG Unwrapped(ULONG time, ULONG first) {
    return time < first ? static_cast<LONGLONG>(time) + kWrapAmount : static_cast<LONGLONG>(time);
}

// Trace points run on the first camera's clock. When that clock wraps during
// the recording, a trace point below the camera's first entry came after the
// wrap, even when it is the first trace point: the splitter asks in the
// camera's corrected time. Otherwise every time stands as it is: the two
// cameras' points are kept in file order, and a camera-2 point a little
// before the camera-1 point ahead of it in the file has not wrapped.
bool ClockWraps(const IndexDeque& video) { return ClockWrapsOver(video); }
ULONG TraceReference(const IndexDeque& video) { return ClockWraps(video) ? video.front()->ulTimeCTS : 0; }

// A KVZ second camera whose entries all lie after the clock passed
// 0xFFFFFFFF (switched on after Video 1's clock wrapped) is asked in Video
// 1's corrected time, which its record's start carries: its entries are
// searched less the wrap and answered plus it.
LONGLONG WrapBefore(IDX_VIDEO_MODE mode, VIDEO_STREAM camera, const STREAM_INFO& record) {
    const bool afterTheWrap =
        ContainerOf(mode) == Container::Kvz && camera == VIDEO2 && record.llStartCTS > 0xFFFFFFFFLL;
    return afterTheWrap ? kWrapAmount : 0;
}
}  // namespace

HRESULT CKVZIndexer::GetNearestTimeEntry(VIDEO_STREAM videoStream, LONGLONG t, LONGLONG* pCTS, ULONGLONG* pOffset) {
    if (!ValidVideoStream(videoStream) || !pCTS || !pOffset) return E_INVALIDARG;
    std::lock_guard lock(m_store.lock);
    const IndexDeque& entries = m_store.entries[videoStream];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetNearestTimeEntry(EXITING) - Index entry array is null or zero size, "
                               "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    const LONGLONG wrapBefore = WrapBefore(m_idxVideoMode, videoStream, m_store.streams[videoStream]);
    t -= wrapBefore;
    ULONG first = entries.front()->ulTimeCTS;
    if (t < static_cast<LONGLONG>(first)) return kCantCue;
    const bool wrapped = ClockWrapsOver(entries);
    LONGLONG last = Unwrapped(entries.back()->ulTimeCTS, first);

    if (t >= last) {
        // Where such a seek starts is the format's to say.
        const LastEntrySeek seek{entries, t, first, last};
        const std::unique_ptr<IIndexBuilder> builder = MakeBuilder(m_idxVideoMode, IndexScope::Recording);
        const HRESULT hr = builder ? builder->SeekPastLastEntry(seek, pCTS, pOffset)
                                   : IIndexBuilder::StartAtLastEntry(seek, pCTS, pOffset);
        if (hr == S_OK) *pCTS += wrapBefore;
        if (hr != S_FALSE) return hr;
    }
    size_t chosen = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        LONGLONG time = wrapped ? Unwrapped(entries[i]->ulTimeCTS, first) : entries[i]->ulTimeCTS;
        if (time > t) break;
        chosen = i;
    }
    chosen = ReadingStartAtOrBefore(entries, chosen);
    *pCTS = Unwrapped(entries[chosen]->ulTimeCTS, first) + wrapBefore;
    *pOffset = entries[chosen]->ullOffset;
    return S_OK;
}

HRESULT CKVZIndexer::GetNearestPosEntry(VIDEO_STREAM videoStream, ULONGLONG position, ULONGLONG* pReturnPos,
                                        LONGLONG* pTimeValue) {
    if (!ValidVideoStream(videoStream) || !pReturnPos || !pTimeValue) return E_INVALIDARG;
    std::lock_guard lock(m_store.lock);
    const IndexDeque& entries = m_store.entries[videoStream];
    if (entries.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetNearestPosEntry(EXITING) - Index entry array is null or zero size, "
                               "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (position < entries.front()->ullOffset) {
        if (videoStream == VIDEO1) {
            *pReturnPos = entries.front()->ullOffset;
            *pTimeValue = 0;
            return S_OK;
        }
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetNearestPosEntry(EXITING) - Tried to seek to pos before first offset "
                               "value, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    size_t chosen = 0;
    for (size_t i = 0; i < entries.size() && entries[i]->ullOffset <= position; ++i) chosen = i;
    *pReturnPos = entries[chosen]->ullOffset;
    *pTimeValue = TicksToRtRounded(Unwrapped(entries[chosen]->ulTimeCTS, entries.front()->ulTimeCTS) +
                                   WrapBefore(m_idxVideoMode, videoStream, m_store.streams[videoStream]));
    return S_OK;
}

HRESULT CKVZIndexer::GetNearestTracePointEntry(LONGLONG t, LONGLONG* pCTS, ULONGLONG* pOffset) {
    FILE_LOG(LOG_INFO) << "CKVZIndexer::GetNearestTracePointEntry(ENTERING)";
    if (!pCTS || !pOffset) return E_POINTER;
    std::lock_guard lock(m_store.lock);
    if (m_store.tracePoints.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetNearestTracePointEntry(EXITING) - Index entry array is null or zero "
                               "size, returning S_FALSE";
        return S_FALSE;
    }
    // The earliest point at or after t, and the earliest of all. In time
    // order that is the first point at or after t; out of time order (see
    // TraceReference) a later point in the file may be the nearer one.
    const ULONG reference = TraceReference(m_store.entries[VIDEO_STREAM1]);
    const IndexDeque& points = m_store.tracePoints;
    size_t earliest = 0;
    size_t chosen = points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        const LONGLONG time = Unwrapped(points[i]->ulTimeCTS, reference);
        if (time < Unwrapped(points[earliest]->ulTimeCTS, reference)) earliest = i;
        if (time >= t && (chosen == points.size() || time < Unwrapped(points[chosen]->ulTimeCTS, reference)))
            chosen = i;
    }
    if (chosen == points.size()) {
        FILE_LOG(LOG_INFO) << "CKVZIndexer::GetNearestTracePointEntry(EXITING) - The requested time was greater than "
                              "the last trace point CTS, returning S_FALSE";
        return S_FALSE;
    }
    *pCTS = Unwrapped(points[chosen]->ulTimeCTS, reference);
    *pOffset = points[chosen]->ullOffset;
    if (chosen == earliest) {
        FILE_LOG(LOG_INFO) << "CKVZIndexer::GetNearestTracePointEntry(EXITING) - Returning FIRST Trace Point, "
                              "returning S_OK";
        return S_OK;
    }
    FILE_LOG(LOG_INFO) << "CKVZIndexer::GetNearestTracePointEntry(EXITING) - returning S_OK";
    return S_OK;
}

HRESULT CKVZIndexer::GetTracePoints(SAFEARRAY** ppsa) {
    if (!ppsa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetTracePoints(EXITING) - returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_store.lock);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I8, 0, static_cast<ULONG>(m_store.tracePoints.size()));
    if (!psa) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::GetTracePoints(EXITING) - returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    // Without a wrap every time stands as it is.
    const ULONG first = TraceReference(m_store.entries[VIDEO_STREAM1]);
    for (LONG i = 0; i < static_cast<LONG>(m_store.tracePoints.size()); ++i) {
        LONGLONG value = TicksToRtRounded(Unwrapped(m_store.tracePoints[static_cast<size_t>(i)]->ulTimeCTS, first));
        SafeArrayPutElement(psa, &i, &value);
    }
    *ppsa = psa;
    return S_OK;
}

HRESULT CKVZIndexer::GetDuration(VIDEO_STREAM videoStream, LONGLONG* pDuration) {
    if (!ValidVideoStream(videoStream) || !pDuration) return E_INVALIDARG;
    std::lock_guard lock(m_store.lock);
    LONGLONG duration = m_store.streams[videoStream].rtDuration;
    if (duration <= 0) return E_UNEXPECTED;
    *pDuration = duration;
    return S_OK;
}

HRESULT CKVZIndexer::GetStreamTimes(VIDEO_STREAM videoStream, LONGLONG* pStart, LONGLONG* pStop, LONGLONG* pDuration,
                                    LONGLONG* pOffset) {
    if (!ValidVideoStream(videoStream) || !pStart || !pStop || !pDuration || !pOffset) return E_INVALIDARG;
    std::lock_guard lock(m_store.lock);
    const STREAM_INFO& info = m_store.streams[videoStream];
    if (info.rtDuration <= 0) return S_FALSE;
    *pStart = TicksToRtRounded(info.llStartCTS);
    *pDuration = info.rtDuration;
    // A duration saturated from an absurd record holds the stop at the limit too.
    *pStop = sattime::Add(*pStart, info.rtDuration);
    *pOffset = info.llStartOffset;
    return S_OK;
}

HRESULT CKVZIndexer::GetMaxFileLength(ULONGLONG* pMaxFileLength) {
    if (!pMaxFileLength) return E_POINTER;
    return m_store.MaxFileLength(pMaxFileLength);
}

HRESULT CKVZIndexer::GetEffectiveLength(LONGLONG* pEffectiveLength) {
    if (!pEffectiveLength) return E_POINTER;
    if (m_idxVideoMode == IDX_UNDEF_VIDEO_MODE) return E_UNEXPECTED;
    *pEffectiveLength = IndexedContentEnd(m_idxVideoMode, m_set.active, m_store, m_rurOv);
    return S_OK;
}
