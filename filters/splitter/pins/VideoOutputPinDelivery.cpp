// Frame delivery of the video output pins.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "KVZEvents.h"
#include "VideoOutputPin.h"
#include "dshow/EventCodes.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "util/FrameLimits.h"

HRESULT CVideoOutputPin::Active() {
    CAutoLock lock(m_pLock);
    m_rtMediaOffset = 0;
    SetNewSegment(TRUE);
    return CSplitterOutputPin::Active();
}

HRESULT CVideoOutputPin::DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags,
                                     int nStream, REFERENCE_TIME rtDuration) {
    if (!IsConnected() || (dwFlags & kDropFlags) != 0) {
        FILE_LOG(LOG_INFO) << "CVideoOutputPin::DeliverData(EXITING) - IsConnected: "
                           << (IsConnected() ? "TRUE" : "FALSE") << ", nFlags: " << dwFlags << ", returning S_OK";
        return S_OK;
    }
    if (IsNewSegment()) {
        m_rtSegmentBase = m_playback.GetSeekTime();
        // Nothing before a key frame: the decoder could not show it.
        if ((dwFlags & kSyncFlag) == 0) return S_OK;
    }

    const REFERENCE_TIME d = UntilTheRecordingEnds(rtStart, rtDuration);
    m_rtMediaStart = rtStart;
    m_rtMediaStop = rtStart + d;
    m_rtSampleStart = rtStart - m_rtSegmentBase;
    m_rtSampleStop = m_rtSampleStart + d;

    ReportOtherStream();

    if (m_nStreamIndex != m_cameras.GetCurrentStreamIndex() && m_cameras.GetDualStreamDelivery() == 0) {
        SetNewSegment(FALSE);
        ++m_llSampleCount;
        return S_OK;
    }

    if (!m_pOutputQueue) return VFW_E_NOT_COMMITTED;
    if (IsNewSegment()) {
        m_llSampleCount = 0;
        REFERENCE_TIME start = 0, stop = 0;
        double rate = 1.0;
        m_playback.GetSegment(&start, &stop, &rate);
        m_pOutputQueue->NewSegment(start, stop, rate);
        if (m_mediaTypes.ContainerFacts().parameterSetsInBand) {
            const HRESULT hr = SendConfigData(nStream);
            if (FAILED(hr)) return hr;
        }
    } else if (m_mediaTypes.ContainerFacts().parameterSetsInBand && (dwFlags & kSyncFlag) != 0 &&
               ConfigInForce(nStream) != m_configSent) {
        // A set's next file coded with other parameter sets: its first
        // picture is a key frame, and the decoder needs them before it.
        const HRESULT hr = SendConfigData(nStream, false);
        if (FAILED(hr)) return hr;
    }

    bpcom::ComPtr<IMediaSample> sample;
    HRESULT hr = GetFrameBuffer(cbData, medialimits::kMaxVideoFrameBytes, sample.Put());
    if (hr == S_FALSE) {
        FILE_LOG(LOG_WARNING) << "CVideoOutputPin::DeliverData() - a frame of " << cbData << " bytes at " << rtStart
                              << " on stream " << m_nStreamIndex << " is larger than any picture; skipped as damaged";
        m_playback.CountDamagedFrame(m_nStreamIndex, rtStart);
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    if (cbData > DWORD(sample->GetSize())) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::DeliverData(EXITING) - The allocator did not allocate enough space, "
                               "returning E_INVALIDARG";
        m_cameras.Notify(EC_STREAM_ERROR_STOPPED, VFW_E_BUFFER_OVERFLOW, 0);
        return E_INVALIDARG;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    sample->SetSyncPoint((dwFlags & kSyncFlag) ? TRUE : FALSE);
    std::memcpy(buffer, pData, cbData);
    sample->SetActualDataLength(LONG(cbData));
    if (IsNewSegment()) {
        sample->SetDiscontinuity(TRUE);
        SetNewSegment(FALSE);
    }
    REFERENCE_TIME sampleStart = m_rtSampleStart, sampleStop = m_rtSampleStop;
    REFERENCE_TIME mediaStart = m_rtMediaStart, mediaStop = m_rtMediaStop;
    sample->SetTime(&sampleStart, &sampleStop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetPreroll(m_rtSampleStop <= 0 ? TRUE : FALSE);
    return QueueSample(std::move(sample));
}

// Sound may go on after the last picture (a camera that stops its pictures
// before its sound): that picture stays on the screen to the recording's
// end. Ending before it, a seek into that stretch found every picture ended
// before its time, the decoder passed none on, and the pause or play after it
// waited for a picture that never came. Only a camera alone: with two, a
// time past one camera's end is the other's.
REFERENCE_TIME CVideoOutputPin::UntilTheRecordingEnds(REFERENCE_TIME rtStart, REFERENCE_TIME rtDuration) {
    // The index keeps its times in 90 kHz ticks: the last picture's start
    // read back from them may miss the frame's by a 100-ns unit. A
    // millisecond is far less than any picture lasts.
    constexpr REFERENCE_TIME kIndexRounding = 10000;
    if (m_cameras.HasOutputPin(1 - m_nStreamIndex)) return rtDuration;
    REFERENCE_TIME lastStart = 0, lastEnd = 0;
    if (!m_cameras.LastPicture(m_nStreamIndex, &lastStart, &lastEnd) || rtStart < lastStart - kIndexRounding)
        return rtDuration;
    const REFERENCE_TIME end = m_playback.GetDuration();
    return rtStart + rtDuration < end ? end - rtStart : rtDuration;
}

// A frame inside the other camera's time range: tell the player once, so it
// can offer that camera; only while running, or when Video 2 is displayed.
// The time told is the other camera's first picture, from which it can be
// shown: the frame parsed here lies up to the read-ahead (about a second)
// past the picture on screen, and a camera found at that frame would be told
// as starting later than it does (one there from the start found a second in).
void CVideoOutputPin::ReportOtherStream() {
    const int other = 1 - m_nStreamIndex;
    if (!m_cameras.PinConnected(VIDEO_STREAM2)) return;
    const REFERENCE_TIME otherStart = m_cameras.VideoStreamStart(other);
    if (m_rtMediaStart < otherStart || m_rtMediaStop > m_cameras.VideoStreamStop(other)) return;

    const bool displayedVideo2 = m_nStreamIndex == VIDEO_STREAM2 && m_cameras.GetCurrentStreamIndex() == 1;
    // A negative time would read as the camera not being there.
    m_cameras.ReportOtherStreamOnce(other, std::max<REFERENCE_TIME>(otherStart, 0), displayedVideo2);
}

void CVideoOutputPin::SetParameterSetsOfNextFrames(int nStream, std::vector<BYTE> config) {
    if (nStream < 0 || nStream > 1) return;
    m_fileConfig[size_t(nStream)] = std::move(config);
}

std::vector<BYTE> CVideoOutputPin::ConfigInForce(int nStream) const {
    if (nStream >= 0 && nStream <= 1 && !m_fileConfig[size_t(nStream)].empty()) return m_fileConfig[size_t(nStream)];
    const SPLITTER_STREAM stream = RecordOf(m_records, nStream);
    LONG size = stream.nConfigDataSize;
    if (size < 0 || size > LONG(sizeof(stream.pConfigData))) size = 0;
    return std::vector<BYTE>(stream.pConfigData, stream.pConfigData + size);
}

// The stream's parameter sets in-band before the first frame of a segment,
// with that frame's times, so a decoder can start at any key frame; and
// before the first picture of a set's file coded with others.
HRESULT CVideoOutputPin::SendConfigData(int nStream, bool segmentStart) {
    bpcom::ComPtr<IMediaSample> sample;
    HRESULT hr = m_pAllocator != nullptr ? m_pAllocator->GetBuffer(sample.Put(), nullptr, nullptr, 0) : E_NOINTERFACE;
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::SendConfigData(EXITING) - GetDeliveryBuffer() FAILED";
        return hr;
    }
    std::vector<BYTE> config = ConfigInForce(nStream);
    if (LONG(config.size()) > sample->GetSize()) config.clear();
    const LONG size = LONG(config.size());
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (size > 0) std::memcpy(buffer, config.data(), size_t(size));
    m_configSent = std::move(config);
    sample->SetActualDataLength(size);
    REFERENCE_TIME sampleStart = m_rtSampleStart, sampleStop = m_rtSampleStop;
    REFERENCE_TIME mediaStart = m_rtMediaStart, mediaStop = m_rtMediaStop;
    sample->SetTime(&sampleStart, &sampleStop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(FALSE);
    sample->SetPreroll(m_rtSampleStart < 0 ? TRUE : FALSE);
    sample->SetDiscontinuity(segmentStart ? TRUE : FALSE);
    hr = m_pOutputQueue->Receive(sample.Get());
    if (hr != S_OK) return hr;
    m_pOutputQueue->SendAnyway();
    if (segmentStart) SetNewSegment(FALSE);
    return S_OK;
}
