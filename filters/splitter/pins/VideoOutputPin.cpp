// Construction, media type and buffers of the video output pins.
#include "VideoOutputPin.h"

#include <algorithm>
#include <cstring>

#include "IKVZIndexer.h"
#include "SplitterRules.h"
#include "util/NalUnitIterator.h"
#include "win32/Strings.h"
#include "KVZStreamReaders.h"
#include "records/MatroskaTrack.h"
#include "records/Mp4Track.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {

constexpr DWORD kAllSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
constexpr DWORD kBasicSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                    AM_SEEKING_CanSeekBackwards;
constexpr long kVideoBufferCount = 30;
constexpr size_t kSpsSearchBytes = 328;
constexpr long kMinVideoBufferSize = 512000;
// The agreed buffers are many: sized by the largest packet only up to this;
// a larger frame takes one of the pin's large-frame buffers.
constexpr long kMaxVideoBufferSize = 4 << 20;

constexpr DWORD Fourcc(const char (&s)[5]) {
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

// The stream's frame-rate fraction as a frame time, else its first frame step.
REFERENCE_TIME FractionFrameTime(const SPLITTER_STREAM& stream) {
    if (stream.ulFrameRateNum != 0 && stream.ulFrameRateDen != 0) {
        return REFERENCE_TIME(double(stream.ulFrameRateDen) / double(stream.ulFrameRateNum) * 10000000.0 + 0.5);
    }
    return stream.rtInitialFrameDuration;
}

}  // namespace

CVideoOutputPin::CVideoOutputPin(CBaseFilter* pFilter, const VideoPinHosts& hosts, CCritSec* pLock, HRESULT* phr,
                                 LPCWSTR pName, int nStreamIndex)
    : CSplitterOutputPin(L"CVideoOutputPin", pFilter, pLock, phr, pName, nStreamIndex),
      m_records(hosts.records),
      m_mediaTypes(hosts.mediaTypes),
      m_index(hosts.index),
      m_source(hosts.source),
      m_playback(hosts.playback),
      m_cameras(hosts.cameras) {
    m_bTryMyTypesFirst = TRUE;
    m_dwSeekingCaps = m_playback.GetDuration() > 0 ? kAllSeekingCaps : kBasicSeekingCaps;
    if (m_mediaTypes.GetCurrentVideoMode() == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::CVideoOutputPin() - Invalid Video Mode: UNDEF_VIDEO_MODE";
        if (phr != nullptr) *phr = E_FAIL;
    }
    const HRESULT hr = InitializePin();
    if (phr != nullptr) *phr = hr;
}

CVideoOutputPin::~CVideoOutputPin() = default;

HRESULT CVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking && m_nStreamIndex == VIDEO_STREAM1) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CSplitterOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoOutputPin::InitializePin() {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    m_mtOut.InitMediaType();
    m_mtOut.SetType(&MEDIATYPE_Video);
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.lSampleSize = 1;
    return m_mediaTypes.InitializeVideoType(*this);
}

HRESULT CVideoOutputPin::InitializeRurOvType(const kvzparse::AviMediaType& type) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == RUROV2_VIDEO_MODE) return InitializeRurOv2Type(type);
    if (mode >= RUROV3_SD_VIDEO_MODE && mode <= RUROV4_FHD_VIDEO_MODE) return InitializeRurOvH264Type(type, mode);
    return S_OK;
}

