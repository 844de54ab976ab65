// Parse states 6 to 9: the cluster loop, the block header with its lacing,
// the frame set-up and the extraction of each frame, and what each parsing
// mode does with a frame.
#include <algorithm>
#include <cstring>

#include "log/FILELog.h"
#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"
#include "util/SaturatingTime.h"

using namespace mkvid;

namespace {
constexpr const char* kAvcCodecId = "V_MPEG4/ISO/AVC";

// A size of all ones: the element runs to the end of its parent (live muxing).
bool IsUnknownSize(const EBMLDataSize& size) {
    return size.Length() > 0 && size.Value() == (std::uint64_t{1} << (7 * size.Length())) - 1;
}

// What a Cluster and its BlockGroups may hold.
bool IsClusterChild(std::uint64_t id) {
    switch (id) {
        case ID_TIMECODE: case ID_POSITION: case ID_PREVSIZE: case ID_SIMPLEBLOCK: case ID_BLOCKGROUP:
        case ID_ENCRYPTEDBLOCK: case ID_SILENTTRACKS: case ID_SILENTTRACKNUMBER: case ID_BLOCK: case ID_BLOCKVIRTUAL:
        case ID_BLOCKADDITIONS: case ID_BLOCKMORE: case ID_BLOCKADDID: case ID_BLOCKADDITIONAL: case ID_BLOCKDURATION:
        case ID_REFERENCEPRIORITY: case ID_REFERENCEBLOCK: case ID_REFERENCEVIRTUAL: case ID_CODECSTATE:
        case ID_DISCARDPADDING: case ID_SLICES: case ID_TIMESLICE: case ID_LACENUMBER: case ID_FRAMENUMBER:
        case ID_BLOCKADDITIONID: case ID_DELAY: case ID_SLICEDURATION: case ID_REFERENCEFRAME: case ID_REFERENCEOFFSET:
        case ID_REFERENCETIMESTAMP: case ID_VOID: case ID_CRC32:
            return true;
        default:
            return false;
    }
}

// What may stand between Clusters: the Segment's children (the Segment
// itself and the EBML header of a joined file), Void, CRC-32 and the
// AttachedFile elements the loop enters.
bool IsTopLevel(std::uint64_t id) {
    switch (id) {
        case ID_CLUSTER: case ID_CUES: case ID_TAGS: case ID_ATTACHMENTS: case ID_CHAPTERS:
        case ID_SEEKHEAD: case ID_INFO: case ID_TRACKS: case ID_SEGMENT: case ID_EBML:
        case ID_VOID: case ID_CRC32: case ID_ATTACHEDFILE: case ID_FILEUID: case ID_FILEMIMETYPE:
        case ID_FILENAME: case ID_FILEDESCRIPTION: case ID_FILEDATA:
            return true;
        default:
            return false;
    }
}
constexpr std::size_t kStartupFrameTimes = 8;
// Frames a frame-time query reads past its target for the B-frames shown
// before it: the most an H.264 decoder may hold back for reordering.
constexpr std::uint32_t kFrameTimesReorderWindow = 16;
}  // namespace

std::shared_ptr<MatroskaTrack> CMkvParser::FindTrack(std::uint32_t number) const {
    auto it = m_fileInfo.m_mapTracks.find(number);
    return it == m_fileInfo.m_mapTracks.end() ? nullptr : it->second;
}

// One camera and one sound are played, indexed and timed: a second video
// track's pictures would be handed on as the camera's own, between its
// pictures of the same times, and a second sound's frames among the sound's.
bool CMkvParser::TheTrackOfItsKind(const MatroskaTrack& track) const {
    const MatroskaTrack* taken = nullptr;
    if (track.m_ullTrackType == MKV_TRACK_VIDEO) taken = m_pVideoTrack.get();
    if (track.m_ullTrackType == MKV_TRACK_AUDIO) taken = m_pAudioTrack.get();
    return taken == nullptr || taken->m_uiTrackNumber == track.m_uiTrackNumber;
}

