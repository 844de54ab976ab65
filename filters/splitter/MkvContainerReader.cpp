#include "MkvContainerReader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "KVZTime.h"
#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "matroska/MkvSegmentEnd.h"
#include "matroska/MkvSetTimes.h"
#include "util/FrameLimits.h"
#include "win32/Strings.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "records/MatroskaTrack.h"

namespace {

// The EBML header and the Segment's own header lie within the first bytes:
// a header takes a few dozen.
constexpr LONG kSegmentHeaderBytes = 4096;
// Blocks of the largest packet; the parse buffer holds this many.
constexpr LONG kBufferedBlocks = 30;
// The block when no packet size is known.
constexpr LONG kDefaultReadBlockSize = 819200;
// The parser takes a frame whole from one buffer, so the parse buffer holds
// the largest frame it takes and two blocks more (one partly used, one new):
// the Clusters are not scanned ahead, so the frame sizes are not known.
constexpr LONGLONG kLargestFrame = LONGLONG(medialimits::kMaxVideoFrameBytes);

// Each frame held until the next begins; index times from the origin; the
// sound may end before the pictures.
ReaderTraits MkvTraits() {
    ReaderTraits traits;
    traits.holdsLastFrame = true;
    traits.picturesEndTheSoundSegment = true;
    traits.indexesFromOrigin = true;
    return traits;
}

// What the file's Segment declares past its last byte: a file of a set cut
// short, even where it ends on a whole Cluster and the next file's header
// follows as if nothing were missing. 0 when whole, of unknown size, or its
// header cannot be read (the end-of-stream check tells that).
std::uint64_t BytesCut(const std::wstring& name, std::uintmax_t size) {
    std::array<char, kSegmentHeaderBytes> head{};
    std::ifstream file(WideToUtf8(name), std::ios::binary);
    file.read(head.data(), std::streamsize(head.size()));
    const std::streamsize got = file.gcount();
    if (got <= 0) return 0;
    const auto end = MkvDeclaredSegmentEnd(reinterpret_cast<const std::uint8_t*>(head.data()), size_t(got));
    return end && *end > size ? *end - size : 0;
}

}  // namespace

CMkvContainerReader::CMkvContainerReader(IContainerReaderHost& host, const ReaderSetup& setup)
    : CContainerReader(host, setup, MkvTraits()), m_info(setup.mkv) {}

// Where each file of a set lies in the joined stream, where its Clusters end
// and how its clock lies on the set's, from the file sizes and the source's
// record of each file.
std::vector<MkvJoinedPart> CMkvContainerReader::JoinedParts(IKVZSourceFilter* source) {
    std::vector<MkvJoinedPart> parts;
    std::vector<const MkvFileInfo*> infos;
    std::uint64_t start = 0;
    UINT index = 0;
    std::vector<std::wstring> names;
    if (source != nullptr) source->GetFilenames(&names);
    for (const std::wstring& name : names) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(WideToUtf8(name), error);
        if (error) {
            FILE_LOG(LOG_WARNING) << "CMkvContainerReader::JoinedParts() - no size for " << WideToUtf8(name);
            return {};
        }
        MkvJoinedPart part{start, start + size, 0.0, BytesCut(name, size)};
        MkvFileInfo* info = nullptr;
        if (source == nullptr || FAILED(source->GetInterviewRoomMkvFileInfo(index, &info))) info = nullptr;
        if (info != nullptr && info->m_ullCuesPosition > info->m_ullFirstClusterPosition &&
            info->m_ullCuesPosition < size) {
            part.clustersEnd = start + info->m_ullCuesPosition;
        }
        // Its pictures are decoded with its own parameter sets, which may
        // not be the first file's (another encoder profile).
        if (const auto video = info != nullptr ? PlayedMkvTrack(*info, MKV_TRACK_VIDEO) : nullptr) {
            const MkvParameterSets sets = MkvParameterSetsOf(*video);
            part.sps.assign(sets.sps.begin(), sets.sps.end());
            part.pps.assign(sets.pps.begin(), sets.pps.end());
        }
        parts.push_back(part);
        infos.push_back(info);
        start += size;
        ++index;
    }
    const std::vector<double> shifts = MkvSetTimeShifts(infos);
    for (size_t i = 0; i < parts.size(); ++i) parts[i].timeShift = shifts[i];
    return parts;
}

