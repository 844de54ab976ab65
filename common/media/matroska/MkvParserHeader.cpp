// Parse states 0 to 2: the EBML header, the Segment level (SeekHead, Info)
// and the Tracks, which fill the file-information record and its track map.
#include <cstring>
#include <ctime>
#include <limits>

#include "log/FILELog.h"
#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"
#include "util/FormatString.h"
#include "util/SaturatingTime.h"

using namespace mkvid;

namespace {

// Reads the front of a Matroska file step by step: each Step method takes one element header, acts
// on it and moves m_iState on when its level is done. A master element that is entered has just
// its header consumed, so its children arrive as the next elements and are handled by the same
// flat switch. The Segment's data start and the time scale found here are shared state that the
// Cues and Tags steps build their positions and times on. A Step method returns false while there
// is more to do, and true at the end of the file or when the tracks call for no further state.
constexpr const char* kAvcCodecId = "V_MPEG4/ISO/AVC";
// The rate of an audio track that states none (the element's default).
constexpr std::uint32_t kDefaultSamplingFrequency = 8000;

// The prefix must equal the length of codec, because MediaTypeOf compares that many characters of
// the track's text with the whole of codec; any other non-zero length could never match.
struct CodecRow {
    const char* codec;
    std::size_t prefix;  // 0: the whole text must match
    const char* mediaType;
};

const CodecRow kCodecTable[] = {
    {"A_MPEG", 6, "audio/MPEG"},        {"A_AAC", 5, "audio/AAC"},       {"A_AC3", 5, "audio/AC3"},
    {"A_VORBIS", 8, "audio/VORBIS"},    {"A_OPUS", 0, "audio/OPUS"},     {"V_MPEG4/ISO/AVC", 0, "video/H264"},
    {"V_MPEGH/ISO/HEVC", 0, "video/H265"}, {"V_VP8", 5, "video/VP8"},    {"V_VP9", 5, "video/VP9"},
    {"V_THEORA", 8, "video/THEORA"},    {"S_TEXT", 6, "text/T140"},
};

// The first matching row wins. "A_AAC/MPEG4/LC" has the first five characters "A_AAC" and gives
// "audio/AAC", while "A_OPUS/X" gives an empty string, since that row has prefix 0 and needs the
// whole text. A text shorter than the prefix simply compares unequal.
std::string MediaTypeOf(const std::string& codecId) {
    for (const auto& row : kCodecTable) {
        bool match = row.prefix ? codecId.compare(0, row.prefix, row.codec) == 0 : codecId == row.codec;
        if (match) return row.mediaType;
    }
    return {};
}

// The largest value that fits in the given number of bytes: 1 gives 0xFF, 2 gives 0xFFFF. Eight or
// more is handled apart because shifting a 64-bit value by 64 is undefined.
std::uint64_t AllOnes(std::uint64_t size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }
}  // namespace

bool CMkvParser::StepEbmlHeader() {
    EBMLId id;
    EBMLDataSize size;
    // A failed header read ends the work only at the end of the file; otherwise false leaves the
    // state as it is, and a later call tries again.
    if (!ReadElementHeader(id, size)) return m_bEof;
    std::uint64_t value = 0;
    switch (id.Value()) {
        case ID_EBML:
            break;  // entered
        case ID_DOCTYPE: {
            std::string text;
            if (ReadString(size.Value(), text)) {
                m_fileInfo.m_strDocType = text;
                m_analysis.strDocType = text;
                m_bDocTypeRead = true;
            }
            break;
        }
        case ID_DOCTYPE_VERSION:
            if (ReadUInt(size.Value(), value)) m_fileInfo.m_iDocTypeVersion = static_cast<std::int32_t>(value);
            break;
        case ID_DOCTYPE_READ_VERSION:
            if (ReadUInt(size.Value(), value)) {
                m_fileInfo.m_iDocTypeReadVersion = static_cast<std::int32_t>(value);
                m_bDocTypeReadVersionRead = true;
            }
            break;
        case ID_EBML_VERSION:
        case ID_EBML_MAX_ID_LENGTH:
        case ID_EBML_MAX_SIZE_LENGTH:
        case ID_EBML_READ_VERSION:
            // The value is dropped; the read is there to get past the payload, so that the next
            // header is looked for in the right place.
            ReadUInt(size.Value(), value);
            break;
        default:
            // The header ends at the first other element once the document
            // type is known, and always at the Segment.
            if ((m_bDocTypeRead && m_bDocTypeReadVersionRead) || id.Equals(ID_SEGMENT)) {
                // The Segment's header has been consumed by this step, so StepSegment will not
                // meet it again. Its data start has to be noted here, or the SeekHead positions
                // would be counted from the wrong place.
                if (id.Equals(ID_SEGMENT)) NoteSegment(size);
                m_iState = STATE_SEGMENT;
            }
            break;
    }
    return false;
}

