#include "AudioOutputPin.h"

#include <algorithm>
#include <cstring>

#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "util/FrameLimits.h"

namespace {

constexpr long kKvzAudioBuffers = 1500;
constexpr long kMinKvzAudioBufferSize = 1024;
constexpr long kOtherAudioBuffers = 10;
// A reader that holds pictures back (Matroska with B-frames: up to 16, to
// learn each one's duration) hands a picture out only once it has read that
// far past it, and the one reading thread goes no further ahead of the sound
// heard than the renderer's queue (300 ms) and these buffers let it: with 10
// AAC frames (213 ms at 48 kHz) pictures reached the screen up to 130 ms
// after their time, behind their sound. 40 reach past 16 pictures at 15
// frames a second.
constexpr long kHeldPicturesAudioBuffers = 40;
constexpr long kOtherAudioBufferSize = streamtypes::kAudioSampleSize;
// The start of one frame worked out in two roundings differs by less than
// this, and a sound frame lasts longer.
constexpr REFERENCE_TIME kSameFrameTolerance = 10000;
// How far past a segment's start a picture may come before the sound at the
// start is taken as missing (a gap) rather than written later in the file:
// muxers put sound within a few pictures of its time, and a paused reader
// goes about a second of pictures (the video pin's buffers) past the start.
constexpr REFERENCE_TIME kSoundGapAllowance = 5000000;

// The start of the sound frame at `cts` (90 kHz) on the media clock.
REFERENCE_TIME SoundTimeAt(const SPLITTER_STREAM& record, LONGLONG cts) {
    return record.rtStreamStart + LONGLONG(double(cts - record.llStartCTS) / 9.0 * 1000.0 + 0.5);
}

}  // namespace

CAudioOutputPin::CAudioOutputPin(CBaseFilter* pFilter, const AudioPinHosts& hosts, const StreamInfo& info,
                                 CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int nStreamIndex)
    : CSplitterOutputPin(L"CAudioOutputPin", pFilter, info, pLock, phr, pName, nStreamIndex),
      m_records(info.records),
      m_mediaTypes(hosts.mediaTypes),
      m_source(hosts.source),
      m_playback(hosts.playback) {
    m_bTryMyTypesFirst = TRUE;
    if (m_mediaTypes.GetCurrentVideoMode() == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::CAudioOutputPin() - Invalid Video Mode: UNDEF_VIDEO_MODE";
        if (phr != nullptr) *phr = E_FAIL;
    }
}

HRESULT CAudioOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (!m_source.IsInputConnected()) return E_UNEXPECTED;
    return OfferType(iPosition, pmt);
}

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    if (OfferedTypeLike(*pmt) == nullptr) return S_FALSE;
    const WAVEFORMATEX ours = RecordOf(m_records, m_nStreamIndex).waveFormat;
    if (pmt->cbFormat < sizeof(WAVEFORMATEX) || pmt->pbFormat == nullptr) return S_FALSE;
    return std::memcmp(pmt->pbFormat, &ours, sizeof(WAVEFORMATEX)) == 0 ? S_OK : S_FALSE;
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) return E_UNEXPECTED;
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    if (m_mediaTypes.ContainerFacts().audioBuffersByPacket) {
        const long maxPacket = RecordOf(m_records, m_nStreamIndex).nMaxPacketSize;
        pProps->cBuffers = kKvzAudioBuffers;
        // Many buffers: a larger frame takes one of the pin's large-frame buffers.
        pProps->cbBuffer = std::clamp(maxPacket, kMinKvzAudioBufferSize, kOtherAudioBufferSize);
    } else {
        pProps->cBuffers = m_mediaTypes.ContainerFacts().holdsLastFrame ? kHeldPicturesAudioBuffers : kOtherAudioBuffers;
        pProps->cbBuffer = kOtherAudioBufferSize;
    }
    pProps->cbAlign = 1;
    pProps->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pProps, &actual);
}

HRESULT CAudioOutputPin::Active() {
    CAutoLock lock(m_pLock);
    SetNewSegment(TRUE);
    m_formatSent.clear();
    return CSplitterOutputPin::Active();
}

void CAudioOutputPin::BeginSegmentBeforeTheSound() {
    if (!IsConnected() || !m_pOutputQueue || !IsNewSegment()) return;
    const SPLITTER_STREAM record = RecordOf(m_records, m_nStreamIndex);
    if (!IsStreamPresent(record, m_nStreamIndex)) return;
    const REFERENCE_TIME segmentStart = m_playback.GetSeekTime();
    if (SoundTimeAt(record, record.llFirstCTS) <= segmentStart) return;
    // Nothing of the sound lies before its first frame: an empty frame at
    // the segment's start says so and begins the segment.
    const HRESULT hr = DeliverData(nullptr, 0, segmentStart, kSyncFlag, m_nStreamIndex, 0);
    if (FAILED(hr)) {
        FILE_LOG(LOG_WARNING) << "CAudioOutputPin::BeginSegmentBeforeTheSound() - the empty frame at " << segmentStart
                              << " was not delivered: 0x" << std::hex << unsigned(hr);
    }
}