HRESULT CMkvContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) {
    if (m_info.m_dDuration > 0.0) SetDuration(REFERENCE_TIME(m_info.m_dDuration * 10000000.0 + 0.5), TRUE);
    IndexedRecording found;
    HRESULT hr = m_host.SetUpIndex(pSource, {.mkvLastFramesWhenUnindexed = true}, &found);
    if (FAILED(hr)) return hr;
    kvzparse::MkvParserHost& host = *this;
    // The index set-up of a set gives the first file's record.
    m_info = found.mkv;
    m_parser = std::make_unique<kvzparse::CMkvAdapter>(host, &m_info);
    m_parser->SetInputLength(found.fileLength);
    if (pDescription->IsInterviewRoomMode() == S_OK) m_parser->SetJoinedParts(JoinedParts(pDescription));
    hr = Initialize(TRUE, found.audioEnabled ? TRUE : FALSE);
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return hr;
}

LONGLONG CMkvContainerReader::DeclaredEnd() {
    LONGLONG total = 0, available = 0;
    if (FAILED(m_host.GetInputLength(&total, &available))) return 0;
    const LONG n = LONG(std::min<LONGLONG>(kSegmentHeaderBytes, available));
    std::array<BYTE, kSegmentHeaderBytes> head{};
    if (n <= 0 || FAILED(m_host.SyncReadInput(0, n, head.data()))) return 0;
    auto end = MkvDeclaredSegmentEnd(head.data(), size_t(n));
    // A Segment of unknown size (a live recording's) still has Clusters of
    // known size: the one the file ends inside says how far it went on.
    if (!end && m_parser && m_parser->ClusterEnd() > std::uint64_t(available)) end = m_parser->ClusterEnd();
    return end && *end <= std::uint64_t(LLONG_MAX) ? LONGLONG(*end) : 0;
}

CContainerReader::FileEnd CMkvContainerReader::DeclaredEndOfSetFile(LONGLONG start, LONGLONG size) {
    if (start < 0 || size <= 0) return {};
    const LONG n = LONG(std::min<LONGLONG>(kSegmentHeaderBytes, size));
    std::array<BYTE, kSegmentHeaderBytes> head{};
    if (FAILED(m_host.SyncReadInput(start, n, head.data()))) {
        FILE_LOG(LOG_WARNING) << "CMkvContainerReader::DeclaredEndOfSetFile() - the header of the set's file at byte "
                              << start << " could not be read";
        return {};
    }
    auto end = MkvDeclaredSegmentEnd(head.data(), size_t(n));
    // A Segment of unknown size (a live recording's) says nothing; for the
    // set's last file, whose end is the stream's, the Cluster the stream
    // ends inside says how far it went on.
    LONGLONG total = 0, available = 0;
    const std::uint64_t cluster = m_parser ? m_parser->ClusterEnd() : 0;
    if (!end && SUCCEEDED(m_host.GetInputLength(&total, &available)) && start + size == available &&
        cluster > std::uint64_t(available))
        end = cluster - std::uint64_t(start);
    if (!end || *end > std::uint64_t(LLONG_MAX) || LONGLONG(*end) <= size) return {};
    return {LONGLONG(*end), true};
}

// The stretch the parse passed over at a cut file's end counted it once at
// least, and each picture the times around it say it held: the file's own
// count of its cut would count it again.
void CMkvContainerReader::FileEndPassedOver(std::uint64_t end) {
    if (end > std::uint64_t(LLONG_MAX)) return;
    std::lock_guard lock(m_cutsLock);
    m_endsPassedOver.insert(LONGLONG(end));
}

bool CMkvContainerReader::CutCountedByItsPictures(LONGLONG end) {
    std::lock_guard lock(m_cutsLock);
    return m_endsPassedOver.count(end) > 0;
}

HRESULT CMkvContainerReader::Initialize(BOOL bVideo, BOOL bAudio) {
    if (!m_parser) return E_UNEXPECTED;
    m_parser->SetAudioEnabled(bAudio != FALSE);
    return m_parser->Initialize(bVideo != FALSE, bAudio != FALSE);
}