void CMkvParser::NoteSegment(const EBMLDataSize& size) {
    // Must be called directly after the Segment's header is read, while m_ullPosition still stands
    // on the first byte of its data.
    m_ullSegmentDataPosition = m_ullPosition;
    // A size with all its value bits set means "unknown" in EBML. Each size byte carries 7 value
    // bits, so the mark is 127 for a 1-byte size and 2^56 - 1 for an 8-byte one. An end of 0
    // stands for unknown, and also for a size whose sum with the position would overflow.
    const bool unknown = size.Value() == (std::uint64_t(1) << (7 * size.Length())) - 1;
    m_analysis.llDeclaredSegmentEnd =
        unknown || size.Value() > std::numeric_limits<std::uint64_t>::max() - m_ullPosition ? 0
                                                                                          : m_ullPosition + size.Value();
}

// Relies on m_lastSeekId, set by the SeekID element that precedes the position. Positions count
// from the start of the Segment's data, not of the file: with the data at 52, a value of 1000
// means file offset 1052. The m_analysis fields keep the relative value as it was read.
void CMkvParser::HandleSeekPosition(std::uint64_t value, std::uint64_t size) {
    std::uint64_t absolute = m_ullSegmentDataPosition + value;
    bool allOnes = value == AllOnes(size);
    switch (m_lastSeekId.Value()) {
        case ID_CLUSTER:
            m_ullSeekFirstCluster = absolute;
            m_fileInfo.m_ullFirstClusterPosition = absolute;
            break;
        case ID_INFO:
            m_analysis.llSeekInfo = value;
            break;
        case ID_TRACKS:
            m_analysis.llSeekTracks = value;
            break;
        case ID_CUES:
            m_analysis.llSeekCues = value;
            // A value with every bit set, such as 0xFFFF in two bytes, is taken as no position and
            // stored as 0. StepTags tests the Cues position for 0 before it uses it to work out
            // the distance between Cues and Tags.
            m_fileInfo.m_ullCuesPosition = allOnes ? 0 : absolute;
            break;
        case ID_TAGS:
            m_analysis.llSeekTags = value;
            m_fileInfo.m_ullTagsPosition = allOnes ? 0 : absolute;
            break;
        default:
            break;
    }
}