// Damaged data shows as an ID that has no place where it stands, or as an
// element that runs past the end of its Cluster. Within a Cluster of unknown
// size the two sets of IDs cannot be told apart.
bool CMkvParser::PlausibleInCluster(std::uint64_t id, std::uint64_t size, bool unknownSize) const {
    if (id == ID_CLUSTER) return true;
    const bool inCluster = m_ullClusterEnd != 0 && m_ullElementStart < m_ullClusterEnd;
    if (inCluster) return IsClusterChild(id) && !unknownSize && size <= m_ullClusterEnd - m_ullPosition;
    if (m_bClusterEntered && m_ullClusterEnd == 0) return IsClusterChild(id) || IsTopLevel(id);
    return IsTopLevel(id);
}

// A Cluster (and the Segment around it) of a file cut short still declares
// its whole size; what it holds does not reach across the file's end but in
// a file cut there, and read whole it would take the next file's first bytes
// (its header, its first key frame) as its own. Passed over as damage from
// its start instead, it is counted with the pictures lost after it, and the
// next file is read from its first Cluster.
bool CMkvParser::RunsIntoTheNextPart(std::uint64_t id, std::uint64_t size, bool unknownSize) const {
    if (m_mode != PARSING_FOR_PLAYBACK || unknownSize || id == ID_CLUSTER || id == ID_SEGMENT) return false;
    // The next file starts after this element's first byte; a header that
    // reaches across it already read a size from the next file's bytes.
    const std::uint64_t next = NextPartStart();
    return next != 0 && (m_ullPosition > next || size > next - m_ullPosition);
}

// A file cut between two Clusters ends on a whole one, and the next file's
// header follows as if nothing were missing: only its Segment's size tells.
// The next file's header is passed over as damage then, as it is after a cut
// inside a Cluster, so that the pictures the cut took are counted by the gap
// before the next file's first.
bool CMkvParser::StartsAfterACutPart() const {
    if (m_mode != PARSING_FOR_PLAYBACK) return false;
    for (std::size_t k = 1; k < m_joinedParts.size(); ++k) {
        if (m_joinedParts[k].start == m_ullElementStart) return m_joinedParts[k - 1].bytesCut > 0;
    }
    return false;
}

std::uint64_t CMkvParser::EndOfClusters() const {
    if (const MkvJoinedPart* part = PartHolding(m_ullElementStart)) return part->clustersEnd;
    return m_fileInfo.m_ullCuesPosition > m_fileInfo.m_ullFirstClusterPosition ? m_fileInfo.m_ullCuesPosition
                                                                               : m_ullTotalLength;
}

const MkvJoinedPart* CMkvParser::PartHolding(std::uint64_t position) const {
    for (auto part = m_joinedParts.rbegin(); part != m_joinedParts.rend(); ++part) {
        if (part->start <= position) return &*part;
    }
    return nullptr;
}

double CMkvParser::PartTimeShift(std::uint64_t position) const {
    const MkvJoinedPart* part = PartHolding(position);
    return part != nullptr ? part->timeShift : 0.0;
}

std::uint64_t CMkvParser::NextPartStart() const {
    for (const MkvJoinedPart& part : m_joinedParts) {
        if (part.start > m_ullElementStart) return part.start;
    }
    return 0;
}

bool CMkvParser::EndClustersOrSkipToNextPart() {
    const std::uint64_t next = NextPartStart();
    if (next == 0) return true;
    // A header that reaches into the next file is damage: the bytes already
    // read cannot be given back, so the parse ends as it would for one file.
    if (next < m_ullPosition) return true;
    return !SkipElement(next - m_ullPosition);
}

