#include "AudioOutputPin.h"

#include <algorithm>
#include <cstring>

#include "AviParser.h"
#include "VideoModeNames.h"
#include "records/MatroskaTrack.h"
#include "records/Mp4Track.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"
#include "util/FrameLimits.h"

namespace {

// {000000FF-0000-0010-8000-00AA00389B71}: raw AAC frames.
const GUID kSubtypeRawAac = {0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000055-0000-0010-8000-00AA00389B71}: MPEG layer-3 frames.
const GUID kSubtypeMp3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr long kKvzAudioBuffers = 1500;
constexpr long kMinKvzAudioBufferSize = 1024;
constexpr long kOtherAudioBuffers = 10;
constexpr long kOtherAudioBufferSize = 256000;

}  // namespace

CAudioOutputPin::CAudioOutputPin(CBaseFilter* pFilter, const AudioPinHosts& hosts, CCritSec* pLock, HRESULT* phr,
                                 LPCWSTR pName, int nStreamIndex)
    : CSplitterOutputPin(L"CAudioOutputPin", pFilter, pLock, phr, pName, nStreamIndex),
      m_records(hosts.records),
      m_mediaTypes(hosts.mediaTypes),
      m_source(hosts.source),
      m_playback(hosts.playback) {
    m_bTryMyTypesFirst = TRUE;
    if (m_mediaTypes.GetCurrentVideoMode() == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::CAudioOutputPin() - Invalid Video Mode: UNDEF_VIDEO_MODE";
        if (phr != nullptr) *phr = E_FAIL;
        return;
    }
    const HRESULT hr = InitializePin();
    if (phr != nullptr) *phr = hr;
}

HRESULT CAudioOutputPin::InitializePin() {
    m_mtOut.InitMediaType();
    m_mtOut.SetType(&MEDIATYPE_Audio);
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.lSampleSize = 1;
    return m_mediaTypes.InitializeAudioType(*this);
}

HRESULT CAudioOutputPin::InitializeKvzType() {
    const SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    m_mtOut.SetSubtype(&kSubtypeRawAac);
    m_mtOut.SetFormatType(&FORMAT_WaveFormatEx);
    m_mtOut.bFixedSizeSamples = FALSE;
    m_mtOut.bTemporalCompression = TRUE;
    // The block holds cbSize bytes after the format; never copy more
    // configuration than both the block and the record hold.
    const size_t extra = stream.waveFormat.cbSize;
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &stream.waveFormat, sizeof(WAVEFORMATEX));
    const size_t config = std::min({extra, size_t(std::max(stream.nAudioConfigSize, 0)), sizeof(stream.audioConfig)});
    std::memcpy(block + sizeof(WAVEFORMATEX), stream.audioConfig, config);
    m_records.SetStreamFrameRate(m_nStreamIndex, 90000, 1920);
    return S_OK;
}

// An MP4 audio track: MP3 as layer-3 frames, anything else as raw AAC with
// the track's decoder configuration.
HRESULT CAudioOutputPin::InitializeMp4Type() {
    const Mp4Track* track = nullptr;
    const Mp4FileInfo info = m_mediaTypes.Mp4FileRecord();
    for (const auto& entry : info.m_mapTracks) {
        if (entry.second && entry.second->m_ullTrackKind == 1) {
            track = entry.second.get();
            break;
        }
    }
    if (track == nullptr) return E_UNEXPECTED;
    if (track->m_strCodecName == "MP3") {
        if (track->m_uiAudioChannels != 2 || (track->m_uiSampleRate != 44100 && track->m_uiSampleRate != 32000)) {
            return E_UNEXPECTED;
        }
        return SetMp3Type(track->m_uiSampleRate);
    }
    const size_t config = std::min<size_t>(track->m_uiEsConfigLen, sizeof(track->m_ucEsConfig));
    const HRESULT hr = SetRawAacType(track->m_uiAudioChannels, track->m_uiSampleRate, track->m_ucEsConfig, config);
    if (FAILED(hr)) return hr;
    if (track->m_llFrameDuration > 0) {
        m_records.SetStreamFrameRate(m_nStreamIndex, 10000000, ULONG(track->m_llFrameDuration));
    }
    return S_OK;
}

