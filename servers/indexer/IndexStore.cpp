#include "IndexStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IndexerUtil.h"
#include "log/FILELog.h"

namespace {
constexpr ULONGLONG kStartScanLimit = 52'428'800;  // the start-time scans read no further
constexpr LONGLONG kOneSecond = 90'000;
}  // namespace

IndexStore::IndexStore() {
    for (auto& info : streams) info.streamType = UNDEF_STREAM;
}

void IndexStore::AddIndexEntry(int stream, const INDEX_ENTRY& entry) {
    if (stream < 0 || stream > 3) return;
    auto copy = std::make_shared<INDEX_ENTRY>(entry);
    std::lock_guard guard(lock);
    entries[stream].push_back(std::move(copy));
}

void IndexStore::AddTracePoint(const INDEX_ENTRY& entry) {
    auto copy = std::make_shared<INDEX_ENTRY>(entry);
    std::lock_guard guard(lock);
    tracePoints.push_back(std::move(copy));
}

void IndexStore::OrderTracePoints() {
    std::lock_guard guard(lock);
    std::stable_sort(tracePoints.begin(), tracePoints.end(),
                     [](const auto& a, const auto& b) { return a->ulTimeCTS < b->ulTimeCTS; });
}

void IndexStore::Clear(bool withTracePoints) {
    std::lock_guard guard(lock);
    for (auto& deque : entries) deque.clear();
    if (withTracePoints) tracePoints.clear();
}

void IndexStore::ResetWork(bool records) {
    for (auto& w : work) {
        w.lastSampleOffset = w.firstSampleOffset = w.firstKeyOffset = w.prevSampleCTS = 0;
        w.lastKeyCTS = w.lastFlags = 0;
        w.initialDelta = w.lastKeyOffset = w.lastDelta = 0;
        w.firstSampleCTS = -1;
    }
    if (!records) return;
    for (auto& w : work) {
        w.configDataSize = 0;
        w.configData.fill(0);
    }
    std::lock_guard guard(lock);
    std::memset(streams, 0, sizeof(streams));
}

size_t IndexStore::EntryCount(int stream) const {
    std::lock_guard guard(lock);
    return entries[stream].size();
}

namespace {
// A camera's pictures are never an hour apart: a last picture that far past
// the one before it has a damaged time.
constexpr LONGLONG kMostFinalPictureStep = 3600LL * 90000;
}  // namespace

namespace {
// The recording's 32-bit clock may pass 0xFFFFFFFF between Video 1's start
// and another stream's (a second camera switched on later): that stream's
// times then read below Video 1's first, yet come after it. On the clock,
// a time up to half its range (6.6 hours) past another lies after it.
bool AtOrAfterOnTheClock(ULONG time, ULONG reference) { return static_cast<std::int32_t>(time - reference) >= 0; }
// A time of another stream in Video 1's corrected time.
LONGLONG OnVideo1Clock(ULONG time, ULONG videoStart) {
    return time < videoStart && AtOrAfterOnTheClock(time, videoStart) ? static_cast<LONGLONG>(time) + kWrapAmount
                                                                      : static_cast<LONGLONG>(time);
}
}  // namespace