bool CMkvParser::StepClusterLoop() {
    if (m_bFirstFramesPass && m_ullPosition > m_ullFirstFramesLimit) return true;
    const std::uint64_t headerStart = m_ullPosition;
    // A byte no element ID starts with (a run of zeros where the recorder
    // never wrote) begins damage: the scan for the next Cluster passes over
    // it and takes up each buffer where the last one ended. Read as the
    // start of an ID, the run was read again from its first byte with every
    // buffer, and the header met after it, often the next Cluster's, was
    // passed over as damage with it.
    std::uint8_t first = 0;
    if (EnsureAvailable(1) && m_fifo.Peek(&first, 0, 1) == 1 && first <= 0x0F) return StartResync(headerStart);
    EBMLId id;
    EBMLDataSize size;
    if (!ReadElementHeader(id, size)) return m_bEof || StartResync(headerStart);
    if (m_bEof) return true;
    std::uint64_t length = size.Value();
    // What follows the Clusters ends a playback parse before it could look damaged.
    if (m_mode == PARSING_FOR_PLAYBACK && !id.Equals(ID_CLUSTER) && !IsClusterChild(id.Value()) &&
        m_ullPosition >= EndOfClusters())
        return EndClustersOrSkipToNextPart();
    if (!PlausibleInCluster(id.Value(), length, IsUnknownSize(size))) return StartResync(m_ullElementStart);
    if (RunsIntoTheNextPart(id.Value(), length, IsUnknownSize(size)) || StartsAfterACutPart())
        return StartResync(m_ullElementStart);
    std::uint64_t value = 0;
    switch (id.Value()) {
        case ID_CLUSTER:
            m_bClusterEntered = true;
            m_ullClusterPosition = m_ullElementStart;
            m_ullClusterEnd = IsUnknownSize(size) ? 0 : m_ullPosition + length;
            if (m_fileInfo.m_ullFirstClusterPosition == 0) m_fileInfo.m_ullFirstClusterPosition = m_ullElementStart;
            break;
        case ID_TIMECODE: {
            std::uint32_t timecode = 0;
            if (ReadUInt32(length, timecode)) m_uiClusterTimecode = timecode;
            break;
        }
        case ID_BLOCKGROUP:
        case ID_ATTACHEDFILE:
        case ID_SEGMENT:
            break;  // entered
        case ID_BLOCK:
        case ID_SIMPLEBLOCK:
            if (!m_bClusterEntered) return !SkipElement(length);
            if (id.Equals(ID_SIMPLEBLOCK)) m_fileInfo.m_bHasSimpleBlocks = true;
            m_bSimpleBlock = id.Equals(ID_SIMPLEBLOCK);
            m_ullBlockPosition = m_ullElementStart;
            m_ullBlockEnd = m_ullPosition + length;
            m_iState = STATE_BLOCK_HEADER;
            break;
        case ID_BLOCKDURATION:
        case ID_FILEUID:
            ReadUInt(length, value);
            break;
        case ID_FILEMIMETYPE:
        case ID_FILENAME:
        case ID_FILEDESCRIPTION:
        case ID_PREVSIZE:
        case ID_ATTACHMENTS:
            return !SkipElement(length);
        case ID_CUES:
            if (m_mode == PARSING_FOR_DURATION) return true;
            [[fallthrough]];
        default:
            if (m_mode == PARSING_FOR_PLAYBACK && m_ullPosition >= EndOfClusters()) return EndClustersOrSkipToNextPart();
            return !SkipElement(length);
    }
    return false;
}

// The rest of the block is passed over; the cluster loop goes on after it.
void CMkvParser::AbandonBlock() {
    m_vecLaceSizes.clear();
    m_iState = STATE_CLUSTER_LOOP;
    if (m_ullBlockEnd > m_ullPosition) SkipElement(m_ullBlockEnd - m_ullPosition);
}

// A block whose own size fits its Cluster but whose header or lacing does
// not fit that size: the frames in it cannot be told apart, so the whole
// block is passed over by its own size and the parse goes on with the next
// element. It is counted and told as a damaged stretch, as bytes passed over
// to the next Cluster are, so that the pictures it held are not lost without
// a word. `video`: the block is (or, its track unreadable, may be) a picture's.
void CMkvParser::PassOverDamagedBlock(bool video, const char* why) {
    const std::uint64_t bytes = m_ullBlockEnd - std::min(m_ullBlockEnd, m_ullBlockPosition);
    FILE_LOG(LOG_WARNING) << "CMkvParser: damaged block at position " << m_ullBlockPosition << ": " << why
                          << " its " << bytes << " bytes; passed over";
    ++m_analysis.nDamagedRegions;
    m_analysis.llDamagedBytes += bytes;
    if (m_analysis.vecDamagedRegions.size() < kListedDamagedRegions)
        m_analysis.vecDamagedRegions.emplace_back(m_ullBlockPosition, bytes);
    if (m_skippedFrameCallback) {
        m_skippedFrameCallback(video, m_ullBlockPosition);
        // The other pictures it held are told once the next picture's time
        // says how many there were.
        if (video) {
            m_bLostPicturesPending = true;
            m_ullToldDamageStart = m_ullBlockPosition;
            m_ullToldDamageBytes = bytes;
        }
    }
    AbandonBlock();
}

