#include "Mp4ContainerReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "IKVZSourceFilter.h"
#include "log/FILELog.h"
#include "win32/Strings.h"
#include "mp4/Mp4FrameChecks.h"
#include "mp4/Mp4PictureSize.h"
#include "util/AacAdts.h"
#include "SplitterRules.h"
#include "VideoModeNames.h"
#include "dshow/Guids.h"
#include "records/Mp4Track.h"

namespace {

// The block when the frame table is empty.
constexpr LONG kDefaultReadBlockSize = 819200;
// Samples of a track the source's frame table lacks beyond this many are
// not looked for one by one (the track's sample count is a figure from the file).
constexpr std::uint32_t kLargestSampleCount = 1u << 23;

int StreamOf(std::int32_t track) { return track == MP4_VIDEO_TRACK ? VIDEO_STREAM1 : AUDIO_STREAM1; }

const char* TrackName(std::int32_t track) { return track == MP4_VIDEO_TRACK ? "video" : "sound"; }

// One sample of the frame table per read; index times from the origin; the
// sound may end before the pictures.
ReaderTraits Mp4Traits() {
    ReaderTraits traits;
    traits.readsListEntries = true;
    traits.picturesEndTheSoundSegment = true;
    traits.indexesFromOrigin = true;
    return traits;
}

// The sound's sampling rate. The track's time scale, which the sample
// description gives for it, need not be that rate: a writer may time every
// track in milliseconds or at 90 kHz. Announced as the rate, such a scale
// had the sound refused or the whole recording fail to open (no sound
// output takes 1,000 Hz). Where the coded configuration or the first frame's
// header says the rate, that is the rate; an AAC time scale of twice the
// configuration's is its SBR output rate and kept. HE-AAC whose
// configuration signals SBR is heard at its extension rate, whatever the
// time scale says: announced at the core rate, the decoder's output was
// resampled down to it and the upper half of the sound's band was lost.
DWORD CodedSampleRate(const Mp4Track& track) {
    const DWORD scale = track.m_uiSampleRate;
    if (track.m_strCodecName == "MP3") return track.m_uiMp3SamplingRate != 0 ? track.m_uiMp3SamplingRate : scale;
    const DWORD heard = AacConfigOutputRate(track.m_ucEsConfig,
                                            std::min<std::size_t>(track.m_uiEsConfigLen, sizeof(track.m_ucEsConfig)));
    if (heard != 0) return heard;
    const DWORD coded = track.m_uiAacSamplingRate;
    if (coded == 0 || scale == coded || scale == 2 * coded) return scale;
    return coded;
}

// Sound whose esds names a coding that is not AAC: typed as AAC, the decoder
// would take it and give out nothing, untold. The other kinds (MPEG-2 AAC,
// an object type no table names, no esds at all) keep the AAC type.
std::wstring NotAacRefusal(const Mp4Track& track) {
    // MPEG-2 sound is MP3 (or MP2) at 16, 22.05 or 24 kHz. Its frame header,
    // which alone says the layout for sure (muxers write mono as stereo in
    // the sample description), the parser reads only for MPEG-1 sound: no
    // figure of it is told.
    constexpr std::uint8_t kMpeg2Sound = 0x69;
    if (track.m_ucObjectType == kMpeg2Sound)
        return L"its sound is MPEG-2 audio (MP3 or MP2 at 16, 22.05 or 24 kHz); the player plays MP3 sound only in "
               L"stereo at 44100 or 32000 Hz";
    static const struct {
        std::uint8_t type;
        const char* name;
    } kNotAac[] = {{0xA5, "AC-3"}, {0xA6, "E-AC-3"},  {0xA9, "DTS"},    {0xAA, "DTS-HD"},
                   {0xAB, "DTS-HD"}, {0xAC, "DTS Express"}, {0xAD, "Opus"}, {0xDD, "Vorbis"}, {0xE1, "QCELP"}};
    for (const auto& row : kNotAac)
        if (track.m_ucObjectType == row.type) return streamtypes::SoundCodingRefusal(row.name);
    return std::wstring();
}

// The sample description's other parameter sets go to the decoder with the
// reference pair, as far as the sequence header holds them: pictures may
// refer to any of them, and a key frame that carries its own SPS and PPS
// gets no block of the track's sets before it. Those that do not fit reach
// the decoder in the block before each key frame without sets of its own.
void AppendOtherParameterSets(const Mp4Track& track, kvzparse::SEQ_HEADER& seq) {
    const std::vector<std::uint8_t>& others = track.m_vecOtherParameterSets;
    std::size_t used = std::size_t(seq.nSeqHeaderSize);
    std::size_t left = 0;
    for (std::size_t at = 0; at + 4 <= others.size();) {
        const std::size_t n = (std::size_t{others[at]} << 24) | (std::size_t{others[at + 1]} << 16) |
                              (std::size_t{others[at + 2]} << 8) | others[at + 3];
        at += 4;
        if (n > others.size() - at) break;
        if (n <= 0xFFFF && used + 2 + n <= sizeof(seq.SeqHeader)) {
            seq.SeqHeader[used] = BYTE(n >> 8);
            seq.SeqHeader[used + 1] = BYTE(n);
            std::memcpy(seq.SeqHeader + used + 2, others.data() + at, n);
            used += 2 + n;
        } else {
            ++left;
        }
        at += n;
    }
    seq.nSeqHeaderSize = std::int32_t(used);
    if (left) {
        FILE_LOG(LOG_INFO) << "CMp4ContainerReader - " << left
                           << " parameter sets of the sample description do not fit the sequence header; they go "
                              "before each key frame that has none of its own";
    }
}

}  // namespace