CContainerReader::InputBuffers CMkvContainerReader::InputBufferSizes(LONG maxPacket) const {
    const LONGLONG unit =
        maxPacket > 0 ? std::min<LONGLONG>(maxPacket, medialimits::kMaxVideoFrameBytes) : kDefaultReadBlockSize;
    return {LONG(unit), LONG(std::max(kBufferedBlocks * unit, kLargestFrame + 2 * unit))};
}

HRESULT CMkvContainerReader::BuildVideoType(int streamIndex, CMediaType& mt) {
    const VIDEO_MODE mode = m_mode;
    const MatroskaTrack* track = PlayedMkvTrack(m_info, MKV_TRACK_VIDEO).get();
    if (track == nullptr || track->m_strCodecID != "V_MPEG4/ISO/AVC") return E_UNEXPECTED;
    if (track->m_uiFixedPrivateCodecSPSLen == 0) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Video Mode: " << VideoModeName(mode)
                            << ", pVideoTrack->m_uiFixedPrivateCodecSPSLen = 0, returning E_UNEXPECTED";
        m_openFailure = streamtypes::MissingSetsRefusal();
        return E_UNEXPECTED;
    }
    SPLITTER_STREAM stream = StreamRecord(streamIndex);
    const size_t spsLength = track->m_uiFixedPrivateCodecSPSLen;
    const size_t ppsLength = track->m_uiFixedPrivateCodecPPSLen;
    const size_t seqLength = track->m_uiAnnexBLen;
    // Parameter sets that do not fit the record would be cut: refuse them.
    if (spsLength > sizeof(kvzparse::SEQ_HEADER::SPS) || ppsLength > sizeof(kvzparse::SEQ_HEADER::PPS) ||
        seqLength > sizeof(kvzparse::SEQ_HEADER::SeqHeader) || seqLength > sizeof(track->m_ucAnnexB)) {
        m_openFailure = streamtypes::OversizeSetsRefusal(spsLength, ppsLength);
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    if (!streamtypes::ReadSps(track->m_ucFixedPrivateCodecSPS + 1, spsLength - 1, format)) {
        m_openFailure = streamtypes::DamagedSpsRefusal();
        FILE_LOG(LOG_WARNING) << "CMkvContainerReader - " << WideToUtf8(m_openFailure);
        return E_UNEXPECTED;
    }
    streamtypes::TakeSpsFrameRate(*this, streamIndex, format, stream);
    kvzparse::SEQ_HEADER seq = streamtypes::SequenceOfSets(format, track->m_ucFixedPrivateCodecSPS, spsLength,
                                                           track->m_ucFixedPrivateCodecPPS, ppsLength);
    std::memcpy(seq.SeqHeader, track->m_ucAnnexB, seqLength);
    seq.nSeqHeaderSize = std::int32_t(seqLength);
    streamtypes::SetPictureAspect(seq, mode);
    stream.seqHeader = seq;
    stream.nPictureWidth = seq.nWidth;
    stream.nPictureHeight = seq.nHeight;
    SetStreamVideoFormat(streamIndex, seq, seq.nWidth, seq.nHeight);

    return streamtypes::SetH264Type(mt, seq, ULONG(seqLength),
                                    {.subtype = &MEDIASUBTYPE_H264,
                                     .fourcc = streamtypes::Fourcc("H264"),
                                     .width = seq.nWidth,
                                     .height = seq.nHeight,
                                     .frameTime = streamtypes::FractionFrameTime(stream),
                                     .interlaceFlags = DWORD(seq.bInterlaced ? 0x21 : 0),
                                     .statesLevel = false});
}

std::wstring CMkvContainerReader::LeftOutTracks() const {
    unsigned videos = 0, sounds = 0;
    for (const auto& [number, track] : m_info.m_mapTracks) {
        if (track && track->m_ullTrackType == MKV_TRACK_VIDEO) ++videos;
        if (track && track->m_ullTrackType == MKV_TRACK_AUDIO) ++sounds;
    }
    return LeftOutTracksText(videos, sounds);
}