bool CMkvParser::StepBlockHeader() {
    // The track number is read within the block: read on past a block too
    // short for it, it would take the next element's first bytes.
    EBMLDataSize trackNumber;
    bool numbered = false;
    {
        // Cleared also when a push parse stops in the number for more data.
        struct Unbound {
            std::uint64_t& end;
            ~Unbound() { end = 0; }
        } unbound{m_ullMasterEnd};
        m_ullMasterEnd = m_ullBlockEnd;
        numbered = m_ullPosition < m_ullBlockEnd && ReadEBMLNumber(trackNumber);
    }
    if (!numbered) {
        if (m_bEof) return true;
        PassOverDamagedBlock(m_bParseVideo && m_pVideoTrack != nullptr, "no track number fits");
        return false;
    }
    std::shared_ptr<MatroskaTrack> track =
        trackNumber.Value() <= 0xFFFFFFFFull ? FindTrack(static_cast<std::uint32_t>(trackNumber.Value())) : nullptr;
    bool skip = !track || (track->m_ullTrackType == MKV_TRACK_AUDIO && !m_bParseAudio) ||
                (track->m_ullTrackType == MKV_TRACK_VIDEO && !m_bParseVideo) || !TheTrackOfItsKind(*track);
    if (skip) {
        AbandonBlock();
        return false;
    }
    const bool video = track->m_ullTrackType == MKV_TRACK_VIDEO;
    if (m_ullPosition + 3 > m_ullBlockEnd) {
        PassOverDamagedBlock(video, "no block header fits");
        return false;
    }
    std::uint8_t header[3];
    if (!ReadBytes(header, 3)) return true;
    std::int16_t timecode = static_cast<std::int16_t>((header[0] << 8) | header[1]);
    std::uint8_t flags = header[2];
    std::uint8_t lacing = flags & 6;
    std::uint32_t count = 1;
    if (lacing) {
        std::uint8_t lacesMinusOne = 0;
        if (m_ullPosition >= m_ullBlockEnd) {
            PassOverDamagedBlock(video, "no lace count fits");
            return false;
        }
        if (!ReadByte(lacesMinusOne)) return true;
        count = lacesMinusOne + 1u;
    }
    std::vector<std::uint32_t> sizes;
    if (!ReadLaceSizes(lacing, count, sizes)) {
        if (m_bEof) return true;
        PassOverDamagedBlock(video, "its lace sizes do not fit");
        return false;
    }
    m_uiBlockTrack = track->m_uiTrackNumber;
    m_sBlockTimecode = timecode;
    if (m_bSimpleBlock) {
        m_frameType = (flags & 0x80) ? KEY_FRAME : DELTA_FRAME;
        m_identMethod = SIMPLE_BLOCK_FLAG;
    } else {
        m_frameType = UNDEF_FRAME;
        m_identMethod = UNDEF_IDENT_METHOD;
    }
    m_vecLaceSizes = std::move(sizes);
    m_uiLaceIndex = 0;
    m_uiLaceBytesRead = 0;
    m_iState = STATE_FRAME_SETUP;
    return false;
}