HRESULT CVideoOutputPin::InitializeKVZType() {
    SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    kvzparse::SEQ_HEADER& seq = stream.seqHeader;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, seq.nWidth, seq.nHeight);
    // The record is ours, but never trust a size past the bytes it describes.
    const ULONG seqSize = ULONG(seq.nSeqHeaderSize > 0 ? seq.nSeqHeaderSize : 0);
    if (seqSize > sizeof(seq.SeqHeader)) return E_UNEXPECTED;

    m_mtOut.SetSubtype(&MEDIASUBTYPE_AVC1);
    m_mtOut.SetFormatType(&FORMAT_MPEG2Video);
    m_mtOut.bFixedSizeSamples = FALSE;
    m_mtOut.bTemporalCompression = TRUE;
    m_mtOut.lSampleSize = 1;
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + seqSize);
    if (block == nullptr) return E_OUTOFMEMORY;

    MPEG2VIDEOINFO info{};
    info.hdr.AvgTimePerFrame = stream.rtInitialFrameDuration;
    info.hdr.dwInterlaceFlags = seq.bInterlaced ? 1 : 0;
    const splitrules::Aspect aspect = splitrules::PictureAspect(KVZ_VIDEO_MODE, seq.nWidth);
    seq.nAspectX = aspect.x;
    seq.nAspectY = aspect.y;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, seq.nWidth, seq.nHeight);
    info.hdr.dwPictAspectRatioX = DWORD(seq.nAspectX);
    info.hdr.dwPictAspectRatioY = DWORD(seq.nAspectY);
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = seq.nWidth;
    info.hdr.bmiHeader.biHeight = seq.nHeight;
    info.hdr.bmiHeader.biPlanes = 1;
    info.hdr.bmiHeader.biBitCount = 24;
    info.hdr.bmiHeader.biCompression = Fourcc("avc1");
    info.hdr.bmiHeader.biXPelsPerMeter = seq.nXPelsPerMeter;
    info.hdr.bmiHeader.biYPelsPerMeter = seq.nYPelsPerMeter;
    info.cbSequenceHeader = seqSize;
    info.dwProfile = DWORD(seq.nProfile);
    info.dwLevel = DWORD(seq.nLevel);
    info.dwFlags = 4;
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.SeqHeader, seqSize);
    return S_OK;
}