bool CMkvParser::StepSegment() {
    EBMLId id;
    EBMLDataSize size;
    if (!ReadElementHeader(id, size)) return m_bEof;
    std::uint64_t value = 0;
    switch (id.Value()) {
        case ID_SEGMENT:
            NoteSegment(size);
            break;
        case ID_SEEKHEAD:
            // StepCues falls back on this position as the base of the cluster positions when no
            // Segment data start is known.
            m_fileInfo.m_ullSeekHeadPosition = m_ullElementStart;
            break;
        case ID_CLUSTER:
            // Clusters before the Tracks (a muxer that writes the Tracks
            // last): the frames are read from the first one once the Tracks
            // are known.
            if (m_fileInfo.m_ullFirstClusterPosition == 0) m_fileInfo.m_ullFirstClusterPosition = m_ullElementStart;
            // The test for 0 keeps the first position found, whether it came from the SeekHead or
            // from an earlier Cluster, so later Clusters change nothing.
            if (m_ullSeekFirstCluster == 0) m_ullSeekFirstCluster = m_ullElementStart;
            break;  // entered
        case ID_SEEK:
        case ID_INFO:
        case ID_TAGS:
        case ID_ATTACHMENTS:
        case ID_CUES:
        case ID_CHAPTERS:
            break;  // entered
        case ID_SEEKID: {
            std::vector<std::uint8_t> bytes;
            if (size.Value() <= 8 && ReadBinary(size.Value(), bytes)) {
                m_lastSeekId.Clear();
                // Rebuilds the sought ID byte by byte, so that HandleSeekPosition can compare it
                // with the same ID constants as the headers read from the file.
                for (std::uint8_t b : bytes) m_lastSeekId.AddByte(b);
            } else if (size.Value() > 8) {
                SkipElement(size.Value());
            }
            break;
        }
        case ID_SEEKPOSITION:
            if (ReadUInt(size.Value(), value)) HandleSeekPosition(value, size.Value());
            break;
        case ID_TIMECODESCALE:
            // A scale of 0 would turn every time into 0, and one above 32 bits does not fit the
            // field; in both cases the scale held before stays in force.
            if (ReadUInt(size.Value(), value) && value != 0 && value <= 0xFFFFFFFFull) {
                m_uiTimecodeScale = static_cast<std::uint32_t>(value);
                m_fileInfo.m_uiTimecodeScale = m_uiTimecodeScale;
                // A duration read earlier was converted with the old scale, so it is worked out
                // again from the raw tick count kept in m_fInfoDuration.
                if (m_bInfoDurationRead) SetInfoDuration();
            }
            break;
        case ID_DURATION: {
            float duration = 0;
            if (ReadFloat(size.Value(), duration)) {
                m_fInfoDuration = duration;
                m_bInfoDurationRead = true;
                SetInfoDuration();
            }
            break;
        }
        case ID_DATEUTC:
            if (ReadUInt(size.Value(), value)) {
                // DateUTC counts nanoseconds from the start of 2001, while time_t counts seconds
                // from 1970. The added constant is the 11323 days between them, so a value of 0
                // gives "01/01/2001 00:00:00".
                std::time_t seconds = static_cast<std::time_t>(value / 1000000000ull + 978307200ull);
                std::tm utc{};
                if (gmtime_r(&seconds, &utc))
                    m_analysis.strDateUtc = FormatString("%02d/%02d/%d %02d:%02d:%02d", utc.tm_mon + 1, utc.tm_mday,
                                                         utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
            }
            break;
        case ID_TRACKS:
            // The position is already past the Tracks header, so adding the size gives the end of
            // its data, where StepTracks stops.
            m_ullMasterEnd = m_ullPosition + size.Value();
            m_iState = STATE_TRACKS;
            break;
        default:
            SkipElement(size.Value());
            break;
    }
    return false;
}

bool CMkvParser::StepTracks() {
    if (AtMasterEnd()) return FinishTracks();
    EBMLId id;
    EBMLDataSize size;
    if (!ReadElementHeader(id, size)) {
        // A read can fail because the data ran out just at the end of the Tracks, so the end is
        // tested again. What was gathered up to there is still stored by FinishTracks.
        if (m_bEof || AtMasterEnd()) return FinishTracks();
        return false;
    }
    HandleTrackElement(id, size.Value());
    return false;
}

bool CMkvParser::FinishTracks() {
    m_ullMasterEnd = 0;
    // A track is normally stored when the next TrackEntry begins. The last one has no successor,
    // so it has to be stored here, before the map is searched.
    FinishCurrentTrack();
    for (const auto& [number, track] : m_fileInfo.m_mapTracks) {
        // One H.264 video track is enough to go on to the first Cluster, unless the file has
        // already ended. With none, the true result below ends the work.
        if (track->m_ullTrackType == MKV_TRACK_VIDEO && track->m_strCodecID == kAvcCodecId && !m_bEof) {
            m_iState = STATE_TO_FIRST_CLUSTER;
            return false;
        }
    }
    return true;
}

void CMkvParser::HandleTrackElement(const EBMLId& id, std::uint64_t size) {
    if (id.Equals(ID_TRACKENTRY)) {
        // The start of a new entry is the sole sign that the one before is complete, since the end
        // of an entry is not tracked. The new record must be made after this call, which empties
        // m_pCurrentTrack.
        FinishCurrentTrack();
        m_pCurrentTrack = std::make_shared<MatroskaTrack>();
        m_uiCurrentTrackNumber = 0;
        return;
    }
    switch (id.Value()) {
        case ID_VIDEO:
        case ID_AUDIO:
        case ID_CONTENTENCODINGS:
        case ID_CONTENTENCODING:
            return;  // entered
        default:
            break;
    }
    MatroskaTrack* track = m_pCurrentTrack.get();
    // Without a TrackEntry there is no record to fill, so the element is passed over whole.
    if (!track) {
        SkipElement(size);
        return;
    }
    std::uint64_t value = 0;
    std::string text;
    std::vector<std::uint8_t> bytes;
    float real = 0;
    switch (id.Value()) {
        case ID_TRACKNUMBER:
            if (ReadUInt(size, value) && value <= 0xFFFFFFFFull) {
                m_uiCurrentTrackNumber = static_cast<std::uint32_t>(value);
                // A number of 0 is not stored. An entry left without a number is dropped by
                // FinishCurrentTrack.
                if (value != 0) track->m_uiTrackNumber = m_uiCurrentTrackNumber;
            }
            break;
        case ID_TRACKTYPE:
            if (ReadUInt(size, value)) track->m_ullTrackType = MatroskaTrackTypeBit(value);
            break;
        case ID_CODECID:
            if (ReadString(size, text)) {
                track->m_strCodecID = text;
                track->m_strMediaType = MediaTypeOf(text);
            }
            break;
        case ID_CODECPRIVATE:
            if (ReadBinary(size, bytes)) {
                // Data longer than the fixed array is cut to its size. The array is cleared first,
                // so that a repeated element leaves no bytes of the earlier one behind a shorter
                // one.
                std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), sizeof track->m_ucCodecPrivate));
                std::memset(track->m_ucCodecPrivate, 0, sizeof track->m_ucCodecPrivate);
                if (length) std::memcpy(track->m_ucCodecPrivate, bytes.data(), length);
                track->m_uiCodecPrivateLen = length;
                // In the H.264 configuration record the low two bits of the fifth byte hold the
                // size of the NAL length field minus one: 0xFF gives 3 + 1 = 4 bytes. At least
                // five bytes are needed to reach it.
                if (track->m_strCodecID == kAvcCodecId && length > 4)
                    track->m_uiNalLengthSize = (track->m_ucCodecPrivate[4] & 3u) + 1;
                m_analysis.bCodecPrivatePresent = length != 0;
            }
            break;
        case ID_NAME:
            if (ReadString(size, text)) track->m_strName = text;
            break;
        case ID_LANGUAGE:
            if (ReadString(size, text)) track->m_strLanguage = text;
            break;
        case ID_DEFAULTDURATION:
            if (ReadUInt(size, value) && value <= 0xFFFFFFFFull) track->m_uiDefaultDuration = static_cast<std::uint32_t>(value);
            break;
        case ID_FLAGENABLED:
            if (ReadUInt(size, value)) track->m_bFlagEnabled = value != 0;
            break;
        case ID_FLAGDEFAULT:
            if (ReadUInt(size, value)) track->m_bFlagDefault = value != 0;
            break;
        case ID_FLAGFORCED:
            if (ReadUInt(size, value)) track->m_bFlagForced = value != 0;
            break;
        case ID_PIXELWIDTH:
            if (ReadUInt(size, value)) track->m_uiPixelWidth = static_cast<std::uint32_t>(value);
            break;
        case ID_PIXELHEIGHT:
            if (ReadUInt(size, value)) track->m_uiPixelHeight = static_cast<std::uint32_t>(value);
            break;
        case ID_SAMPLINGFREQUENCY:
            // NaN fails both comparisons and becomes 0, like a negative or too large rate;
            // converting such a value directly would be undefined. For an audio track,
            // FinishCurrentTrack then replaces the 0 with 8000.
            if (ReadFloat(size, real)) {
                // Truncation, kept inside the range of the field.
                track->m_uiSamplingFrequency =
                    real >= 0 && real < 4294967296.0f ? static_cast<std::uint32_t>(real) : 0;
            }
            break;
        case ID_CHANNELS:
            if (ReadUInt(size, value)) track->m_uiChannels = static_cast<std::uint32_t>(value);
            break;
        case ID_CONTENTCOMPRESSION:
        case ID_CONTENTENCRYPTION:
            track->m_bFlagEnabled = false;  // entered; only header stripping is usable
            break;
        case ID_CONTENTCOMPALGO:
            // Algorithm 3 is header stripping, which takes back the disabling done on entering
            // ContentCompression. Another algorithm, or none stated, leaves the track disabled.
            if (ReadUInt(size, value)) track->m_bFlagEnabled = value == 3;
            break;
        case ID_CONTENTCOMPSETTINGS:
            if (ReadBinary(size, bytes)) {
                std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), sizeof track->m_ucStrippedHeader));
                std::memset(track->m_ucStrippedHeader, 0, sizeof track->m_ucStrippedHeader);
                if (length) std::memcpy(track->m_ucStrippedHeader, bytes.data(), length);
                // Header stripping removes these bytes from the start of the frames, so whoever
                // reads the frames needs both the bytes and their count.
                track->m_uiStrippedHeaderLen = length;
            }
            break;
        default:
            SkipElement(size);
            break;
    }
}