// Raw AAC frames with their decoder configuration after the format, the
// type the audio decoder takes from MP4 and Matroska recordings alike.
HRESULT CAudioOutputPin::SetRawAacType(std::uint32_t channels, std::uint32_t sampleRate, const std::uint8_t* config,
                                       size_t configSize) {
    configSize = std::min({configSize, sizeof(SPLITTER_STREAM::audioConfig), sizeof(SPLITTER_STREAM::pConfigData)});
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0xFF;
    wfx.nChannels = WORD(channels);
    wfx.nSamplesPerSec = sampleRate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = WORD(wfx.nChannels * 2);
    wfx.nAvgBytesPerSec = DWORD(wfx.nBlockAlign) * wfx.nSamplesPerSec;
    wfx.cbSize = WORD(configSize);
    m_records.SetStreamAudioFormat(m_nStreamIndex, wfx, config, INT(configSize));
    m_records.SetStreamConfigData(m_nStreamIndex, config, INT(configSize));
    m_mtOut.SetSubtype(&kSubtypeRawAac);
    m_mtOut.SetFormatType(&FORMAT_WaveFormatEx);
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.bTemporalCompression = FALSE;
    m_mtOut.lSampleSize = 1;
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + configSize));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &wfx, sizeof(WAVEFORMATEX));
    if (configSize > 0) std::memcpy(block + sizeof(WAVEFORMATEX), config, configSize);
    return S_OK;
}

// A Matroska audio track: stereo MPEG layer 3 at 44,100 or 32,000 Hz, or AAC
// with its configuration in the codec data.
HRESULT CAudioOutputPin::InitializeMkvType() {
    const MatroskaTrack* track = nullptr;
    const MkvFileInfo info = m_mediaTypes.MkvFileRecord();
    for (const auto& entry : info.m_mapTracks) {
        if (entry.second && entry.second->m_ullTrackType == MKV_TRACK_AUDIO) {
            track = entry.second.get();
            break;
        }
    }
    if (track == nullptr) return E_UNEXPECTED;
    ULONG frameRateDen = track->m_uiDefaultDuration;
    m_records.SetStreamFrameRate(m_nStreamIndex, 1000000000, frameRateDen);
    if (track->m_strCodecID.rfind("A_AAC", 0) == 0) {
        // A track without its own frame duration: AAC frames hold 1024 samples.
        if (frameRateDen == 0 && track->m_uiSamplingFrequency != 0) {
            frameRateDen = ULONG(1024ULL * 1000000000ULL / track->m_uiSamplingFrequency);
            m_records.SetStreamFrameRate(m_nStreamIndex, 1000000000, frameRateDen);
        }
        const size_t config = std::min<size_t>(track->m_uiCodecPrivateLen, sizeof(track->m_ucCodecPrivate));
        return SetRawAacType(track->m_uiChannels, track->m_uiSamplingFrequency, track->m_ucCodecPrivate, config);
    }
    if (track->m_strCodecID != "A_MPEG/L3" || track->m_uiChannels != 2 ||
        (track->m_uiSamplingFrequency != 44100 && track->m_uiSamplingFrequency != 32000)) {
        return E_UNEXPECTED;
    }
    return SetMp3Type(track->m_uiSamplingFrequency);
}

// The AVI parser's audio type, with the sample size and the declared format
// size the recorder generations use; a block shorter than declared is padded,
// never read beyond.
HRESULT CAudioOutputPin::InitializeRurOvType(const kvzparse::AviMediaType& type) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (type.formattype != FORMAT_WaveFormatEx || type.format.size() < sizeof(WAVEFORMATEX)) {
        FILE_LOG(LOG_DEBUG) << "CAudioOutputPin::InitializePin(EXITING) - " << VideoModeName(mode)
                            << ", returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    m_mtOut.SetType(&type.majortype);
    m_mtOut.SetSubtype(&type.subtype);
    m_mtOut.SetFormatType(&type.formattype);
    m_mtOut.bFixedSizeSamples = type.bFixedSizeSamples ? TRUE : FALSE;
    m_mtOut.bTemporalCompression = type.bTemporalCompression ? TRUE : FALSE;
    const bool rurov4 = mode >= RUROV4_SD_VIDEO_MODE;
    m_mtOut.lSampleSize = rurov4 ? 2 : ULONG(kOtherAudioBufferSize);
    std::vector<std::uint8_t> block = type.format;
    if (mode != RUROV2_VIDEO_MODE) block.resize(rurov4 ? 18 : 50, 0);
    if (!m_mtOut.SetFormat(block.data(), ULONG(block.size()))) return E_OUTOFMEMORY;

    const SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, type.format.data(), sizeof(WAVEFORMATEX));
    const size_t extra =
        std::min({size_t(wfx.cbSize), type.format.size() - sizeof(WAVEFORMATEX), sizeof(stream.audioConfig)});
    m_records.SetStreamAudioFormat(m_nStreamIndex, wfx, type.format.data() + sizeof(WAVEFORMATEX), INT(extra));
    // The in-band configuration keeps its bytes and takes the new length.
    m_records.SetStreamConfigData(m_nStreamIndex, stream.pConfigData, INT(extra));
    return S_OK;
}