// An MP4 video track: its own parameter sets, length-prefixed samples.
HRESULT CVideoOutputPin::InitializeMp4Type() {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    const Mp4FileInfo fileInfo = m_mediaTypes.Mp4FileRecord();
    const auto& tracks = fileInfo.m_mapTracks;
    const auto found = tracks.find(0);
    if (found == tracks.end() || !found->second) return E_UNEXPECTED;
    const Mp4Track& track = *found->second;
    if (track.m_strCodecName != "H.264") return E_UNEXPECTED;
    if (track.m_uiFixedH264SPSLen == 0) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Video Mode: " << VideoModeName(mode)
                            << ", pVideoTrack->m_uiFixedH264SPSLen = 0, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    kvzparse::SEQ_HEADER& seq = stream.seqHeader;
    const size_t spsLength = track.m_uiFixedH264SPSLen;
    const size_t ppsLength = track.m_uiFixedH264PPSLen;
    // Parameter sets that do not fit the record would be cut: refuse them.
    if (spsLength > sizeof(seq.SPS) || spsLength > sizeof(track.m_ucFixedH264SPS) || ppsLength > sizeof(seq.PPS) ||
        ppsLength > sizeof(track.m_ucFixedH264PPS) || 4 + spsLength + ppsLength > sizeof(seq.SeqHeader)) {
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    try {
        kvzparse::ParseSequenceParameterSet(track.m_ucFixedH264SPS + 1, spsLength - 1, format);
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (format.ulFrameRateNum != 0 && format.ulFrameRateDen != 0) {
        stream.ulFrameRateNum = format.ulFrameRateNum;
        stream.ulFrameRateDen = format.ulFrameRateDen;
        m_records.SetStreamFrameRate(m_nStreamIndex, stream.ulFrameRateNum, stream.ulFrameRateDen);
    }
    seq.nWidth = format.nWidth;
    seq.nHeight = format.nHeight;
    seq.nSPSSize = std::int32_t(spsLength);
    seq.nPPSSize = std::int32_t(ppsLength);
    std::memcpy(seq.SPS, track.m_ucFixedH264SPS, spsLength);
    std::memcpy(seq.PPS, track.m_ucFixedH264PPS, ppsLength);
    BYTE* out = seq.SeqHeader;
    *out++ = BYTE(spsLength >> 8);
    *out++ = BYTE(spsLength);
    std::memcpy(out, track.m_ucFixedH264SPS, spsLength);
    out += spsLength;
    *out++ = BYTE(ppsLength >> 8);
    *out++ = BYTE(ppsLength);
    std::memcpy(out, track.m_ucFixedH264PPS, ppsLength);
    seq.nSeqHeaderSize = std::int32_t(spsLength + ppsLength + 4);
    seq.nProfile = std::int32_t(track.m_uiAvcProfile != 0 ? track.m_uiAvcProfile : format.nProfile);
    seq.nLevel = std::int32_t(track.m_uiAvcLevel != 0 ? track.m_uiAvcLevel : format.nLevel);
    const LONG width = LONG(track.m_uiVideoWidth != 0 ? track.m_uiVideoWidth : DWORD(format.nWidth));
    const LONG height = LONG(track.m_uiVideoHeight != 0 ? track.m_uiVideoHeight : DWORD(format.nHeight));
    stream.nPictureWidth = width;
    stream.nPictureHeight = height;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, width, height);

    m_mtOut.SetSubtype(&MEDIASUBTYPE_AVC1);
    m_mtOut.SetFormatType(&FORMAT_MPEG2Video);
    m_mtOut.bFixedSizeSamples = TRUE;
    m_mtOut.bTemporalCompression = FALSE;
    m_mtOut.lSampleSize = 1;
    const ULONG seqSize = ULONG(seq.nSeqHeaderSize);
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + seqSize);
    if (block == nullptr) return E_OUTOFMEMORY;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, width, height};
    info.hdr.rcTarget = info.hdr.rcSource;
    info.hdr.AvgTimePerFrame = FractionFrameTime(stream);
    info.hdr.dwInterlaceFlags = seq.bInterlaced ? 0x21 : 0;
    const splitrules::Aspect aspect = splitrules::PictureAspect(mode, seq.nWidth);
    seq.nAspectX = aspect.x;
    seq.nAspectY = aspect.y;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, width, height);
    info.hdr.dwPictAspectRatioX = DWORD(seq.nAspectX);
    info.hdr.dwPictAspectRatioY = DWORD(seq.nAspectY);
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = width;
    info.hdr.bmiHeader.biHeight = height;
    info.hdr.bmiHeader.biPlanes = 1;
    info.hdr.bmiHeader.biBitCount = 24;
    info.hdr.bmiHeader.biCompression = Fourcc("AVC1");
    info.hdr.bmiHeader.biXPelsPerMeter = seq.nXPelsPerMeter;
    info.hdr.bmiHeader.biYPelsPerMeter = seq.nYPelsPerMeter;
    info.cbSequenceHeader = seqSize;
    info.dwProfile = DWORD(seq.nProfile);
    info.dwLevel = DWORD(seq.nLevel);
    info.dwFlags = 4;
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.SeqHeader, seqSize);
    return S_OK;
}