CMp4ContainerReader::CMp4ContainerReader(IContainerReaderHost& host, const ReaderSetup& setup)
    : CContainerReader(host, setup, Mp4Traits()),
      m_info(setup.mp4),
      m_parser(*this, &m_info, &m_frames) {}

HRESULT CMp4ContainerReader::Open(IFileSourceFilter* pSource, IKVZSourceFilter* pDescription) {
    // A set's first file's record comes with its index, during the set-up.
    // The records are laid over the one held and handed on, not copied: each
    // copy of a track copies its frame list.
    IndexRequest request;
    if (pDescription->IsInterviewRoomMode() != S_OK) {
        pDescription->GetMp4FileInfo(&m_info);
        request.mp4Record = &m_info;
    }
    if (m_info.m_llDuration > 0) SetDuration(m_info.m_llDuration, TRUE);
    IndexedRecording found;
    const HRESULT hr = m_host.SetUpIndex(pSource, request, &found);
    // The index set-up of a set gives the first file's record.
    m_info = std::move(found.mp4);
    if (FAILED(hr)) return hr;
    m_llFirstMediaOffset = found.firstMediaOffset;
    if (!m_info.m_strUnreadSoundEntry.empty())
        m_soundRefusal = streamtypes::SoundCodingRefusal(m_info.m_strUnreadSoundEntry);
    m_frames.clear();
    pDescription->GetMp4Frames(&m_frames);
    LeaveOutDamagedFrames();
    const HRESULT init = Initialize(TRUE, found.audioEnabled ? TRUE : FALSE);
    ComputeStartOffset();
    if (FAILED(init)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::CompleteConnect(EXITING) - m_pCurParser->Initialize() FAILED";
    }
    return init;
}

HRESULT CMp4ContainerReader::Initialize(BOOL bVideo, BOOL bAudio) {
    m_parser.SetAudioEnabled(bAudio != FALSE);
    return m_parser.Initialize(bVideo != FALSE, bAudio != FALSE);
}

// Each read is one sample of the frame table, so the largest sample kept
// there sizes the reads: the track's own largest-sample figure may be damage
// that the table left out. Samples are read whole, one per block, never
// parsed from the buffer behind them.
CContainerReader::InputBuffers CMp4ContainerReader::InputBufferSizes(LONG) const {
    std::uint32_t largest = 0;
    for (const MP4_FRAME& frame : m_frames) largest = std::max(largest, frame.size);
    const LONG block = largest > 0 ? LONG(largest) : kDefaultReadBlockSize;
    return {block, block};
}