// The sizes are checked against the block's own size as they are read: Xiph
// size bytes of 255 may run on for as long as the block does, and a parse
// that read them all before finding the sum too large would take a block of
// damaged or hostile bytes for one that needs more data than any buffer holds.
bool CMkvParser::ReadLaceSizes(std::uint8_t lacing, std::uint32_t count, std::vector<std::uint32_t>& sizes) {
    std::vector<std::int64_t> known;  // every size but the last
    std::int64_t sum = 0;             // of the known sizes
    // The sizes so far leave the block's data after the position no room.
    const auto pastTheBlock = [&](std::int64_t more) {
        return m_ullPosition > m_ullBlockEnd || sum + more > static_cast<std::int64_t>(m_ullBlockEnd - m_ullPosition);
    };
    if (lacing == 2) {                // Xiph
        for (std::uint32_t i = 0; i + 1 < count; ++i) {
            std::int64_t laceSize = 0;
            std::uint8_t byte = 255;
            while (byte == 255) {
                if (m_ullPosition >= m_ullBlockEnd || !ReadByte(byte)) return false;
                laceSize += byte;
                if (pastTheBlock(laceSize)) return false;
            }
            known.push_back(laceSize);
            sum += laceSize;
        }
    } else if (lacing == 6) {  // EBML
        for (std::uint32_t i = 0; i + 1 < count; ++i) {
            EBMLDataSize number;
            if (m_ullPosition >= m_ullBlockEnd || !ReadEBMLNumber(number)) return false;
            std::int64_t raw = static_cast<std::int64_t>(number.Value());
            std::int64_t laceSize = raw;
            if (i > 0) {
                // A signed difference: the number minus half its range.
                std::int64_t bias = (std::int64_t{1} << (7 * number.Length() - 1)) - 1;
                laceSize = known.back() + raw - bias;
            }
            if (laceSize < 0 || pastTheBlock(laceSize)) return false;
            known.push_back(laceSize);
            sum += laceSize;
        }
    }
    if (m_ullPosition > m_ullBlockEnd) return false;
    std::int64_t rest = static_cast<std::int64_t>(m_ullBlockEnd - m_ullPosition);
    sizes.clear();
    if (lacing == 4) {  // fixed-size
        // Equal laces that do not fill the block exactly are damage: the
        // whole block is passed over rather than cut into wrong frames.
        if (rest % count != 0 || rest / count > 0xFFFFFFFFll) {
            FILE_LOG(LOG_WARNING) << "CMkvParser: block at position " << m_ullBlockPosition << " of " << rest
                                  << " bytes cannot hold " << count << " equal laces; skipped";
            return false;
        }
        sizes.assign(count, static_cast<std::uint32_t>(rest / count));
        return true;
    }
    for (std::int64_t s : known) {
        if (s > 0xFFFFFFFFll) return false;
        sizes.push_back(static_cast<std::uint32_t>(s));
    }
    if (sum > rest) return false;
    std::int64_t last = rest - sum;
    if (last < 0 || last > 0xFFFFFFFFll) return false;
    sizes.push_back(static_cast<std::uint32_t>(last));
    return true;
}

bool CMkvParser::StepFrameSetup() {
    std::shared_ptr<MatroskaTrack> track = FindTrack(m_uiBlockTrack);
    if (!track || m_uiLaceIndex >= m_vecLaceSizes.size()) {
        AbandonBlock();
        return false;
    }
    const std::uint32_t laceSize = m_vecLaceSizes[m_uiLaceIndex];
    const std::uint32_t stripped = track->m_uiStrippedHeaderLen;
    // A lace is one frame: for H.264 one picture, all of its NAL units (its
    // slices, and the SEI and parameter sets sent with it) in either framing.
    // The NAL units are walked once the whole picture is held.
    m_bFrameSkipped = false;
    m_uiFramePrefix = stripped;
    m_uiFrameRemaining = laceSize;
    m_uiFrameLaceBytes = laceSize;
    // A lace too large to hold is skipped below; its size alone says so, and
    // adding the stripped header to it could wrap.
    m_uiFrameSize = laceSize > kMaxHeldFrame ? laceSize : m_uiFramePrefix + m_uiFrameRemaining;
    if (m_uiFrameSize > m_rawFrame.size()) {
        if (m_uiFrameSize <= (m_bPull ? kMaxHeldFrame : kMaxPushedFrame)) {
            m_rawFrame.Grow(m_uiFrameSize);
        } else {
            m_bFrameSkipped = true;
            FILE_LOG(LOG_WARNING) << "CMkvParser: frame of " << m_uiFrameSize << " bytes at position "
                                  << m_ullBlockPosition << " is too large to hold; skipped";
            if (m_skippedFrameCallback)
                m_skippedFrameCallback(track->m_ullTrackType == MKV_TRACK_VIDEO, m_ullBlockPosition + m_uiLaceIndex);
        }
    }
    if (stripped && !m_bFrameSkipped) std::memcpy(m_rawFrame.data(), track->m_ucStrippedHeader, stripped);
    double scale = m_uiTimecodeScale / 1e9;
    m_dFrameTime = (static_cast<double>(m_sBlockTimecode) + m_uiClusterTimecode) * scale +
                   track->m_uiDefaultDuration / 1e9 * m_uiLaceIndex;
    if (!m_joinedParts.empty()) m_dFrameTime += PartTimeShift(m_ullBlockPosition);
    m_iState = STATE_FRAME_EXTRACTION;
    return false;
}