// A Matroska video track: its parameter sets, start-code framed samples.
HRESULT CVideoOutputPin::InitializeMkvType() {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    const MatroskaTrack* track = nullptr;
    const MkvFileInfo fileInfo = m_mediaTypes.MkvFileRecord();
    for (const auto& entry : fileInfo.m_mapTracks) {
        if (entry.second && entry.second->m_ullTrackType == MKV_TRACK_VIDEO) {
            track = entry.second.get();
            break;
        }
    }
    if (track == nullptr || track->m_strCodecID != "V_MPEG4/ISO/AVC") return E_UNEXPECTED;
    if (track->m_uiFixedPrivateCodecSPSLen == 0) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Video Mode: " << VideoModeName(mode)
                            << ", pVideoTrack->m_uiFixedPrivateCodecSPSLen = 0, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    const size_t spsLength = track->m_uiFixedPrivateCodecSPSLen;
    const size_t ppsLength = track->m_uiFixedPrivateCodecPPSLen;
    const size_t seqLength = track->m_uiAnnexBLen;
    kvzparse::SEQ_HEADER seq{};
    // Parameter sets that do not fit the record would be cut: refuse them.
    if (spsLength > sizeof(seq.SPS) || ppsLength > sizeof(seq.PPS) || seqLength > sizeof(seq.SeqHeader) ||
        seqLength > sizeof(track->m_ucAnnexB)) {
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    try {
        kvzparse::ParseSequenceParameterSet(track->m_ucFixedPrivateCodecSPS + 1, spsLength - 1, format);
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (format.ulFrameRateNum != 0 && format.ulFrameRateDen != 0) {
        stream.ulFrameRateNum = format.ulFrameRateNum;
        stream.ulFrameRateDen = format.ulFrameRateDen;
        m_records.SetStreamFrameRate(m_nStreamIndex, stream.ulFrameRateNum, stream.ulFrameRateDen);
    }
    seq.nProfile = format.nProfile;
    // The decoder gives out the cropped picture (1080 rows of a 1088-row
    // coded 1080p picture): announced at the coded size, it would be scaled
    // to that size and then again to the mode's.
    seq.nWidth = format.nDisplayWidth;
    seq.nHeight = format.nDisplayHeight;
    seq.fFrameRate = format.fFrameRate;
    seq.nLevel = format.nLevel;
    seq.bInterlaced = format.bInterlaced;
    seq.nSPSSize = std::int32_t(spsLength);
    seq.nPPSSize = std::int32_t(ppsLength);
    std::memcpy(seq.SPS, track->m_ucFixedPrivateCodecSPS, spsLength);
    std::memcpy(seq.PPS, track->m_ucFixedPrivateCodecPPS, ppsLength);
    std::memcpy(seq.SeqHeader, track->m_ucAnnexB, seqLength);
    seq.nSeqHeaderSize = std::int32_t(seqLength);
    const splitrules::Aspect aspect = splitrules::PictureAspect(mode, seq.nWidth);
    seq.nAspectX = aspect.x;
    seq.nAspectY = aspect.y;
    stream.seqHeader = seq;
    stream.nPictureWidth = seq.nWidth;
    stream.nPictureHeight = seq.nHeight;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, seq.nWidth, seq.nHeight);

    m_mtOut.SetSubtype(&MEDIASUBTYPE_H264);
    m_mtOut.SetFormatType(&FORMAT_MPEG2Video);
    m_mtOut.bFixedSizeSamples = FALSE;
    m_mtOut.bTemporalCompression = TRUE;
    m_mtOut.lSampleSize = 1;
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seqLength));
    if (block == nullptr) return E_OUTOFMEMORY;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, seq.nWidth, seq.nHeight};
    info.hdr.rcTarget = info.hdr.rcSource;
    info.hdr.AvgTimePerFrame = FractionFrameTime(stream);
    info.hdr.dwInterlaceFlags = seq.bInterlaced ? 0x21 : 0;
    info.hdr.dwPictAspectRatioX = DWORD(seq.nAspectX);
    info.hdr.dwPictAspectRatioY = DWORD(seq.nAspectY);
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = seq.nWidth;
    info.hdr.bmiHeader.biHeight = seq.nHeight;
    info.hdr.bmiHeader.biPlanes = 1;
    info.hdr.bmiHeader.biBitCount = 24;
    info.hdr.bmiHeader.biCompression = Fourcc("H264");
    info.cbSequenceHeader = DWORD(seqLength);
    info.dwProfile = DWORD(seq.nProfile);
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.SeqHeader, seqLength);
    return S_OK;
}