// Samples the source left out of its frame table (outside the file) and
// samples the table's checks leave out are skipped as damaged frames.
void CMp4ContainerReader::LeaveOutDamagedFrames() {
    std::map<std::int32_t, std::vector<bool>> listed;
    for (const auto& [kind, track] : m_info.m_mapTracks) {
        if (track && track->m_uiNumberOfSamples <= kLargestSampleCount)
            listed[kind].assign(std::size_t(track->m_uiNumberOfSamples) + 1, false);
    }
    for (const MP4_FRAME& frame : m_frames) {
        auto it = listed.find(frame.track);
        if (it != listed.end() && frame.sampleId < it->second.size()) it->second[frame.sampleId] = true;
    }
    for (const auto& [kind, samples] : listed) {
        std::uint32_t missing = 0;
        for (std::uint32_t id = 1; id < samples.size(); ++id) {
            if (samples[id]) continue;
            ++missing;
            m_host.CountDamagedFrame(StreamOf(kind), LONGLONG(id));
        }
        if (missing == 0) continue;
        FILE_LOG(LOG_WARNING) << "CMp4ContainerReader - " << missing << " samples of the " << TrackName(kind)
                              << " track are not in the frame table (outside the file, empty or damaged); skipped as damaged";
    }
    const auto dropped = mp4checks::DropDamagedMp4Frames(m_frames, m_info.m_llDuration);
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        const MP4_FRAME& frame = dropped[i].frame;
        if (i < mp4checks::kDamageLinesTold) {
            FILE_LOG(LOG_WARNING) << "CMp4ContainerReader - sample " << frame.sampleId << " of the "
                                  << TrackName(frame.track) << " track at byte " << frame.offset
                                  << " is skipped as damaged: " << dropped[i].reason;
        }
        m_host.CountDamagedFrame(StreamOf(frame.track), LONGLONG(frame.sampleId));
    }
}

HRESULT CMp4ContainerReader::BuildVideoType(int streamIndex, CMediaType& mt) {
    const VIDEO_MODE mode = m_mode;
    const auto& tracks = m_info.m_mapTracks;
    const auto found = tracks.find(0);
    if (found == tracks.end() || !found->second) return E_UNEXPECTED;
    const Mp4Track& track = *found->second;
    if (track.m_strCodecName != "H.264") return E_UNEXPECTED;
    if (track.m_uiFixedH264SPSLen == 0) {
        FILE_LOG(LOG_DEBUG) << "CVideoOutputPin::InitializePin(EXITING) - Video Mode: " << VideoModeName(mode)
                            << ", pVideoTrack->m_uiFixedH264SPSLen = 0, returning E_UNEXPECTED";
        m_openFailure = streamtypes::MissingSetsRefusal();
        return E_UNEXPECTED;
    }
    SPLITTER_STREAM stream = StreamRecord(streamIndex);
    kvzparse::SEQ_HEADER& seq = stream.seqHeader;
    const size_t spsLength = track.m_uiFixedH264SPSLen;
    const size_t ppsLength = track.m_uiFixedH264PPSLen;
    // Parameter sets that do not fit the record would be cut: refuse them.
    if (spsLength > sizeof(seq.SPS) || spsLength > sizeof(track.m_ucFixedH264SPS) || ppsLength > sizeof(seq.PPS) ||
        ppsLength > sizeof(track.m_ucFixedH264PPS) || 4 + spsLength + ppsLength > sizeof(seq.SeqHeader)) {
        m_openFailure = streamtypes::OversizeSetsRefusal(spsLength, ppsLength);
        return E_UNEXPECTED;
    }
    kvzparse::KVZVideoFormat format;
    if (!streamtypes::ReadSps(track.m_ucFixedH264SPS + 1, spsLength - 1, format)) {
        m_openFailure = streamtypes::DamagedSpsRefusal();
        FILE_LOG(LOG_WARNING) << "CMp4ContainerReader - " << WideToUtf8(m_openFailure);
        return E_UNEXPECTED;
    }
    streamtypes::TakeSpsFrameRate(*this, streamIndex, format, stream);
    seq.nWidth = format.nDisplayWidth;
    seq.nHeight = format.nDisplayHeight;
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
    AppendOtherParameterSets(track, seq);
    seq.nProfile = std::int32_t(track.m_uiAvcProfile != 0 ? track.m_uiAvcProfile : format.nProfile);
    seq.nLevel = std::int32_t(track.m_uiAvcLevel != 0 ? track.m_uiAvcLevel : format.nLevel);
    // The size the source chose the video mode by: the SPS's where the
    // sample description says another, so that the picture is not stretched.
    const Mp4PictureSize played = Mp4PlayedPictureSize(track);
    const LONG width = LONG(played.width != 0 ? played.width : DWORD(seq.nWidth));
    const LONG height = LONG(played.height != 0 ? played.height : DWORD(seq.nHeight));
    streamtypes::SetPictureAspect(seq, mode);
    SetStreamVideoFormat(streamIndex, seq, width, height);
    return streamtypes::SetH264Type(mt, seq, ULONG(seq.nSeqHeaderSize),
                                    {.subtype = &MEDIASUBTYPE_AVC1,
                                     .fourcc = streamtypes::Fourcc("AVC1"),
                                     .wholeSamples = true,
                                     .width = width,
                                     .height = height,
                                     .frameTime = streamtypes::FractionFrameTime(stream),
                                     .interlaceFlags = DWORD(seq.bInterlaced ? 0x21 : 0),
                                     .flags = 4});
}

