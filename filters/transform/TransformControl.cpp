// The control methods of IKVZTransformFilter and IAMVideoProcAmp, the
// snapshot hand-out, the metadata map and the filter's graph events.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "KVZEvents.h"
#include "KVZTransformFilter.h"
#include "com/TaskMem.h"
#include "dshow/ShownPicture.h"
#include "log/FILELog.h"
#include "log/LogFile.h"
#include "win32/Errors.h"

namespace {

constexpr DWORD kErrorNotFound = 1168;      // ERROR_NOT_FOUND
constexpr DWORD kErrorInvalidState = 5023;  // ERROR_INVALID_STATE

// How long a record describes the pictures after it. The recorder writes
// one with every picture of camera 1; camera 2's pictures fall between
// them. A record older than twice the spacing of the recording's records
// belongs to an earlier stretch: the records of the picture shown are
// missing, and the old one's position, speed and triggers must not pass for
// the picture's. The spacing is the middle of the last few gaps between
// records as they come, so neither a stretch without records nor a damaged
// time stretches or shrinks it. Before any spacing is seen, and however far
// apart the records come, a record older than this is never the picture's.
constexpr REFERENCE_TIME kRecordCurrentFor = 10000000;  // 1 s
constexpr REFERENCE_TIME kSpacingsCurrent = 2;

}  // namespace

HRESULT CKVZTransformFilter::GetCurrentMediaTime(REFERENCE_TIME* prtTime) {
    if (prtTime == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csCurrentTime);
    *prtTime = m_rtCurrentMediaTime;
    return S_OK;
}

HRESULT CKVZTransformFilter::HoldStepPictures(BOOL bHold) {
    m_stepHold.Enable(bHold != FALSE);
    return S_OK;
}

HRESULT CKVZTransformFilter::GetHeldPicture(DWORD dwWaitMs, REFERENCE_TIME* prtTime) {
    if (prtTime == nullptr) return E_POINTER;
    const std::optional<REFERENCE_TIME> held = m_stepHold.Held(dwWaitMs);
    if (!held) return S_FALSE;
    *prtTime = *held;
    return S_OK;
}

HRESULT CKVZTransformFilter::SetMediaTime(REFERENCE_TIME rtMediaTime, REFERENCE_TIME rtBaseTime) {
    {
        m_mediaTimeOffset.Set({rtMediaTime - rtBaseTime, true});
    }
    std::lock_guard<std::mutex> lock(m_csMetaData);
    m_MetaData.clear();
    m_rtShownPicture = m_rtToldRecord = m_rtNoTime;
    return S_OK;
}

HRESULT CKVZTransformFilter::SetActiveStream(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, int nInput) {
    std::lock_guard<std::mutex> activation(m_csActivation);
    if (static_cast<unsigned>(nInput) > 1) return E_INVALIDARG;
    int displayed = 0;
    GetActiveStream(&displayed, nullptr);
    if (displayed == nInput) return S_OK;
    m_displayed.Set({nInput, rtStart, rtStop});
    m_evActivation.Set();
    return S_OK;
}

HRESULT CKVZTransformFilter::GetActiveStream(int* pnInput, REFERENCE_TIME* prtStart) {
    if (pnInput == nullptr && prtStart == nullptr) return E_POINTER;
    const DisplayedInput displayed = m_displayed.Get();
    if (pnInput != nullptr) *pnInput = displayed.input;
    if (prtStart != nullptr) *prtStart = displayed.switchStart;
    return S_OK;
}

HRESULT CKVZTransformFilter::SetSecondStreamStartTime(REFERENCE_TIME rtStart) {
    m_timeRanges.Update([rtStart](TimeRanges& ranges) { ranges.start[1] = rtStart; });
    return S_OK;
}

HRESULT CKVZTransformFilter::SetDualStreamFlag(BOOL bDualStream) {
    m_playerFlags.Update([bDualStream](PlayerFlags& flags) { flags.dualStream = bDualStream != FALSE; });
    return S_OK;
}

