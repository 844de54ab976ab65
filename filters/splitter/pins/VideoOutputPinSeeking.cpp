// Seeking of "Video Out 1": media time only, turned into byte offsets
// through the recording's index.
#include <algorithm>
#include <cstdint>

#include "KVZEvents.h"
#include "KVZTime.h"
#include "VideoOutputPin.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

LONGLONG MediaTimeToTicks(REFERENCE_TIME t) { return kvzparse::Kvz100nsTo90kHzRounded(double(t)); }
// A clock time as media time: the span from the first time, rounded once,
// as the pictures are timed.
REFERENCE_TIME SinceStart(LONGLONG ticks, LONGLONG startCts) {
    return kvzparse::Kvz90kHzSince(std::uint64_t(std::max<LONGLONG>(ticks, 0)),
                                   std::uint64_t(std::max<LONGLONG>(startCts, 0)));
}

bool IsMediaTime(const GUID* format) { return *format == TIME_FORMAT_MEDIA_TIME; }

HRESULT CheckPositionFlags(const LONGLONG* value, DWORD flags) {
    if (flags == 0) return S_OK;
    if (value == nullptr) return E_POINTER;
    if ((flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
    return S_OK;
}

}  // namespace

HRESULT CVideoOutputPin::GetCapabilities(DWORD* pCapabilities) {
    if (pCapabilities == nullptr) return E_POINTER;
    *pCapabilities = m_dwSeekingCaps;
    return S_OK;
}

HRESULT CVideoOutputPin::CheckCapabilities(DWORD* pCapabilities) {
    if (pCapabilities == nullptr) return E_POINTER;
    return (*pCapabilities & ~m_dwSeekingCaps) != 0 ? S_FALSE : S_OK;
}

HRESULT CVideoOutputPin::IsFormatSupported(const GUID* pFormat) {
    if (pFormat == nullptr) return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

HRESULT CVideoOutputPin::QueryPreferredFormat(GUID* pFormat) {
    if (pFormat == nullptr) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CVideoOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }
HRESULT CVideoOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

HRESULT CVideoOutputPin::SetTimeFormat(const GUID* pFormat) {
    if (pFormat == nullptr) return E_POINTER;
    return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
}

HRESULT CVideoOutputPin::GetDuration(LONGLONG* pDuration) {
    if (pDuration == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pDuration = m_playback.GetDuration();
    return S_OK;
}

HRESULT CVideoOutputPin::GetStopPosition(LONGLONG* pStop) {
    CAutoLock lock(m_pLock);
    if (pStop == nullptr) return E_POINTER;
    m_playback.GetSegment(nullptr, pStop, nullptr);
    return S_OK;
}

HRESULT CVideoOutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CVideoOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent != nullptr) *pCurrent = m_rtMediaStart;
    if (pStop != nullptr) m_playback.GetSegment(nullptr, pStop, nullptr);
    return S_OK;
}

HRESULT CVideoOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest != nullptr) *pEarliest = 0;
    if (pLatest != nullptr) GetDuration(pLatest);
    return S_OK;
}

HRESULT CVideoOutputPin::SetRate(double dRate) {
    CAutoLock lock(m_pLock);
    m_playback.SetRate(dRate);
    return S_OK;
}

HRESULT CVideoOutputPin::GetRate(double* pdRate) {
    if (pdRate == nullptr) return E_POINTER;
    CAutoLock lock(m_pLock);
    m_playback.GetSegment(nullptr, nullptr, pdRate);
    return S_OK;
}