void CAudioOutputPin::EndSegmentPastTheSound(REFERENCE_TIME pictureStart) {
    if (!IsConnected() || !m_pOutputQueue) return;
    const bool fresh = IsNewSegment() != FALSE;
    if (fresh) m_bSegmentEnded = false;
    if (m_bSegmentEnded) return;
    const SPLITTER_STREAM record = RecordOf(m_records, m_nStreamIndex);
    if (!IsStreamPresent(record, m_nStreamIndex) || record.llLastCTS <= record.llStartCTS) return;
    // The last frame's start on the media clock, and one frame after it.
    const REFERENCE_TIME lastStart = SoundTimeAt(record, record.llLastCTS);
    const REFERENCE_TIME end = lastStart + std::max<REFERENCE_TIME>(record.rtInitialFrameDuration, 0);
    if (pictureStart < end) return;
    // A segment that began before the end (a seek to a key frame before it,
    // or play) has had sound frames: muxers may write the last of them after
    // the first picture past them, so the end waits for the last one.
    if (!fresh && m_rtMediaStart < lastStart - kSameFrameTolerance) return;
    REFERENCE_TIME stop = 0;
    double rate = 1.0;
    m_playback.GetSegment(nullptr, &stop, &rate);
    if (fresh) m_pOutputQueue->NewSegment(pictureStart, stop, rate);
    m_pOutputQueue->EOS();
    SetNewSegment(FALSE);
    m_bSegmentEnded = true;
}

void CAudioOutputPin::CueSegmentAcrossAGap(REFERENCE_TIME pictureStart) {
    if (!IsConnected() || !m_pOutputQueue) return;
    const bool fresh = IsNewSegment() != FALSE;
    if (!fresh && (m_bSegmentCued || m_bSegmentEnded)) return;
    const REFERENCE_TIME segmentStart = m_playback.GetSeekTime();
    if (pictureStart < segmentStart + kSoundGapAllowance) return;
    const SPLITTER_STREAM record = RecordOf(m_records, m_nStreamIndex);
    if (!IsStreamPresent(record, m_nStreamIndex)) return;
    // Before the sound's first frame or past its last, the segment is begun
    // or ended by the picture rules above.
    if (SoundTimeAt(record, record.llFirstCTS) > segmentStart) return;
    const REFERENCE_TIME lastFrame = std::max<REFERENCE_TIME>(record.rtInitialFrameDuration, 0);
    const bool pastTheEnd =
        record.llLastCTS > record.llStartCTS && segmentStart >= SoundTimeAt(record, record.llLastCTS) + lastFrame;
    if (pastTheEnd) return;
    FILE_LOG(LOG_INFO) << "CAudioOutputPin::CueSegmentAcrossAGap() - stream " << m_nStreamIndex
                       << ": no sound at " << segmentStart << " by the picture at " << pictureStart
                       << ", an empty frame marks the gap";
    const HRESULT hr = DeliverData(nullptr, 0, segmentStart, kSyncFlag, m_nStreamIndex, 0);
    if (FAILED(hr)) {
        FILE_LOG(LOG_WARNING) << "CAudioOutputPin::CueSegmentAcrossAGap() - the empty frame at " << segmentStart
                              << " was not delivered: 0x" << std::hex << unsigned(hr);
    }
}

void CAudioOutputPin::SetFormatOfNextFrames(std::vector<BYTE> format) {
    const CMediaType& connected = CurrentMediaType();
    const bool connections = connected.cbFormat == format.size() && connected.pbFormat != nullptr &&
                             std::memcmp(connected.pbFormat, format.data(), format.size()) == 0;
    if (connections) format.clear();
    m_formatInForce = std::move(format);
}