HRESULT CKVZTransformFilter::SetStreamTimeRange(int nInput, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) {
    if (static_cast<unsigned>(nInput) > 1) return E_INVALIDARG;
    m_timeRanges.Update([&](TimeRanges& ranges) {
        ranges.start[nInput] = rtStart;
        ranges.stop[nInput] = rtStop;
    });
    return S_OK;
}

HRESULT CKVZTransformFilter::GetStreamCount(int* pnCount) {
    if (pnCount == nullptr) return E_POINTER;
    *pnCount = (m_pInput[0]->IsConnected() ? 1 : 0) + (m_pInput[1]->IsConnected() ? 1 : 0);
    return S_OK;
}

HRESULT CKVZTransformFilter::SetUsingEnhancedVideoRenderer(BOOL bUsing) {
    m_playerFlags.Update([bUsing](PlayerFlags& flags) { flags.enhancedRenderer = !flags.xp && bUsing != FALSE; });
    return S_OK;
}

HRESULT CKVZTransformFilter::InitializeLogging(LPCWSTR pszLogPath) {
    FILELog::ReportingLevel() = LOG_DEBUG;
    return SUCCEEDED(InitializeLogFile(pszLogPath)) ? S_OK : E_FAIL;
}

HRESULT CKVZTransformFilter::GetOutputVideoDimensions(int* pnWidth, int* pnHeight) {
    if (pnWidth == nullptr || pnHeight == nullptr) return E_POINTER;
    if (m_nOutputWidth == 0 || m_nOutputHeight == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::GetOutputVideoDimensions(EXITING) - Returning E_NOT_VALID_STATE";
        return HRESULT_FROM_WIN32(kErrorInvalidState);
    }
    *pnWidth = m_nOutputWidth;
    *pnHeight = m_nOutputHeight;
    return S_OK;
}

// Picture adjustment.

HRESULT CKVZTransformFilter::SetVideoProcAmpStream(int nInput) {
    if (static_cast<unsigned>(nInput) > 1) return E_INVALIDARG;
    m_ProcAmp.SelectInput(nInput);
    return S_OK;
}

HRESULT CKVZTransformFilter::GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                                      LONG* pCapsFlags) {
    const VIDEO_PROPERTIES* row = CProcAmpSettings::Row(Property);
    if (row == nullptr) return HRESULT_FROM_WIN32(kErrorNotFound);
    if (pMin == nullptr || pMax == nullptr || pSteppingDelta == nullptr || pDefault == nullptr || pCapsFlags == nullptr)
        return E_POINTER;
    *pMin = row->minimum, *pMax = row->maximum, *pSteppingDelta = row->step, *pDefault = row->defaultLevel;
    *pCapsFlags = VideoProcAmp_Flags_Manual;
    return S_OK;
}

HRESULT CKVZTransformFilter::Set(LONG Property, LONG lValue, LONG Flags) {
    if (Flags == VideoProcAmp_Flags_Auto) return HRESULT_FROM_WIN32(kErrorNotFound);
    const VIDEO_PROPERTIES* row = CProcAmpSettings::Row(Property);
    if (row == nullptr) return HRESULT_FROM_WIN32(kErrorNotFound);
    if (lValue < row->minimum || lValue > row->maximum) return E_INVALIDARG;
    m_ProcAmp.Store(m_ProcAmp.SelectedInput(), Property, lValue);
    return S_OK;
}

HRESULT CKVZTransformFilter::Get(LONG Property, LONG* lValue, LONG* Flags) {
    if (lValue == nullptr || Flags == nullptr) return E_POINTER;
    const int input = m_ProcAmp.SelectedInput();
    *Flags = VideoProcAmp_Flags_Manual;
    *lValue = m_ProcAmp.LevelOf(input, Property);
    return S_OK;
}