HRESULT CAudioOutputPin::SetMp3Type(DWORD sampleRate) {
    const SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 0x55;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = sampleRate;
    wfx.nAvgBytesPerSec = sampleRate * 4;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    m_mtOut.SetSubtype(&kSubtypeMp3);
    m_mtOut.SetFormatType(&FORMAT_WaveFormatEx);
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.bTemporalCompression = TRUE;
    m_mtOut.lSampleSize = kOtherAudioBufferSize;
    if (!m_mtOut.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx))) return E_OUTOFMEMORY;
    m_records.SetStreamAudioFormat(m_nStreamIndex, wfx, stream.audioConfig, stream.nAudioConfigSize);
    m_records.SetStreamConfigData(m_nStreamIndex, stream.pConfigData, 0);
    return S_OK;
}

HRESULT CAudioOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (!m_source.IsInputConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (pmt == nullptr) return E_POINTER;
    pmt->InitMediaType();
    return pmt->Set(m_mtOut);
}

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != m_mtOut.majortype || pmt->subtype != m_mtOut.subtype ||
        pmt->formattype != m_mtOut.formattype) {
        return S_FALSE;
    }
    const WAVEFORMATEX ours = m_records.StreamRecord(m_nStreamIndex).waveFormat;
    if (pmt->cbFormat < sizeof(WAVEFORMATEX) || pmt->pbFormat == nullptr) return S_FALSE;
    return std::memcmp(pmt->pbFormat, &ours, sizeof(WAVEFORMATEX)) == 0 ? S_OK : S_FALSE;
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) return E_UNEXPECTED;
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    if (m_mediaTypes.ContainerFacts().audioBuffersByPacket) {
        const long maxPacket = m_records.StreamRecord(m_nStreamIndex).nMaxPacketSize;
        pProps->cBuffers = kKvzAudioBuffers;
        // Many buffers: a larger frame takes one of the pin's large-frame buffers.
        pProps->cbBuffer = std::clamp(maxPacket, kMinKvzAudioBufferSize, kOtherAudioBufferSize);
    } else {
        pProps->cBuffers = kOtherAudioBuffers;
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
    return CSplitterOutputPin::Active();
}

void CAudioOutputPin::EndSegmentPastTheSound(REFERENCE_TIME pictureStart) {
    if (!IsConnected() || !m_pOutputQueue || !IsNewSegment()) return;
    const SPLITTER_STREAM record = m_records.StreamRecord(m_nStreamIndex);
    if (!IsStreamPresent(record, m_nStreamIndex) || record.llLastCTS <= record.llStartCTS) return;
    // The last frame's start on the media clock, and one frame after it.
    const auto ticksToRt = [](LONGLONG ticks) { return LONGLONG(double(ticks) / 9.0 * 1000.0 + 0.5); };
    const REFERENCE_TIME end = record.rtStreamStart + ticksToRt(record.llLastCTS - record.llStartCTS) +
                               std::max<REFERENCE_TIME>(record.rtInitialFrameDuration, 0);
    if (pictureStart < end) return;
    REFERENCE_TIME stop = 0;
    double rate = 1.0;
    m_playback.GetSegment(nullptr, &stop, &rate);
    m_pOutputQueue->NewSegment(pictureStart, stop, rate);
    m_pOutputQueue->EOS();
    SetNewSegment(FALSE);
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
        m_llSampleCount = 0;
        REFERENCE_TIME stop = 0;
        double rate = 1.0;
        m_playback.GetSegment(nullptr, &stop, &rate);
        m_dRate = rate;
        m_rtSegmentBase = m_playback.GetSeekTime();
        m_pOutputQueue->NewSegment(rtStart, stop, rate);
    }
    m_rtMediaStart = rtStart;
    m_rtMediaStop = rtStart + 1;
    m_rtSampleStart = rtStart - m_rtSegmentBase;
    m_rtSampleStop = m_rtSampleStart + 1;

    IMediaSample* sample = nullptr;
    const HRESULT hr = GetFrameBuffer(cbData, medialimits::kMaxAudioFrameBytes, &sample);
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
        sample->Release();
        return E_INVALIDARG;
    }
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
    std::memcpy(buffer, pData, cbData);
    return QueueSample(sample);
}