void CMkvParser::FinishCurrentTrack() {
    // Taking the pointer out of the member makes a second call harmless: it finds no track and
    // returns. Both a new TrackEntry and the end of the Tracks lead here.
    std::shared_ptr<MatroskaTrack> track = std::move(m_pCurrentTrack);
    m_pCurrentTrack.reset();
    if (!track || track->m_uiTrackNumber == 0) return;
    // Channels and SamplingFrequency are optional, and muxers leave out a
    // value equal to its default: without them an audio track is mono at
    // 8 kHz (a body camera's own format, so their absence is common).
    if (track->m_ullTrackType == MKV_TRACK_AUDIO && track->m_uiChannels == 0) track->m_uiChannels = 1;
    if (track->m_ullTrackType == MKV_TRACK_AUDIO && track->m_uiSamplingFrequency == 0)
        track->m_uiSamplingFrequency = kDefaultSamplingFrequency;
    // Done once the entry is complete, so the CodecID and the CodecPrivate may have come in either
    // order. Damage is only logged, and the track is stored all the same.
    if (track->m_strCodecID == kAvcCodecId && track->m_uiCodecPrivateLen > 4 &&
        TakeParameterSetsFromCodecPrivate(*track) == ParseStatus::Damaged) {
        FILE_LOG(LOG_WARNING) << "CMkvParser: the SPS in the CodecPrivate of track " << track->m_uiTrackNumber
                              << " is damaged; its fields read before the damage are kept";
    }
    AddTrack(track);
    m_uiCurrentTrackNumber = 0;
}