HRESULT IndexStore::UpdateStreamInfo(bool start, bool stop, bool oneOfEach) {
    HRESULT hr = S_OK;
    // A generation thread completes the records while the splitter may
    // already query them; this is memory work only, no file is touched.
    std::lock_guard guard(lock);
    for (int i = 0; i < 4; ++i) {
        STREAM_INFO& info = streams[i];
        const StreamWorkingValues& w = work[i];
        if (oneOfEach && (i == 1 || i == 3)) {
            info.streamType = UNDEF_STREAM;
            continue;
        }
        if (start) {
            const IndexDeque& list = entries[i];
            if (list.empty()) {
                hr = S_FALSE;
                continue;
            }
            info.streamType = static_cast<STREAM_TYPE>(i);
            info.ulFirstCTS = static_cast<ULONG>(w.firstSampleCTS);
            size_t j = 0;
            if (i == 0) {
                info.ulStartCTS = list.front()->ulTimeCTS;
            } else if (!entries[0].empty()) {
                // Video 1 sets the origin; without it the stream keeps its own first entry.
                ULONG videoStart = entries[0].front()->ulTimeCTS;
                for (size_t k = 0; k < list.size(); ++k) {
                    if (AtOrAfterOnTheClock(list[k]->ulTimeCTS, videoStart)) {
                        j = k;
                        info.ulStartCTS = list[k]->ulTimeCTS;
                        break;
                    }
                }
            } else {
                info.ulStartCTS = list.front()->ulTimeCTS;
            }
            info.llStartCTS = i == 0 || entries[0].empty() ? info.ulStartCTS
                                                           : OnVideo1Clock(info.ulStartCTS, entries[0].front()->ulTimeCTS);
            info.llFirstCTS = w.firstSampleCTS;
            info.llStartOffset = static_cast<LONGLONG>(list[j]->ullOffset);
            info.llFirstOffset = w.firstSampleOffset;
            // The configuration must fit the record's field.
            int configSize = std::min<int>(std::max(w.configDataSize, 0), sizeof(info.pConfigData));
            info.nConfigDataSize = configSize;
            info.nMaxPacketSize = w.maxPayload;
            info.rtInitialFrameDuration = TicksToRtRounded(w.initialDelta);
            std::memcpy(info.pConfigData, w.configData.data(), static_cast<size_t>(configSize));
            std::memcpy(info.pPPSBuffer, w.firstPayload.data(), w.firstPayload.size());
        }
        if (stop && info.streamType == static_cast<STREAM_TYPE>(i)) {
            info.ulLastCTS = static_cast<ULONG>(w.prevSampleCTS);
            ULONG d = static_cast<ULONG>(w.lastDelta);
            info.ulLastMinus1CTS = info.ulLastCTS - d;
            info.ulLastMinus2CTS = info.ulLastCTS - 2 * d;
            info.ulLastIFrameCTS = w.lastKeyCTS;
            info.ulLastFlag = w.lastFlags;
            info.llLastCTS = info.ulLastCTS;
            info.llLastMinus1CTS = info.ulLastMinus1CTS;
            info.llLastMinus2CTS = info.ulLastMinus2CTS;
            info.llLastIFrameCTS = info.ulLastIFrameCTS;
            info.llLastIFrameOffset = w.lastKeyOffset;
            info.llLastOffset = w.lastSampleOffset;
            info.rtFinalFrameDuration = TicksToRtRounded(w.lastDelta);
            for (LONGLONG* v : {&info.llLastCTS, &info.llLastIFrameCTS, &info.llLastMinus1CTS, &info.llLastMinus2CTS})
                if (*v < info.llStartCTS) *v += kWrapAmount;
            LONGLONG finalStep = w.lastDelta;
            if (i == 0 && info.llLastCTS - info.llLastMinus1CTS > kMostFinalPictureStep) {
                // The last picture's time field is damaged (0 or all ones
                // reads as 13 hours on): taken as it stands, the recording
                // would last those hours and its sound be left out as ending
                // far from the pictures. It ends at the picture before it,
                // one frame on.
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::UpdateStreamInfo() - the last picture of camera 1 has the "
                                         "damaged time "
                                      << info.ulLastCTS << ", " << info.llLastCTS - info.llLastMinus1CTS
                                      << " ticks after the picture before it: it is taken as one frame after that picture";
                // The camera's frame step, from its first pictures.
                finalStep = w.initialDelta > 0 ? w.initialDelta
                                               : RtToTicksRounded(std::max<LONGLONG>(info.rtInitialFrameDuration, 0));
                info.llLastCTS = info.llLastMinus1CTS + finalStep;
                info.llLastMinus2CTS = info.llLastMinus1CTS - finalStep;
                info.ulLastCTS = static_cast<ULONG>(info.llLastCTS);
                info.ulLastMinus2CTS = static_cast<ULONG>(info.llLastMinus2CTS);
                info.rtFinalFrameDuration = TicksToRtRounded(finalStep);
            }
            info.rtDuration = TicksToRtRounded(finalStep - info.llStartCTS + info.llLastCTS);
        }
    }
    return hr;
}

LONGLONG IndexStore::IndexedDuration() {
    std::lock_guard guard(lock);
    STREAM_INFO& info = streams[0];
    if (info.rtDuration != 0) return info.rtDuration;
    // The final step in ticks: the last step the records hold, or the final frame
    // duration brought back from 100 ns to ticks so that both terms share a unit.
    LONGLONG finalStep = info.llLastCTS - info.llLastMinus1CTS;
    if (info.rtFinalFrameDuration > 0)
        finalStep = static_cast<LONGLONG>(static_cast<double>(info.rtFinalFrameDuration) / 1000.0 * 9.0);
    info.rtDuration = TicksToRtRounded(info.llLastCTS - info.llStartCTS + finalStep);
    return info.rtDuration;
}