// Moves to the next lace once this one is used up; bytes of a lace that no
// NAL unit took are passed over.
void CMkvParser::AdvanceLace() {
    std::uint32_t laceSize = m_uiLaceIndex < m_vecLaceSizes.size() ? m_vecLaceSizes[m_uiLaceIndex] : 0;
    std::uint32_t leftover = laceSize > m_uiLaceBytesRead ? laceSize - m_uiLaceBytesRead : 0;
    ++m_uiLaceIndex;
    m_uiLaceBytesRead = 0;
    m_iState = m_uiLaceIndex >= m_vecLaceSizes.size() ? STATE_CLUSTER_LOOP : STATE_FRAME_SETUP;
    if (leftover) SkipElement(leftover);
}

bool CMkvParser::StepFrameExtraction() {
    std::shared_ptr<MatroskaTrack> track = FindTrack(m_uiBlockTrack);
    if (!track) {
        AbandonBlock();
        return false;
    }
    if (m_bFrameSkipped) {
        AdvanceLace();  // passes over the frame and the rest of its lace
        return false;
    }
    std::uint8_t* destination = m_rawFrame.data() + m_uiFramePrefix;
    std::uint32_t left = m_uiFrameRemaining;
    if (!m_bPull && left > 0 && !EnsureAvailable(left)) return true;
    while (left > 0) {
        std::uint32_t chunk = std::min(left, kBufferSize);
        if (!ReadBytes(destination, chunk)) return true;  // the data ended inside the frame
        destination += chunk;
        left -= chunk;
    }
    m_uiLaceBytesRead += m_uiFrameLaceBytes;
    AdvanceLace();

    int kind = track->m_ullTrackType == MKV_TRACK_VIDEO ? 1 : track->m_ullTrackType == MKV_TRACK_AUDIO ? 2 : 0;
    if (kind && m_analysis.nFirstBlockKind == 0) m_analysis.nFirstBlockKind = kind;
    if (kind == 2) return UseAudioFrame(*track);
    if (kind != 1) return false;

    ++m_uiVideoFrames;
    TellPicturesLostToDamage(*track);
    m_frameType = UNDEF_FRAME;
    if (track->m_strCodecID == kAvcCodecId) return HandleH264Frame(*track);
    if (m_mode == PARSING_FOR_PLAYBACK || m_videoCallback) {
        RecordReportTime(true, m_dFrameTime, m_uiVideoFrames);
        m_videoCallback(m_rawFrame.data(), m_uiFrameSize, m_ullBlockPosition, m_dFrameTime, m_frameType,
                        m_identMethod, m_uiVideoFrames);
    }
    return false;
}