HRESULT CAudioOutputPin::CarryFormatChange(IMediaSample* sample, REFERENCE_TIME start) {
    if (m_formatInForce == m_formatSent) return S_OK;
    CMediaType type(CurrentMediaType());
    if (!m_formatInForce.empty() && !type.SetFormat(m_formatInForce.data(), ULONG(m_formatInForce.size())))
        return E_OUTOFMEMORY;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    IPin* downstream = GetConnected();
    const HRESULT accepted = downstream != nullptr ? downstream->QueryAccept(&type) : VFW_E_NOT_CONNECTED;
    if (accepted != S_OK) {
        if (m_formatRefused != m_formatInForce) {
            m_formatRefused = m_formatInForce;
            FILE_LOG(LOG_WARNING) << "CAudioOutputPin::DeliverData() - the sound of stream " << m_nStreamIndex
                                  << " from " << start << " on is coded at " << wave->nSamplesPerSec << " Hz, "
                                  << wave->nChannels << " channels, which the connected filter does not take: "
                                  << "its frames are skipped as damaged";
        }
        return S_FALSE;
    }
    const HRESULT hr = sample->SetMediaType(&type);
    if (FAILED(hr)) return hr;
    FILE_LOG(LOG_INFO) << "CAudioOutputPin::DeliverData() - the sound of stream " << m_nStreamIndex << " from " << start
                       << " on is coded at " << wave->nSamplesPerSec << " Hz, " << wave->nChannels << " channels";
    m_formatSent = m_formatInForce;
    return S_OK;
}

HRESULT CAudioOutputPin::DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int,
                                     REFERENCE_TIME) {
    if (!IsConnected() || (dwFlags & kDropFlags) != 0) {
        FILE_LOG(LOG_INFO) << "CAudioOutputPin::DeliverData(EXITING) - IsConnected: "
                           << (IsConnected() ? "TRUE" : "FALSE") << ", ulFlags: " << dwFlags << ", returning S_OK";
        return S_OK;
    }
    if (!m_pOutputQueue) return VFW_E_NOT_COMMITTED;
    if (IsNewSegment()) {
        m_bSegmentEnded = false;
        m_bSegmentCued = false;
    } else if (m_bSegmentEnded) {
        // Nothing may follow the segment's end of stream; such a frame lies
        // before the picture that ended it, so before any paused target.
        return S_OK;
    }
    if (IsNewSegment()) {
        m_llSampleCount = 0;
        REFERENCE_TIME stop = 0;
        double rate = 1.0;
        m_playback.GetSegment(nullptr, &stop, &rate);
        m_rtSegmentBase = m_playback.GetSeekTime();
        m_pOutputQueue->NewSegment(rtStart, stop, rate);
    }
    m_rtMediaStart = rtStart;
    m_rtMediaStop = rtStart + 1;
    m_rtSampleStart = rtStart - m_rtSegmentBase;
    m_rtSampleStop = m_rtSampleStart + 1;

    bpcom::ComPtr<IMediaSample> sample;
    const HRESULT hr = GetFrameBuffer(cbData, medialimits::kMaxAudioFrameBytes, sample.Put());
    if (hr == S_FALSE) {
        FILE_LOG(LOG_WARNING) << "CAudioOutputPin::DeliverData() - a frame of " << cbData << " bytes at " << rtStart
                              << " on stream " << m_nStreamIndex << " is larger than any sound frame; skipped as damaged";
        m_playback.CountDamagedFrame(m_nStreamIndex, rtStart);
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    if (cbData > DWORD(sample->GetSize())) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::DeliverData(EXITING) - The allocator did not allocate enough space, "
                               "returning E_INVALIDARG";
        return E_INVALIDARG;
    }
    const HRESULT format = CarryFormatChange(sample.Get(), rtStart);
    if (format == S_FALSE) {
        m_playback.CountDamagedFrame(m_nStreamIndex, rtStart);
        return S_OK;
    }
    if (FAILED(format)) return format;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    sample->SetActualDataLength(LONG(cbData));
    sample->SetSyncPoint((dwFlags & kSyncFlag) ? TRUE : FALSE);
    sample->SetPreroll(FALSE);
    if (IsNewSegment()) {
        sample->SetDiscontinuity(TRUE);
        SetNewSegment(FALSE);
    }
    REFERENCE_TIME sampleStart = m_rtSampleStart, sampleStop = m_rtSampleStop;
    REFERENCE_TIME mediaStart = m_rtMediaStart, mediaStop = m_rtMediaStop;
    sample->SetTime(&sampleStart, &sampleStop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    if (cbData > 0) std::memcpy(buffer, pData, cbData);
    // A frame that ends past the segment's start is heard from it on (the
    // renderer trims what lies before), as is an empty frame at the start.
    const REFERENCE_TIME frameTime =
        std::max<REFERENCE_TIME>(streamtypes::FractionFrameTime(RecordOf(m_records, m_nStreamIndex)), 0);
    if (rtStart + frameTime > m_rtSegmentBase || (cbData == 0 && rtStart >= m_rtSegmentBase)) m_bSegmentCued = true;
    return QueueSample(std::move(sample));
}