HRESULT CVideoOutputPin::GetPreroll(LONGLONG* pllPreroll) {
    if (pllPreroll == nullptr) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

HRESULT CVideoOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                           const GUID* pSourceFormat) {
    if (pTargetFormat == nullptr || pSourceFormat == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::ConvertTimeFormat(EXITING) - Format(s) are NULL, returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    if (pTarget == nullptr) return E_POINTER;
    if (*pSourceFormat == TIME_FORMAT_BYTE && IsMediaTime(pTargetFormat)) {
        return ConvertByteOffsetToTime(m_nConvertStream, pTarget, Source);
    }
    if (IsMediaTime(pSourceFormat) && *pTargetFormat == TIME_FORMAT_BYTE) {
        LONGLONG offset = 0;
        REFERENCE_TIME delta = 0;
        const HRESULT hr = ConvertTimeToByteOffset(m_nConvertStream, &offset, Source, &delta);
        if (FAILED(hr)) return hr;
        *pTarget = offset;
        m_rtMediaOffset = delta;
        return hr;
    }
    return S_OK;
}

HRESULT CVideoOutputPin::ConvertTimeToByteOffset(int k, LONGLONG* pByteOffset, REFERENCE_TIME t,
                                                 REFERENCE_TIME* pDelta) {
    if (pByteOffset == nullptr || pDelta == nullptr) return E_POINTER;
    const LONGLONG duration = m_playback.GetDuration();
    if (k < 0 || k > 1 || !IsStreamPresent(RecordOf(m_records, k), k)) return E_INVALIDARG;
    const SPLITTER_STREAM origin = RecordOf(m_records, m_playback.OriginStream());
    const bool fromOrigin = m_mediaTypes.ContainerFacts().indexesFromOrigin;
    const SPLITTER_STREAM record = fromOrigin ? origin : RecordOf(m_records, k);
    if (t == 0) {
        *pDelta = 0;
        *pByteOffset = record.llStartOffset;
        return S_OK;
    }
    if (m_bConvertingStop) {
        if (t > duration) {
            *pByteOffset = record.llLastOffset;
            return E_FAIL;
        }
    } else if (t < origin.rtStreamStart || t > duration) {
        return E_FAIL;
    } else if (m_mediaTypes.ContainerFacts().camerasStartApart && PastCameraEnd(k, t)) {
        // Its key frames before the time would be decoded up to its last
        // picture and nothing shown: the camera is not there, as before its
        // start, and the seek is the other camera's.
        return E_FAIL;
    }
    if (!m_index.IsIndexComplete()) return VFW_S_CANT_CUE;
    LONGLONG entryTime = 0;
    ULONGLONG entryOffset = 0;
    const LONGLONG startCts = LONGLONG(origin.ulStartCTS);
    const HRESULT hr = m_index.IndexedTimeEntry(VIDEO_STREAM(k), MediaTimeToTicks(t) + startCts, &entryTime,
                                                &entryOffset);
    // A time inside the stream but before its first key frame (a recording
    // cut inside a group of pictures): the stream is read from its start,
    // and the first picture that can be decoded is the one shown.
    if (hr == VFW_S_CANT_CUE && !m_bConvertingStop && t >= record.rtStreamStart) {
        *pDelta = record.rtStreamStart - t;
        *pByteOffset = record.llStartOffset;
        return S_OK;
    }
    if (hr == VFW_S_CANT_CUE) return hr;
    // A failed lookup must not pass for an entry at byte 0.
    if (FAILED(hr)) return hr;
    if (!m_bConvertingStop) *pDelta = SinceStart(entryTime, startCts) - t;
    *pByteOffset = LONGLONG(entryOffset);
    return S_OK;
}

bool CVideoOutputPin::PastCameraEnd(int k, REFERENCE_TIME t) {
    REFERENCE_TIME start = 0, end = 0, otherStart = 0, otherEnd = 0;
    // A camera whose last picture lasts to the other's last (the ends the
    // index evens out) is there to the end of the recording.
    return m_cameras.LastPicture(k, &start, &end) && m_cameras.LastPicture(1 - k, &otherStart, &otherEnd) &&
           end <= otherStart && t >= end;
}

HRESULT CVideoOutputPin::ConvertByteOffsetToTime(int k, REFERENCE_TIME* pTime, LONGLONG position) {
    if (pTime == nullptr) return E_POINTER;
    if (m_index.IsIndexComplete() && (k == 0 || k == 1)) {
        ULONGLONG entryOffset = 0;
        LONGLONG entryTime = 0;
        if (SUCCEEDED(m_index.IndexedPositionEntry(VIDEO_STREAM(k), ULONGLONG(position), &entryOffset, &entryTime))) {
            // The entry's time (100 ns on the clock) back to its tick.
            const LONGLONG startCts = LONGLONG(RecordOf(m_records, VIDEO_STREAM1).ulStartCTS);
            *pTime = SinceStart(MediaTimeToTicks(entryTime), startCts);
            return S_OK;
        }
    }
    FILE_LOG(LOG_INFO) << "CVideoOutputPin::ConvertByteOffsetToTime() - Could not use index, performing approximate seek";
    const LONGLONG length = m_source.FileLength();
    const LONGLONG duration = m_playback.GetDuration();
    if (position <= 0) {
        *pTime = 0;
    } else if (position >= length) {
        *pTime = duration;
    } else {
        *pTime = REFERENCE_TIME((__int128)duration * position / length);
    }
    return S_FALSE;
}

HRESULT CVideoOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    REFERENCE_TIME stop = 0;
    if (pStop != nullptr) {
        stop = *pStop;
    } else {
        m_playback.GetSegment(nullptr, &stop, nullptr);
    }
    FILE_LOG(LOG_INFO) << "CVideoOutputPin::SetPositions(ENTERING) - *pCurrent: " << (pCurrent ? *pCurrent : 0)
                       << ", dwCurrentFlags: " << dwCurrentFlags << ", *pStop: " << stop
                       << ", dwStopFlags: " << dwStopFlags;
    const int dual = m_cameras.GetPendingDualStream();
    HRESULT hr = CheckPositionFlags(pCurrent, dwCurrentFlags);
    if (FAILED(hr)) return hr;
    hr = CheckPositionFlags(pStop, dwStopFlags);
    if (FAILED(hr)) return hr;
    if (dwCurrentFlags == 0 && dwStopFlags == 0) return S_FALSE;

    const LONGLONG duration = m_playback.GetDuration();
    LONGLONG stopByte = m_source.FileLength();
    if (dwStopFlags != 0 && stop < duration) {
        m_bConvertingStop = TRUE;
        m_nConvertStream = m_cameras.GetCurrentStreamIndex();
        hr = ConvertTimeFormat(&stopByte, &TIME_FORMAT_BYTE, stop, &TIME_FORMAT_MEDIA_TIME);
        m_bConvertingStop = FALSE;
        if (FAILED(hr)) return hr;
    }
    if (dwCurrentFlags == 0) {
        FILE_LOG(LOG_INFO) << "CVideoOutputPin::SetPositions(EXITING)";
        return S_OK;
    }

    const REFERENCE_TIME current = *pCurrent;
    const int c = m_cameras.GetCurrentStreamIndex();
    LONGLONG startByte = 0;
    if (current == 0 && m_playback.TimeZeroByte(&startByte)) {
        // Camera 2 starting late has no picture at time zero: camera 1 is shown.
        if (m_mediaTypes.ContainerFacts().camerasStartApart && RecordOf(m_records, VIDEO_STREAM2).rtStreamStart > 0 &&
            dwStopFlags != 0) {
            m_cameras.TurnPictureInPictureOff();
            m_cameras.SwitchActiveStream(0, current, stop);
            m_cameras.ReportStreamNotThere(1);
        }
        m_rtMediaOffset = 0;
        m_playback.SetMediaPosition(current);
    } else {
        // Without a complete index no byte offset can be found for the time.
        if (!m_index.IsIndexComplete()) return E_PENDING;
        LONGLONG offset[2] = {0, 0};
        REFERENCE_TIME delta[2] = {0, 0}, target[2] = {0, 0};
        bool converted[2] = {true, true};
        for (int s = 0; s < 2; ++s) {
            // A camera the recording does not have cannot take the seek: in
            // a one-camera recording a time with no entry of its own is
            // refused, and playback goes on where it was.
            if (!m_cameras.HasOutputPin(s)) {
                converted[s] = false;
                continue;
            }
            m_nConvertStream = s;
            m_bConvertingStop = FALSE;
            const HRESULT conv = ConvertTimeFormat(&offset[s], &TIME_FORMAT_BYTE, current, &TIME_FORMAT_MEDIA_TIME);
            if (conv == S_OK) {
                delta[s] = m_rtMediaOffset;
                target[s] = current + delta[s];
            } else {
                converted[s] = false;
                offset[s] = delta[s] = target[s] = 0;
            }
        }
        int u = 0;
        if (!converted[0] && !converted[1]) return E_FAIL;
        if (!converted[0] || !converted[1]) {
            u = converted[1] ? 1 : 0;
            // Only a camera the recording has can be reported as not there at
            // this time; a one-camera recording has nothing to switch from.
            if (m_cameras.HasOutputPin(1 - u)) {
                if (dual != 0) m_cameras.TurnPictureInPictureOff();
                if (c != u) m_cameras.SwitchActiveStream(u, current, stop);
                m_cameras.ReportStreamNotThere(1 - u);
            }
        } else if (dual == 0 && (c == 0 || !m_mediaTypes.ContainerFacts().metadataAmongCamera1)) {
            u = c;
        } else {
            // Both cameras, or camera 2 whose pictures' metadata records lie
            // among camera 1's boxes: read from whichever camera's entry
            // comes first. Camera 2's own entry lies after the record of its
            // key frame's time, and after camera 1's key frame, without
            // which the records are not taken either; the camera not shown
            // is read past, not decoded.
            u = offset[0] < offset[1] ? 0 : 1;
        }
        startByte = offset[u];
        m_rtMediaOffset = delta[u];
        m_playback.SetMediaPosition(target[u]);
    }

    const REFERENCE_TIME position = m_playback.GetMediaPosition();
    if (dwCurrentFlags & AM_SEEKING_ReturnTime) *pCurrent = position;
    // The rate is the segment's, which is kept under its own lock: the pull
    // thread may be starting a segment of its own while this seek is asked.
    double rate = 1.0;
    m_playback.GetSegment(nullptr, nullptr, &rate);
    hr = m_playback.Seek(startByte, stopByte, position, stop, rate, current);
    if (FAILED(hr)) return hr;
    FILE_LOG(LOG_INFO) << "CVideoOutputPin::SetPositions(EXITING)";
    return S_OK;
}

HRESULT CVideoOutputPin::GetAvailableDuration(REFERENCE_TIME* pDuration, LONGLONG announcedIfShort) {
    if (pDuration == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csSeeking);
    LONGLONG total = 0, available = 0;
    const HRESULT lengthResult = m_source.GetInputLength(&total, &available);
    if (announcedIfShort > total) total = announcedIfShort;
    if (available == total) return GetDuration(pDuration);
    if (m_index.IsIndexComplete()) {
        REFERENCE_TIME time = 0;
        const HRESULT hr = ConvertTimeFormat(&time, &TIME_FORMAT_MEDIA_TIME, available, &TIME_FORMAT_BYTE);
        // Where a download broke off the byte-to-time table may have no
        // answer (no time at all); its share of the recording's bytes then
        // says how far it reaches.
        if (SUCCEEDED(hr) && (time > 0 || announcedIfShort == 0 || available == 0)) {
            *pDuration = time;
            return hr;
        }
        if (announcedIfShort == 0) return GetDuration(pDuration);
    }
    LONGLONG duration = 0;
    GetDuration(&duration);
    *pDuration = total > 0 ? REFERENCE_TIME(double(duration) * double(available) / double(total) + 0.5) : 0;
    return lengthResult;
}