void CMkvParser::AddTrack(const std::shared_ptr<MatroskaTrack>& track) {
    // The first track with a given number is kept and a later one with the same number is dropped
    // without a message.
    if (m_fileInfo.m_mapTracks.count(track->m_uiTrackNumber)) return;
    m_fileInfo.m_mapTracks[track->m_uiTrackNumber] = track;
    FindTracksOfType();
}

// The Duration counts TimestampScale ticks, and the scale may come after it.
void CMkvParser::SetInfoDuration() {
    // The scale is in nanoseconds per tick, hence the division by 1e9: 5000 ticks at a scale of
    // 1000000 make 5 seconds. A second call, after a late scale, overwrites the result of the
    // first.
    const double seconds = static_cast<double>(m_fInfoDuration) * m_uiTimecodeScale / 1e9;
    // NaN, infinite, negative or longer than a year: damage. No duration is
    // better than a false one, and the times made from it stay within range.
    if (!(seconds >= 0.0 && seconds <= static_cast<double>(sattime::kLongestRecordingSeconds))) {
        FILE_LOG(LOG_WARNING) << "CMkvParser: segment duration of " << m_fInfoDuration
                              << " is not a recording's length; the duration is treated as unknown";
        m_fileInfo.m_dDeclaredDuration = 0.0;
        return;
    }
    m_fileInfo.m_dDuration = seconds;
    m_fileInfo.m_dDeclaredDuration = seconds;
    m_analysis.dDuration = m_fileInfo.m_dDuration;
}