bool CMkvParser::UseAudioFrame(MatroskaTrack& track) {
    if (m_mode == PARSING_FOR_STARTUP) {
        if (track.m_dFirstFrameTime == -1.0) {
            track.m_dFirstFrameTime = m_dFrameTime;
            track.m_llFirstFramePosition = static_cast<std::int64_t>(m_ullBlockPosition);
        }
        track.m_vecStartupFrameTimes.push_back(m_dFrameTime);
        return StartupComplete();
    }
    ++m_uiAudioFrames;
    m_dLatestAudioEnd = std::max(m_dLatestAudioEnd, m_dFrameTime + track.m_uiDefaultDuration / 1e9);
    switch (m_mode) {
        case PARSING_FOR_DURATION:
            if (m_bFirstFramesPass) return NoteFirstFrame(track.m_uiTrackNumber);
            if (track.m_dLastFrameTime != -1.0) {
                track.m_dPreviousFrameTime = track.m_dLastFrameTime;
                track.m_llPreviousFramePosition = track.m_llLastFramePosition;
            }
            track.m_dLastFrameTime = m_dFrameTime;
            track.m_llLastFramePosition = static_cast<std::int64_t>(m_ullBlockPosition);
            NoteLatestFrameTime(track.m_uiTrackNumber);
            return false;
        case PARSING_FOR_INDEX_GENERATION:
            if (!m_bParameterSetsPending) {
                AddCuePoint(static_cast<std::int32_t>(track.m_uiTrackNumber),
                            static_cast<std::int64_t>(m_ullClusterPosition), m_dFrameTime);
                m_bParameterSetsPending = true;
            }
            return false;
        case PARSING_FOR_FRAME_TIMES:
            return false;
        default:
            break;
    }
    RecordReportTime(false, m_dFrameTime, m_uiAudioFrames);
    m_audioCallback(m_rawFrame.data(), m_uiFrameSize, m_ullBlockPosition, m_dFrameTime, m_frameType, m_identMethod,
                    m_uiAudioFrames);
    if (m_bAnalyze && m_bCheckMp3Frames && track.m_strCodecID == "A_MPEG/L3") {
        if (m_uiFrameSize < 3 || !CMp3FrameCutter::IsSync(m_rawFrame.data())) ++m_analysis.nAudioSyncErrors;
        m_mp3Cutter.Add(m_rawFrame.data(), m_uiFrameSize, m_bEof);
    }
    return false;
}

void CMkvParser::NoteLatestFrameTime(std::uint32_t trackNumber) {
    auto [it, added] = m_mapLatestFrameTime.emplace(trackNumber, m_dFrameTime);
    if (!added) it->second = std::max(it->second, m_dFrameTime);
    auto [first, none] = m_mapEarliestFrameTime.emplace(trackNumber, m_dFrameTime);
    if (!none) first->second = std::min(first->second, m_dFrameTime);
}

// The pass for first frame times ends once every track has one, or after
// the first buffer's worth of Clusters.
// The last two pictures shown, not the last two in the file: block times are
// presentation times, and with B-frames the file's last block is not the
// recording's last picture.
void CMkvParser::NoteLastPictures(MatroskaTrack& track) const {
    const auto position = static_cast<std::int64_t>(m_ullBlockPosition);
    if (track.m_dLastFrameTime == -1.0 || m_dFrameTime >= track.m_dLastFrameTime) {
        if (track.m_dLastFrameTime != -1.0 && m_dFrameTime > track.m_dLastFrameTime) {
            track.m_dPreviousFrameTime = track.m_dLastFrameTime;
            track.m_llPreviousFramePosition = track.m_llLastFramePosition;
        }
        track.m_dLastFrameTime = m_dFrameTime;
        track.m_llLastFramePosition = position;
    } else if (track.m_dPreviousFrameTime == -1.0 || m_dFrameTime >= track.m_dPreviousFrameTime) {
        track.m_dPreviousFrameTime = m_dFrameTime;
        track.m_llPreviousFramePosition = position;
    }
}

bool CMkvParser::NoteFirstFrame(std::uint32_t trackNumber) {
    auto [first, none] = m_mapEarliestFrameTime.emplace(trackNumber, m_dFrameTime);
    if (!none) first->second = std::min(first->second, m_dFrameTime);
    return FirstFramesFound() || m_ullPosition > m_ullFirstFramesLimit;
}

bool CMkvParser::StartupComplete() const {
    if (m_mode != PARSING_FOR_STARTUP || !m_pVideoTrack) return false;
    if (m_pVideoTrack->m_uiAvcCLen == 0 || m_pVideoTrack->m_vecStartupFrameTimes.size() < kStartupFrameTimes)
        return false;
    return !m_pAudioTrack || m_pAudioTrack->m_vecStartupFrameTimes.size() >= kStartupFrameTimes;
}