HRESULT IndexStore::MaxFileLength(ULONGLONG* pMaxFileLength) const {
    std::lock_guard guard(lock);
    if (entries[0].empty()) return E_FAIL;
    ULONGLONG value = entries[0].back()->ullOffset;
    if (!entries[1].empty()) value = std::max(value, entries[1].back()->ullOffset);
    *pMaxFileLength = value;
    return S_OK;
}

HRESULT IndexStore::ApplyIndexOffset(LONGLONG amount) {
    std::lock_guard guard(lock);
    if (entries[0].empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::ApplyIndexOffset(EXITING) - Index entry array is null or zero size, "
                               "returning E_INVALIDARG";
        return E_UNEXPECTED;
    }
    for (int s = 0; s < 2; ++s)
        for (auto& entry : entries[s]) entry->ullOffset += static_cast<ULONGLONG>(amount);
    return S_OK;
}

void IndexStore::FillLateSecondCamera() {
    INDEX_ENTRY first;
    LONGLONG startCts = 0;
    {
        std::lock_guard guard(lock);
        if (entries[1].empty()) return;
        first = *entries[1].front();
        startCts = entries[0].empty() ? first.ulTimeCTS : OnVideo1Clock(first.ulTimeCTS, entries[0].front()->ulTimeCTS);
    }
    STREAM_INFO& info = streams[1];
    if (info.streamType == VIDEO_STREAM2 || first.ullOffset <= kStartScanLimit) return;
    const StreamWorkingValues& w = work[1];
    info.streamType = VIDEO_STREAM2;
    info.ulFirstCTS = w.firstSampleCTS == 0xFFFFFFFFLL || w.firstSampleCTS == -1 ? first.ulTimeCTS
                                                                                 : static_cast<ULONG>(w.firstSampleCTS);
    info.ulStartCTS = first.ulTimeCTS;
    info.llFirstCTS = w.firstSampleCTS == -1 ? first.ulTimeCTS : w.firstSampleCTS;
    info.llStartCTS = startCts;
    info.llStartOffset = static_cast<LONGLONG>(first.ullOffset);
    info.llFirstOffset = w.firstSampleOffset != 0 ? w.firstSampleOffset : info.llStartOffset;
    int configSize = std::min<int>(std::max(w.configDataSize, 0), sizeof(info.pConfigData));
    info.nConfigDataSize = configSize;
    info.rtInitialFrameDuration = TicksToRtRounded(w.initialDelta);
    if (info.rtInitialFrameDuration == 0) info.rtInitialFrameDuration = TicksToRtRounded(w.lastDelta);
    std::memcpy(info.pConfigData, w.configData.data(), static_cast<size_t>(configSize));
    std::memcpy(info.pPPSBuffer, w.firstPayload.data(), w.firstPayload.size());
}

void IndexStore::EqualiseCameraEnds() {
    STREAM_INFO& s0 = streams[0];
    STREAM_INFO& s1 = streams[1];
    if (s0.streamType != VIDEO_STREAM1 || s1.streamType != VIDEO_STREAM2) return;
    LONGLONG e0 = s0.llLastCTS + work[0].lastDelta;
    LONGLONG e1 = s1.llLastCTS + work[1].lastDelta;
    if (e0 == e1 || std::llabs(e1 - e0) >= kOneSecond) return;
    if (e1 < e0) {
        work[1].lastDelta += e0 - e1;
        s1.rtFinalFrameDuration = TicksToRtRounded(work[1].lastDelta);
        s1.rtDuration = TicksToRtRounded(s1.llLastCTS - s0.llStartCTS + work[1].lastDelta);
    } else {
        work[0].lastDelta += e1 - e0;
        s0.rtFinalFrameDuration = TicksToRtRounded(work[0].lastDelta);
        s0.rtDuration = TicksToRtRounded(s0.llLastCTS - s0.llStartCTS + work[0].lastDelta);
    }
}

void IndexStore::TakeWorkFromRecord(int stream) {
    const STREAM_INFO& record = streams[stream];
    StreamWorkingValues& w = work[stream];
    w.lastKeyCTS = record.ulLastIFrameCTS;
    w.firstSampleCTS = record.llFirstCTS;
    w.prevSampleCTS = record.llLastCTS;
    w.firstSampleOffset = record.llFirstOffset;
    w.lastKeyOffset = record.llLastIFrameOffset;
}