HRESULT CMkvContainerReader::BuildAudioType(int stream, CMediaType& mt) {
    const MatroskaTrack* track = PlayedMkvTrack(m_info, MKV_TRACK_AUDIO).get();
    if (track == nullptr) return E_UNEXPECTED;
    ULONG frameRateDen = track->m_uiDefaultDuration;
    SetStreamFrameRate(stream, 1000000000, frameRateDen);
    if (track->m_strCodecID.rfind("A_AAC", 0) == 0) {
        // A track without its own frame duration: AAC frames hold 1024 samples.
        if (frameRateDen == 0 && track->m_uiSamplingFrequency != 0) {
            frameRateDen = ULONG(1024ULL * 1000000000ULL / track->m_uiSamplingFrequency);
            SetStreamFrameRate(stream, 1000000000, frameRateDen);
        }
        const size_t config = std::min<size_t>(track->m_uiCodecPrivateLen, sizeof(track->m_ucCodecPrivate));
        return streamtypes::SetRawAacType(*this, stream, mt, track->m_uiChannels, track->m_uiSamplingFrequency,
                                          track->m_ucCodecPrivate, config);
    }
    if (track->m_strCodecID != "A_MPEG/L3") {
        m_soundRefusal = streamtypes::SoundCodingRefusal(track->m_strCodecID);
        return E_UNEXPECTED;
    }
    if (!streamtypes::Mp3LayoutOffered(track->m_uiChannels, track->m_uiSamplingFrequency)) {
        m_soundRefusal = streamtypes::Mp3LayoutRefusal(track->m_uiChannels, track->m_uiSamplingFrequency);
        return E_UNEXPECTED;
    }
    return streamtypes::SetMp3Type(*this, stream, mt, track->m_uiSamplingFrequency);
}

bool CMkvContainerReader::TimeZeroByte(LONGLONG* pByte) const {
    *pByte = LONGLONG(m_info.m_ullFirstClusterPosition);
    return true;
}

HRESULT CMkvContainerReader::Reset(REFERENCE_TIME position) {
    if (!m_parser) return E_UNEXPECTED;
    m_parser->SetEndOfStream(false);
    return m_parser->Reset(position);
}

HRESULT CMkvContainerReader::ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) {
    if (!m_parser) return E_UNEXPECTED;
    m_parser->SetAudioEnabled(m_playback.audioEnabled);
    m_parser->SetEndOfStream(IsEndOfStream() != FALSE);
    return m_parser->ParseData(pData, cbData, pcbConsumed, nEntry);
}

LONGLONG CMkvContainerReader::BytesWanted() const {
    return m_parser ? LONGLONG(std::min<std::uint64_t>(m_parser->BytesWanted(), LLONG_MAX)) : 0;
}

bool CMkvContainerReader::HasConnectedPin(int stream) { return m_playback.Delivers(stream); }

std::int32_t CMkvContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                              std::uint32_t flags, int stream, std::int64_t duration) {
    return Deliver(data, size, time, flags, stream, duration);
}

// The displayed stream's first and last frame, rebased on the media-time origin.
kvzparse::MkvStreamTimes CMkvContainerReader::StreamTimes() {
    kvzparse::MkvStreamTimes times;
    times.rtOrigin = Origin();
    const int shown = m_playback.shownCamera == 0 ? VIDEO_STREAM1 : VIDEO_STREAM2;
    const SPLITTER_STREAM record = StreamRecord(shown);
    if (record.llFirstCTS >= 0) {
        times.rtFirstFrameStart = kvzparse::Kvz90kHzTo100ns(double(record.llFirstCTS)) - times.rtOrigin;
    }
    times.rtLastFrameStart = record.llLastCTS > 0
                                 ? kvzparse::Kvz90kHzTo100ns(double(record.llLastCTS)) - times.rtOrigin
                                 : record.rtDuration - record.rtInitialFrameDuration;
    const SPLITTER_STREAM video1 = StreamRecord(VIDEO_STREAM1);
    times.rtInitialFrameDuration = video1.rtInitialFrameDuration;
    times.rtFinalFrameDuration = video1.rtFinalFrameDuration;
    return times;
}

// The player arms the lists on its thread while this streaming thread reads
// them and clears their flags: both sides take the frame-step lock.
bool CMkvContainerReader::TakeStepFrameDuration(std::int64_t time, std::int64_t& duration) {
    std::lock_guard<std::mutex> lock(m_csFrameStep);
    return kvzparse::TakeStepFrameDuration({&m_bPrevFramesPending, &m_prevFrames}, {&m_bNextFramesPending, &m_nextFrames},
                                           time, duration);
}