HRESULT CMp4ContainerReader::BuildAudioType(int stream, CMediaType& mt) {
    const Mp4Track* track = nullptr;
    for (const auto& entry : m_info.m_mapTracks) {
        if (entry.second && entry.second->m_ullTrackKind == 1) {
            track = entry.second.get();
            break;
        }
    }
    if (track == nullptr) return E_UNEXPECTED;
    const DWORD rate = CodedSampleRate(*track);
    if (track->m_strCodecName == "MP3") {
        if (!streamtypes::Mp3LayoutOffered(track->m_uiAudioChannels, rate)) {
            // The sample description may say stereo for mono sound, and its
            // time scale need not be the sampling rate: the first frame's
            // header says what the sound is, where it was read.
            m_soundRefusal = streamtypes::Mp3LayoutRefusal(
                track->m_uiMp3Channels != 0 ? track->m_uiMp3Channels : track->m_uiAudioChannels, rate);
            return E_UNEXPECTED;
        }
        return streamtypes::SetMp3Type(*this, stream, mt, rate);
    }
    m_soundRefusal = NotAacRefusal(*track);
    if (!m_soundRefusal.empty()) return E_UNEXPECTED;
    const size_t config = std::min<size_t>(track->m_uiEsConfigLen, sizeof(track->m_ucEsConfig));
    const HRESULT hr = streamtypes::SetRawAacType(*this, stream, mt, track->m_uiAudioChannels, rate,
                                                  track->m_ucEsConfig, config);
    if (FAILED(hr)) return hr;
    if (track->m_llFrameDuration > 0) SetStreamFrameRate(stream, 10000000, ULONG(track->m_llFrameDuration));
    return S_OK;
}

bool CMp4ContainerReader::ListEntrySpan(std::size_t entry, LONGLONG* pBegin, LONGLONG* pEnd) const {
    if (entry >= m_frames.size()) return false;
    *pBegin = LONGLONG(m_frames[entry].offset);
    *pEnd = *pBegin + LONGLONG(m_frames[entry].size);
    return true;
}

// The index gives its points on a 90 kHz clock, so a sample whose time is not
// on that grid (a time scale such as 23,040,000) comes back rounded: the
// sample at the byte whose time lies nearest, within half its duration. The
// seek's time counts from the media-time origin, the samples' from the
// recording's clock. A seek to the start reads from the first media byte,
// whose sample may begin after the origin (the first picture behind its
// reorder delay where no edit list takes it back, the sound first): the
// first sample there.
HRESULT CMp4ContainerReader::FindSeekEntry(LONGLONG byte, REFERENCE_TIME time, int* pEntry) const {
    const REFERENCE_TIME clock = time + Origin();
    auto distance = [&](const MP4_FRAME& f) { return f.time > clock ? f.time - clock : clock - f.time; };
    auto best = m_frames.end();
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        if (LONGLONG(it->offset) != byte) continue;
        if (time == 0) {
            best = it;
            break;
        }
        if (distance(*it) > std::max<std::int64_t>(it->duration / 2, 1)) continue;
        if (best == m_frames.end() || distance(*it) < distance(*best)) best = it;
    }
    if (best == m_frames.end()) return E_UNEXPECTED;
    *pEntry = int(best - m_frames.begin());
    return S_OK;
}

HRESULT CMp4ContainerReader::Reset(REFERENCE_TIME position) { return m_parser.Reset(position); }

bool CMp4ContainerReader::TimeZeroByte(LONGLONG* pByte) const {
    *pByte = m_llFirstMediaOffset;
    return true;
}

HRESULT CMp4ContainerReader::ParseBlock(const BYTE* pData, long cbData, long* pcbConsumed, long nEntry) {
    m_parser.SetAudioEnabled(m_playback.audioEnabled);
    return m_parser.ParseData(pData, cbData, pcbConsumed, nEntry);
}

bool CMp4ContainerReader::HasConnectedPin(int stream) { return m_playback.Delivers(stream); }

std::int32_t CMp4ContainerReader::DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time,
                                              std::uint32_t flags, int stream, std::int64_t duration) {
    // The frame table keeps the recording's clock; the pins count from the origin.
    return Deliver(data, size, time - Origin(), flags, stream, duration);
}