// The AVI parser's video type as it is.
HRESULT CVideoOutputPin::InitializeRurOv2Type(const kvzparse::AviMediaType& type) {
    SetFromAviType(type);
    const SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    const size_t bitmap = type.formattype == FORMAT_VideoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                                 : offsetof(VIDEOINFOHEADER, bmiHeader);
    if ((type.formattype != FORMAT_VideoInfo && type.formattype != FORMAT_VideoInfo2) ||
        type.format.size() < bitmap + sizeof(BITMAPINFOHEADER)) {
        return E_UNEXPECTED;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, type.format.data() + bitmap, sizeof(header));
    m_records.SetStreamVideoFormat(m_nStreamIndex, stream.seqHeader, header.biWidth, header.biHeight);
    m_records.SetStreamFrameRate(m_nStreamIndex, 30000, 1000);
    return S_OK;
}

void CVideoOutputPin::SetFromAviType(const kvzparse::AviMediaType& type) {
    m_mtOut.SetType(&type.majortype);
    m_mtOut.SetSubtype(&type.subtype);
    m_mtOut.SetFormatType(&type.formattype);
    m_mtOut.bFixedSizeSamples = type.bFixedSizeSamples ? TRUE : FALSE;
    m_mtOut.bTemporalCompression = type.bTemporalCompression ? TRUE : FALSE;
    m_mtOut.lSampleSize = type.lSampleSize;
    if (!type.format.empty()) m_mtOut.SetFormat(type.format.data(), ULONG(type.format.size()));
}

// An H.264 RurOv stream: its parameter sets come from the codec extra data
// of the AVI format or, when there is none, from the recording's first video
// chunk.
HRESULT CVideoOutputPin::InitializeRurOvH264Type(const kvzparse::AviMediaType& type, VIDEO_MODE mode) {
    SPLITTER_STREAM stream = m_records.StreamRecord(m_nStreamIndex);
    REFERENCE_TIME aviFrameTime = 0;
    LONG width = 0, height = 0;
    if (type.formattype == FORMAT_VideoInfo && type.format.size() >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, type.format.data(), sizeof(vih));
        aviFrameTime = vih.AvgTimePerFrame;
        width = vih.bmiHeader.biWidth;
        height = vih.bmiHeader.biHeight;
    }
    if (type.format.empty()) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - GetExtraData() FAILED";
        return E_INVALIDARG;
    }
    std::vector<std::uint8_t> bytes;
    const size_t extraOffset = type.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : 0;
    if (extraOffset != 0 && type.format.size() > extraOffset) {
        bytes.assign(type.format.begin() + long(extraOffset), type.format.end());
    }
    HRESULT hr = bytes.empty() ? E_UNEXPECTED : SetSequenceHeaderFromAnnexB(bytes, stream);
    if (FAILED(hr)) {
        FILE_LOG(LOG_WARNING) << "CVideoOutputPin::InitializePin() - CodecExtraData not available, attempting to parse "
                                 "SPS from file: "
                              << WideToUtf8(m_mediaTypes.LocalFilePath());
        hr = ReadFirstVideoBytes(bytes);
        if (FAILED(hr)) return hr;
        hr = SetSequenceHeaderFromAnnexB(bytes, stream);
        if (FAILED(hr)) return hr;
    }
    if (width > 0 && height > 0) {
        stream.nPictureWidth = width;
        stream.nPictureHeight = height;
        m_records.SetStreamVideoFormat(m_nStreamIndex, stream.seqHeader, width, height);
    }
    const kvzparse::SEQ_HEADER& seq = stream.seqHeader;
    m_mtOut.SetSubtype(&MEDIASUBTYPE_H264);
    m_mtOut.SetFormatType(&FORMAT_MPEG2Video);
    m_mtOut.bFixedSizeSamples = FALSE;
    m_mtOut.bTemporalCompression = TRUE;
    m_mtOut.lSampleSize = 1;
    const ULONG seqSize = ULONG(seq.nSeqHeaderSize);
    BYTE* block = m_mtOut.AllocFormatBuffer(ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + seqSize);
    if (block == nullptr) return E_OUTOFMEMORY;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, seq.nWidth, seq.nHeight};
    info.hdr.rcTarget = info.hdr.rcSource;
    info.hdr.AvgTimePerFrame =
        (stream.ulFrameRateNum != 0 && stream.ulFrameRateDen != 0) ? FractionFrameTime(stream) : aviFrameTime;
    info.hdr.dwInterlaceFlags = seq.bInterlaced ? 0x21 : 0;
    const splitrules::Aspect aspect = splitrules::PictureAspect(mode, seq.nWidth);
    stream.seqHeader.nAspectX = aspect.x;
    stream.seqHeader.nAspectY = aspect.y;
    m_records.SetStreamVideoFormat(m_nStreamIndex, stream.seqHeader, stream.nPictureWidth, stream.nPictureHeight);
    info.hdr.dwPictAspectRatioX = DWORD(stream.seqHeader.nAspectX);
    info.hdr.dwPictAspectRatioY = DWORD(stream.seqHeader.nAspectY);
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = seq.nWidth;
    info.hdr.bmiHeader.biHeight = seq.nHeight;
    info.hdr.bmiHeader.biPlanes = 1;
    info.hdr.bmiHeader.biBitCount = 24;
    info.hdr.bmiHeader.biCompression = Fourcc("H264");
    info.hdr.bmiHeader.biSizeImage = DWORD(double(seq.nWidth) * 3 * double(seq.nHeight) + 0.5);
    info.cbSequenceHeader = seqSize;
    info.dwProfile = DWORD(seq.nProfile);
    info.dwLevel = DWORD(seq.nLevel);
    std::memcpy(block, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.SeqHeader, seqSize);
    return S_OK;
}