HRESULT CKVZTransformFilter::GetFailureReason(BSTR* pbstrReason) {
    if (pbstrReason == nullptr) return E_POINTER;
    const std::wstring reason = m_failure.Reason();
    *pbstrReason = reason.empty() ? nullptr : SysAllocString(reason.c_str());
    if (reason.empty()) return S_FALSE;
    return *pbstrReason != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the source downloads.
HRESULT CKVZTransformFilter::GetDownloadShortfall(LONGLONG* pllReceived, LONGLONG* pllAnnounced) {
    if (pllReceived == nullptr || pllAnnounced == nullptr) return E_POINTER;
    *pllReceived = *pllAnnounced = 0;
    return S_FALSE;
}

// Snapshots.

HRESULT CKVZTransformFilter::GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL bReverseRows) {
    if (ppImage == nullptr || prtTime == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> call(m_csSnapshotCall);
    // Asked before the snapshot lock is taken: the renderer is not called
    // into with a lock the streaming thread takes.
    const std::optional<REFERENCE_TIME> shown = ShownMediaTime();
    int width = 0, height = 0, pixelFormat = -1;
    REFERENCE_TIME time = 0;
    CWorkPicture yuv;
    std::vector<BYTE> bgr;
    {
        // Taken out under the lock: an output sample held as the snapshot is
        // let go by the next picture.
        std::lock_guard<std::mutex> lock(m_csSnapshot);
        // The latest picture, unless the screen still shows the one before
        // it (the latest waits for its time while the graph runs). A renderer
        // that cannot tell, or shows neither, leaves the latest.
        const SnapshotData& before = m_Snapshots[1];
        const bool showsBefore = shown && before.pixelFormat >= 0 && before.time == *shown &&
                                 m_Snapshots[0].time != *shown;
        SnapshotData& snapshot = showsBefore ? m_Snapshots[1] : m_Snapshots[0];
        width = snapshot.width, height = snapshot.height, pixelFormat = snapshot.pixelFormat;
        time = snapshot.time;
        if (pixelFormat == AV_PIX_FMT_YUV420P) {
            if (!yuv.Ensure(AV_PIX_FMT_YUV420P, width, height)) return E_OUTOFMEMORY;
            if (snapshot.sample) {
                av_image_copy(yuv.Frame()->data, yuv.Frame()->linesize, snapshot.planes, snapshot.pitches,
                              AV_PIX_FMT_YUV420P, width, height);
            } else {
                std::memcpy(yuv.Bytes(), snapshot.bytes.data(),
                            std::min(snapshot.bytes.size(), static_cast<size_t>(yuv.Size())));
            }
        } else if (pixelFormat == AV_PIX_FMT_BGR24) {
            bgr.assign(snapshot.bytes.begin(), snapshot.bytes.end());
        }
    }
    if (pixelFormat != AV_PIX_FMT_BGR24 && pixelFormat != AV_PIX_FMT_YUV420P) return E_UNEXPECTED;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    if (pixelFormat == AV_PIX_FMT_YUV420P) {
        CWorkPicture converted;
        if (!converted.Ensure(AV_PIX_FMT_BGR24, width, height)) return E_OUTOFMEMORY;
        m_toSnapshot = sws_getCachedContext(m_toSnapshot, width, height, AV_PIX_FMT_YUV420P, width, height,
                                            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (m_toSnapshot == nullptr) return E_FAIL;
        if (sws_scale(m_toSnapshot, yuv.Frame()->data, yuv.Frame()->linesize, 0, height, converted.Frame()->data,
                      converted.Frame()->linesize) < 0)
            return E_FAIL;
        bgr.assign(converted.Bytes(), converted.Bytes() + converted.Size());
    }
    if (bgr.size() < pixelBytes) return E_UNEXPECTED;

    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + pixelBytes));
    if (block == nullptr) return E_OUTOFMEMORY;
    BYTE* pixels = block + sizeof(BITMAPINFOHEADER);
    if (bReverseRows) {
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * rowBytes, bgr.data() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
    } else {
        std::memcpy(pixels, bgr.data(), pixelBytes);
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(block, &header, sizeof(header));
    *ppImage = reinterpret_cast<BITMAPINFOHEADER*>(block);
    *prtTime = time;
    return S_OK;
}

std::optional<REFERENCE_TIME> CKVZTransformFilter::ShownMediaTime() {
    bpcom::ComPtr<IShownPicture> renderer;
    {
        // The connection changes under the filter lock.
        CAutoLock lock(FilterLock());
        IPin* downstream = m_pOutput->GetConnected();
        if (downstream == nullptr) return std::nullopt;
        PIN_INFO info{};
        if (FAILED(downstream->QueryPinInfo(&info)) || info.pFilter == nullptr) return std::nullopt;
        renderer.QueryFrom(info.pFilter, IID_IShownPicture);
        info.pFilter->Release();
    }
    REFERENCE_TIME shown = -1;
    if (!renderer || FAILED(renderer->GetShownMediaTime(&shown)) || shown < 0) return std::nullopt;
    return shown;
}

// Metadata and graph events.

HRESULT CKVZTransformFilter::AddMetaData(const CKVZMetaData* pData, const REFERENCE_TIME* prtTime, const int* pnTag) {
    if (pData == nullptr || prtTime == nullptr || pnTag == nullptr) return E_POINTER;
    auto record = std::make_shared<CKVZMetaData>();
    CopyMetaData(*record, *pData);
    const REFERENCE_TIME time = *prtTime;
    std::lock_guard<std::mutex> telling(m_csMetaDataTelling);
    {
        std::lock_guard<std::mutex> lock(m_csMetaData);
        m_MetaData.emplace(time, MetaEntry{*pnTag, std::move(record)});
        m_recordSpacing.Add(time);
        // Told now only when it is the record of the picture shown (the
        // latest at or before it) and later than the one told for it.
        if (m_rtShownPicture == m_rtNoTime || time > m_rtShownPicture) return S_OK;
        if (m_rtToldRecord != m_rtNoTime && time <= m_rtToldRecord) return S_OK;
        if (Outdated(time, m_rtShownPicture)) return S_OK;
        auto due = m_MetaData.upper_bound(m_rtShownPicture);
        if ((--due)->first != time) return S_OK;
        m_MetaData.erase(m_MetaData.begin(), due);
        due->second.told = true;
        m_rtToldRecord = m_rtLastTold = time;
    }
    TellMetaData(time);
    return S_OK;
}

HRESULT CKVZTransformFilter::GetMetaData(REFERENCE_TIME rtTime, CKVZMetaData* pData, REFERENCE_TIME* prtTime,
                                         int* pnTag) {
    if (pData == nullptr || prtTime == nullptr || pnTag == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csMetaData);
    const auto found = m_MetaData.find(rtTime);
    if (found == m_MetaData.end() || !found->second.told) return E_FAIL;
    *prtTime = found->first;
    CopyMetaData(*pData, *found->second.record);
    *pnTag = found->second.tag;
    m_MetaData.erase(found);
    return S_OK;
}

HRESULT CKVZTransformFilter::ReportMetaData(REFERENCE_TIME time, bool shown) {
    std::lock_guard<std::mutex> telling(m_csMetaDataTelling);
    REFERENCE_TIME key = 0;
    bool none = false;
    {
        std::lock_guard<std::mutex> lock(m_csMetaData);
        if (shown) m_rtShownPicture = time, m_rtToldRecord = m_rtNoTime;
        auto due = m_MetaData.upper_bound(time);
        const bool found = due != m_MetaData.begin();
        if (found) {
            --due;
            key = due->first;
            // The player only ever takes the record announced last: older ones would stay for good.
            m_MetaData.erase(m_MetaData.begin(), due);
            // Too old for this picture, and for every later one.
            if (Outdated(key, time)) m_MetaData.erase(due);
        }
        if (!found || Outdated(key, time)) {
            // No record of this picture's: the one the player holds, from
            // before the stretch whose records are missing, is withdrawn.
            if (!shown || m_rtLastTold == m_rtNoTime || !Outdated(m_rtLastTold, time)) return S_FALSE;
            m_rtLastTold = m_rtNoTime;
            none = true;
        } else {
            if (shown) m_rtToldRecord = key;
            m_rtLastTold = key;
            due->second.told = true;
        }
    }
    if (none) {
        NotifyGraph(EC_METADATA_NONE, 0, 0);
        return S_FALSE;
    }
    TellMetaData(key);
    return S_OK;
}

bool CKVZTransformFilter::Outdated(REFERENCE_TIME record, REFERENCE_TIME picture) const {
    const REFERENCE_TIME spacing = m_recordSpacing.Spacing();
    const REFERENCE_TIME limit = spacing > 0 ? std::min(kSpacingsCurrent * spacing, kRecordCurrentFor) : kRecordCurrentFor;
    return record > picture || picture - record > limit;
}

void CKVZTransformFilter::RecordSpacing::Add(REFERENCE_TIME time) {
    // A duplicate or a record out of time order says nothing of the spacing.
    if (m_last != kNone && time > m_last) {
        m_gaps[m_next] = time - m_last;
        m_next = (m_next + 1) % m_gaps.size();
        m_count = std::min(m_count + 1, m_gaps.size());
    }
    m_last = time;
}

REFERENCE_TIME CKVZTransformFilter::RecordSpacing::Spacing() const {
    if (m_count == 0) return 0;
    // The gaps at or below each gap, counted: the lower middle one is the
    // smallest gap with at least half of them at or below it.
    const size_t half = (m_count + 1) / 2;
    REFERENCE_TIME middle = 0;
    bool found = false;
    for (size_t i = 0; i < m_count; ++i) {
        size_t atOrBelow = 0;
        for (size_t j = 0; j < m_count; ++j) atOrBelow += m_gaps[j] <= m_gaps[i] ? 1 : 0;
        if (atOrBelow >= half && (!found || m_gaps[i] < middle)) middle = m_gaps[i], found = true;
    }
    return middle;
}

void CKVZTransformFilter::TellMetaData(REFERENCE_TIME key) {
    NotifyGraph(EC_METADATA_UPDATE, static_cast<LONG_PTR>(static_cast<uint32_t>(key & 0xFFFFFFFF)),
                static_cast<LONG_PTR>(static_cast<uint32_t>(static_cast<uint64_t>(key) >> 32)));
}

void CKVZTransformFilter::ForgetShownPicture() {
    std::lock_guard<std::mutex> lock(m_csMetaData);
    m_rtShownPicture = m_rtToldRecord = m_rtNoTime;
}

void CKVZTransformFilter::UpdateMediaTime(REFERENCE_TIME time) {
    std::lock_guard<std::mutex> lock(m_csCurrentTime);
    m_rtCurrentMediaTime = time;
    const bool pending = m_mediaTimeOffset.Update([](MediaTimeOffset& value) {
        return std::exchange(value.setPending, false);
    });
    if (pending) NotifyGraph(EC_MEDIA_TIME_SET, 0, 0);
    if (!m_bInterviewRoom || m_nFileStartTimes == 0) return;
    for (size_t n = m_nFileStartTimes; n-- > 0;) {
        // A file whose start could not be read (empty, or cut before its
        // first picture) is given as -1: no picture shown is one of its own.
        if (m_FileStartTimes[n] < 0 || m_FileStartTimes[n] > time) continue;
        if (static_cast<int>(n) != m_nCurrentFile) {
            m_nCurrentFile = static_cast<int>(n);
            NotifyGraph(EC_FILE_CHANGED, static_cast<LONG_PTR>(n), reinterpret_cast<LONG_PTR>(&m_FileStartTimes[n]));
        }
        return;
    }
}

void CKVZTransformFilter::DetectStream(int nInput, REFERENCE_TIME start, REFERENCE_TIME stop) {
    const int other = 1 - nInput;
    if (m_timeRanges.Get().Holds(other, start, stop)) return;
    // Told once: the flag is set in the same step that finds it clear.
    const bool detected = m_detection.Update([&](Detection& d) {
        if (start <= d.time[other] || d.reported[other]) return false;
        d.reported[other] = TRUE;
        return true;
    });
    if (detected) NotifyGraph(EC_STREAM_DETECTED, other, reinterpret_cast<LONG_PTR>(&m_rtNoTime));
}

void CKVZTransformFilter::TellShownCameraEnded(int nInput, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (m_nConnectedInputs != 2) return;
    const TimeRanges ranges = m_timeRanges.Get();
    const REFERENCE_TIME end = ranges.stop[nInput];
    // Only the picture that reaches the camera's end, and only while the
    // other camera's pictures go on past it: without a picture after it the
    // screen would hold it while the recording plays on.
    if (start >= end || stop < end || end >= ranges.stop[1 - nInput]) return;
    NotifyGraph(EC_STREAM_DETECTED, nInput, reinterpret_cast<LONG_PTR>(&m_rtNoTime));
}

HRESULT CKVZTransformFilter::SetCameraEnd(int nInput, REFERENCE_TIME rtEnd) {
    if (static_cast<unsigned>(nInput) > 1) return E_INVALIDARG;
    m_cameraEnds.Update([&](std::array<REFERENCE_TIME, 2>& ends) { ends[static_cast<size_t>(nInput)] = rtEnd; });
    return S_OK;
}

HRESULT CKVZTransformFilter::SetStreamDetectionTime(int nInput, BOOL bRearm, REFERENCE_TIME rtTime) {
    if (static_cast<unsigned>(nInput) > 1) return E_INVALIDARG;
    m_detection.Update([&](Detection& d) {
        d.time[nInput] = rtTime;
        d.reported[nInput] = bRearm ? FALSE : TRUE;
    });
    return S_OK;
}

HRESULT CKVZTransformFilter::SetInterviewRoomModeFileStartTimes(SAFEARRAY* psaStartTimes) {
    if (psaStartTimes == nullptr) return E_POINTER;
    LONG upper = 0, lower = 0;
    void* data = nullptr;
    HRESULT hr = SafeArrayGetUBound(psaStartTimes, 1, &upper);
    if (SUCCEEDED(hr)) hr = SafeArrayGetLBound(psaStartTimes, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayAccessData(psaStartTimes, &data);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::SetInterviewRoomModeFileStartTimes(EXITING) - SafeArrayGetUBound() FAILED";
        return hr;
    }
    std::vector<REFERENCE_TIME> times;
    for (LONG index = lower; index <= upper; ++index) {
        LONGLONG value = 0;
        if (SUCCEEDED(SafeArrayGetElement(psaStartTimes, &index, &value))) times.push_back(value);
    }
    hr = SafeArrayUnaccessData(psaStartTimes);
    // A new list replaces the old one (appending would shift every file index).
    // Earlier lists stay allocated: events already posted may still point into them.
    std::lock_guard<std::mutex> lock(m_csCurrentTime);
    if (m_FileStartTimes != nullptr) m_RetiredStartTimes.push_back(std::move(m_FileStartTimes));
    m_FileStartTimes = std::make_unique<REFERENCE_TIME[]>(std::max<size_t>(1, times.size()));
    std::copy(times.begin(), times.end(), m_FileStartTimes.get());
    m_nFileStartTimes = times.size();
    m_nCurrentFile = 0;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZTransformFilter::SetInterviewRoomModeFileStartTimes(EXITING) - SafeArrayUnaccessData() FAILED";
        return hr;
    }
    m_bInterviewRoom = TRUE;
    return S_OK;
}