// What each mode does with an H.264 frame once it is formed.
bool CMkvParser::UseVideoFrame(MatroskaTrack& track, const std::uint8_t* data, std::uint32_t size, bool isKey) {
    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            if (track.m_dFirstFrameTime == -1.0) {
                track.m_dFirstFrameTime = m_dFrameTime;
                track.m_llFirstFramePosition = static_cast<std::int64_t>(m_ullBlockPosition);
            } else if (m_dFrameTime > track.m_dFirstFrameTime &&
                       (track.m_dSecondFrameTime == -1.0 || m_dFrameTime < track.m_dSecondFrameTime)) {
                // Block times are presentation times: with B-frames the
                // picture shown second comes later in the file.
                track.m_dSecondFrameTime = m_dFrameTime;
            }
            track.m_vecStartupFrameTimes.push_back(m_dFrameTime);
            return StartupComplete();
        case PARSING_FOR_DURATION:
            if (m_bFirstFramesPass) return NoteFirstFrame(track.m_uiTrackNumber);
            NoteLastPictures(track);
            NoteLatestFrameTime(track.m_uiTrackNumber);
            if (isKey) {
                track.m_dLastKeyFrameTime = m_dFrameTime;
                track.m_llLastKeyFramePosition = static_cast<std::int64_t>(m_ullBlockPosition);
            }
            return false;
        case PARSING_FOR_INDEX_GENERATION:
            if (isKey) {
                AddCuePoint(static_cast<std::int32_t>(track.m_uiTrackNumber),
                            static_cast<std::int64_t>(m_ullClusterPosition), m_dFrameTime);
                m_bParameterSetsPending = true;  // here: a cue point was made
            }
            return false;
        case PARSING_FOR_FRAME_TIMES: {
            // The base comes from the set's records, which may be absurd.
            const auto ticks =
                sattime::FromDouble<std::int64_t>((m_dFrameTime - m_fileInfo.m_dFrameTimeBase) * 90000.0 + 0.5);
            const bool past = ticks > m_fileInfo.m_llTargetTime;
            if (!m_vecFrameTimes.empty() && m_dFrameTime < m_vecFrameTimes.back()) m_bFrameTimesReordered = true;
            m_vecFrameTimes.push_back(m_dFrameTime);
            // Block times are presentation times: with B-frames, frames shown
            // before the target may still follow the first one past it. The
            // list then ends at the next key frame past the target, or a
            // reorder window after the first frame past it (each bounds the
            // frames before it on screen).
            if (!m_bFrameTimesReordered) return past;
            if (m_uiFramesPastTarget > 0 && past && isKey) return true;
            if (m_uiFramesPastTarget > 0 || past) ++m_uiFramesPastTarget;
            return m_uiFramesPastTarget > kFrameTimesReorderWindow;
        }
        case PARSING_FOR_PLAYBACK:
            RecordReportTime(true, m_dFrameTime, m_uiVideoFrames);
            m_videoCallback(data, size, m_ullBlockPosition, m_dFrameTime, m_frameType, m_identMethod, m_uiVideoFrames);
            return false;
        default:
            return false;
    }
}

void CMkvParser::RecordReportTime(bool video, double time, std::uint32_t frameNumber) {
    (void)frameNumber;
    auto& times = video ? m_vecVideoTimes : m_vecAudioTimes;
    auto& seen = video ? m_setVideoTimes : m_setAudioTimes;
    auto& duplicates = video ? m_analysis.mapDuplicateVideoTimes : m_analysis.mapDuplicateAudioTimes;
    if (!seen.insert(time).second) duplicates[static_cast<std::uint32_t>(times.size() + 1)] = time;
    times.push_back(time);
    int kind = video ? 1 : 2;
    if (m_vecFirstKinds.size() <= 4) {
        m_vecFirstKinds.push_back(kind);
    } else {
        if (m_vecLastKinds.size() >= 5) m_vecLastKinds.pop_front();
        m_vecLastKinds.push_back(kind);
    }
}