// The first bytes of the first Video 1 chunk the index knows.
HRESULT CVideoOutputPin::ReadFirstVideoBytes(std::vector<std::uint8_t>& bytes) {
    if (!m_index.HasIndexer() || !m_source.HasInputReader()) return E_UNEXPECTED;
    LONGLONG time = 0;
    ULONGLONG offset = 0;
    HRESULT hr = m_index.IndexedTimeEntry(VIDEO1, 0, &time, &offset);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - Attempting to parse SPS, GetNearestTimeEntry() FAILED";
        return hr;
    }
    bytes.assign(kSpsSearchBytes, 0);
    hr = m_source.SyncReadInput(LONGLONG(offset), LONG(bytes.size()), bytes.data());
    if (hr != S_OK) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin() - Attempting to parse SPS, fread() FAILED";
        return E_FAIL;
    }
    return S_OK;
}

// The last SPS and PPS of a start-code byte stream become the stream's
// sequence header (start codes in front of each).
HRESULT CVideoOutputPin::SetSequenceHeaderFromAnnexB(const std::vector<std::uint8_t>& bytes, SPLITTER_STREAM& stream) {
    CNalUnitIterator units;
    units.Data = bytes.data();
    units.Size = bytes.size();
    units.FindStartCode();
    const std::uint8_t* sps = nullptr;
    const std::uint8_t* pps = nullptr;
    size_t spsLength = 0, ppsLength = 0;
    while (units.NextNalUnit()) {
        const size_t length = units.Position - units.UnitHeader;
        if (units.NalUnitType == 7) {
            sps = bytes.data() + units.UnitHeader;
            spsLength = length;
        } else if (units.NalUnitType == 8) {
            pps = bytes.data() + units.UnitHeader;
            ppsLength = length;
        } else if (units.NalUnitType == 5 || units.NalUnitType == 1) {
            break;
        }
    }
    kvzparse::SEQ_HEADER seq{};
    if (sps == nullptr || pps == nullptr || spsLength < 2 || spsLength > sizeof(seq.SPS) ||
        ppsLength > sizeof(seq.PPS)) {
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    try {
        kvzparse::ParseSequenceParameterSet(sps + 1, spsLength - 1, format);
    } catch (...) {
        return E_UNEXPECTED;
    }
    if (format.ulFrameRateNum != 0 && format.ulFrameRateDen != 0) {
        stream.ulFrameRateNum = format.ulFrameRateNum;
        stream.ulFrameRateDen = format.ulFrameRateDen;
        m_records.SetStreamFrameRate(m_nStreamIndex, stream.ulFrameRateNum, stream.ulFrameRateDen);
    }
    seq.nProfile = format.nProfile;
    seq.nWidth = format.nWidth;
    seq.nHeight = format.nHeight;
    seq.fFrameRate = format.fFrameRate;
    seq.nLevel = format.nLevel;
    seq.bInterlaced = format.bInterlaced;
    seq.nSPSSize = std::int32_t(spsLength);
    seq.nPPSSize = std::int32_t(ppsLength);
    std::memcpy(seq.SPS, sps, spsLength);
    std::memcpy(seq.PPS, pps, ppsLength);
    static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    BYTE* out = seq.SeqHeader;
    std::memcpy(out, kStartCode, 4);
    std::memcpy(out + 4, sps, spsLength);
    std::memcpy(out + 4 + spsLength, kStartCode, 4);
    std::memcpy(out + 8 + spsLength, pps, ppsLength);
    seq.nSeqHeaderSize = std::int32_t(spsLength + ppsLength + 8);
    stream.seqHeader = seq;
    m_records.SetStreamVideoFormat(m_nStreamIndex, seq, stream.nPictureWidth, stream.nPictureHeight);
    return S_OK;
}

HRESULT CVideoOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (pmt == nullptr) return E_POINTER;
    return pmt->Set(m_mtOut);
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != m_mtOut.majortype || pmt->subtype != m_mtOut.subtype ||
        pmt->formattype != m_mtOut.formattype) {
        return S_FALSE;
    }
    if (pmt->formattype == FORMAT_MPEG2Video) {
        const ULONG need = ULONG(offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) + sizeof(DWORD));
        if (pmt->cbFormat < need || m_mtOut.cbFormat < need) return S_FALSE;
        DWORD theirs = 0, ours = 0;
        std::memcpy(&theirs, pmt->pbFormat + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), sizeof(DWORD));
        std::memcpy(&ours, m_mtOut.pbFormat + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), sizeof(DWORD));
        if (theirs != ours) return S_FALSE;
    }
    return S_OK;
}

HRESULT CVideoOutputPin::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != m_mtOut.majortype || pmt->subtype != m_mtOut.subtype ||
        pmt->formattype != m_mtOut.formattype) {
        return E_UNEXPECTED;
    }
    return CSplitterOutputPin::SetMediaType(pmt);
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::DecideBufferSize(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
    const long maxPacket = m_records.StreamRecord(m_nStreamIndex).nMaxPacketSize;
    if (m_mediaTypes.ContainerFacts().videoBuffersByPacket) {
        pProps->cbBuffer = std::clamp(maxPacket, kMinVideoBufferSize, kMaxVideoBufferSize);
    } else {
        pProps->cbBuffer = kMinVideoBufferSize;
    }
    pProps->cBuffers = kVideoBufferCount;
    pProps->cbAlign = 1;
    pProps->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pProps, &actual);
}

HRESULT CVideoOutputPin::GetAvgSampleTimeFromFrameRate(int i, REFERENCE_TIME* prtTime) {
    if (prtTime == nullptr) return E_POINTER;
    const VIDEO_MODE mode = m_mediaTypes.GetCurrentVideoMode();
    if (mode == UNDEF_VIDEO_MODE) {
        FILE_LOG(LOG_DEBUG)
            << "CVideoOutputPin::GetAvgSampleTimeFromFrameRate(EXITING) - Invalid Video Mode: UNDEF_VIDEO_MODE";
        return E_UNEXPECTED;
    }
    *prtTime = m_mediaTypes.FrameTime(m_nStreamIndex, i, mode);
    return S_OK;
}
