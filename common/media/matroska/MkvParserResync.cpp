// Finding the way back after damaged data: the parse passes over bytes up
// to the next Cluster whose header is followed by its Timecode, and goes on
// from there. Every stretch passed over is logged and counted for the
// validation report, so a damaged recording never reads as a whole one, and
// a playback parse tells the player of the pictures it lost there.
#include <algorithm>
#include <cmath>
#include <limits>

#include "log/FILELog.h"
#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"

namespace {
// Cluster ID, the longest size, a CRC-32 element, the Timecode ID and its
// size byte.
constexpr std::uint32_t kProbeBytes = 4 + 8 + mkvid::kCrc32ElementBytes + 2;
constexpr std::uint32_t kScanChunk = 4096;
// The fewest bytes a picture takes in a Cluster (a SimpleBlock's ID, size,
// track, timecode, flags and one byte of data): a stretch holds no more
// pictures than this allows, whatever the times around it say.
constexpr std::uint64_t kSmallestPictureBytes = 7;
// The most pictures one stretch is counted as (an hour at 30 a second): the
// player keeps each one it is told of.
constexpr std::uint64_t kMostPicturesPerStretch = 108000;

bool LooksLikeCluster(const std::uint8_t* p, std::uint64_t position, std::uint64_t totalLength) {
    if (!std::equal(mkvid::kClusterIdBytes, mkvid::kClusterIdBytes + 4, p)) return false;
    const int sizeLength = EBMLNumber::LengthFromFirstByte(p[4]);
    if (sizeLength == 0) return false;
    EBMLDataSize size;
    for (int i = 0; i < sizeLength; ++i) size.AddByte(p[4 + i]);
    const bool unknown = size.Value() == (std::uint64_t{1} << (7 * sizeLength)) - 1;
    if (!unknown && totalLength > 0 && size.Value() > totalLength - std::min(totalLength, position)) return false;
    // The Timecode comes first in every Cluster, with a size of 1 to 8 bytes,
    // after the Cluster's CRC-32 where the writer adds one (as ffmpeg does).
    const std::uint8_t* timecode = p + 4 + sizeLength;
    if (timecode[0] == mkvid::kCrc32IdByte && timecode[1] == mkvid::kCrc32SizeByte)
        timecode += mkvid::kCrc32ElementBytes;
    return timecode[0] == mkvid::kTimecodeIdByte && timecode[1] >= 0x81 && timecode[1] <= 0x88;
}
}  // namespace

bool CMkvParser::StartResync(std::uint64_t damageStart) {
    m_ullDamageStart = damageStart;
    m_ullClusterEnd = 0;
    m_bClusterEntered = false;
    m_vecLaceSizes.clear();
    m_iState = STATE_RESYNC;
    return false;
}

bool CMkvParser::StepResync() {
    for (;;) {
        if (m_fifo.Count() < kProbeBytes) {
            // Push mode: the bytes scanned so far are consumed; the scan goes
            // on with the next buffer, or ends with the stream's last.
            if (!m_bPull) m_ullStepStart = m_ullPosition;
            if ((!m_bPull && m_bPushedEnd) || !EnsureAvailable(kProbeBytes)) {
                m_ullPosition += m_fifo.Discard(m_fifo.Count());
                EndResync(true);
                return true;
            }
        }
        std::uint8_t bytes[kScanChunk];
        const std::uint32_t n = m_fifo.Peek(bytes, 0, kScanChunk);
        for (std::uint32_t i = 0; i + kProbeBytes <= n; ++i) {
            if (bytes[i] != mkvid::kClusterIdBytes[0] || !LooksLikeCluster(bytes + i, m_ullPosition + i, m_ullTotalLength))
                continue;
            m_ullPosition += m_fifo.Discard(i);
            EndResync(false);
            return false;
        }
        // Keep the last bytes: a Cluster header may start among them.
        m_ullPosition += m_fifo.Discard(n - (kProbeBytes - 1));
    }
}

void CMkvParser::EndResync(bool atEnd) {
    const std::uint64_t bytes = m_ullPosition - std::min(m_ullPosition, m_ullDamageStart);
    ++m_analysis.nDamagedRegions;
    m_analysis.llDamagedBytes += bytes;
    if (m_analysis.vecDamagedRegions.size() < kListedDamagedRegions)
        m_analysis.vecDamagedRegions.emplace_back(m_ullDamageStart, bytes);
    // A joined file's start among the bytes passed over: the file before it
    // was cut (or its last Cluster runs on into it), and the stretch told
    // counts what it lost, which lay in the bytes the cut took as well as in
    // those passed over.
    std::uint64_t held = bytes;
    for (std::size_t k = 1; k < m_joinedParts.size(); ++k) {
        const std::uint64_t end = m_joinedParts[k].start;
        if (end < m_ullDamageStart || end >= m_ullPosition) continue;
        held += std::min(m_joinedParts[k - 1].bytesCut, std::numeric_limits<std::uint64_t>::max() - held);
        if (m_fileEndPassedOverCallback) m_fileEndPassedOverCallback(end);
    }
    if (atEnd) {
        FILE_LOG(LOG_WARNING) << "CMkvParser: damaged data at position " << m_ullDamageStart
                              << "; no readable Cluster follows (" << bytes << " bytes passed over)";
        // Nothing after it tells how many pictures it held: the rest of the
        // recording is lost, which one skipped frame would understate.
        if (m_damagedToTheEndCallback) {
            m_damagedToTheEndCallback(m_ullDamageStart, m_ullPosition, ReadToBeforeDamage(), DeclaredEndOfRecording());
            return;
        }
        TellDamagedStretch(held);
        return;
    }
    TellDamagedStretch(held);
    FILE_LOG(LOG_WARNING) << "CMkvParser: damaged data at position " << m_ullDamageStart << "; " << bytes
                          << " bytes passed over, parsing resumes at the Cluster at position " << m_ullPosition;
    m_iState = STATE_CLUSTER_LOOP;
}

// Where what was read before the damage ends: the later of the latest
// picture's end and the latest sound frame's; -1 when neither was read
// since the parse (re)started.
double CMkvParser::ReadToBeforeDamage() const {
    double end = m_dLatestAudioEnd;
    if (m_dLatestVideoTime >= 0.0) {
        const double frame = m_pVideoTrack ? m_pVideoTrack->m_uiDefaultDuration / 1e9 : 0.0;
        end = std::max(end, m_dLatestVideoTime + frame);
    }
    return end;
}

// The recording's end by its Info, for one file: a set's parts each have
// their own, which the record given to the parse does not hold.
double CMkvParser::DeclaredEndOfRecording() const {
    return m_joinedParts.empty() && m_fileInfo.m_dDeclaredDuration > 0.0 ? m_fileInfo.m_dDeclaredDuration : -1.0;
}

// Told once at once, keyed by where it began: a parse moved elsewhere before
// the next picture still leaves the stretch counted, and a later pass over
// the same damage begins it at the same byte.
void CMkvParser::TellDamagedStretch(std::uint64_t bytes) {
    if (!m_skippedFrameCallback) return;
    const bool video = m_bParseVideo && m_pVideoTrack != nullptr;
    m_skippedFrameCallback(video, m_ullDamageStart);
    m_bLostPicturesPending = video;
    m_ullToldDamageStart = m_ullDamageStart;
    m_ullToldDamageBytes = bytes;
}

// The pictures between the latest one before the stretch and this one, at
// the track's frame rate, were in the stretch (or in a block it cut short).
// Without B-frames that is their number; with them, pictures shown before
// the latest one but stored after it are not seen, so it may be a few off.
// The stretch was counted as one already: the rest are keyed by the bytes
// after its start, which no frame of the stream is keyed by.
void CMkvParser::TellPicturesLostToDamage(const MatroskaTrack& track) {
    const double time = m_dFrameTime;
    const double latest = m_dLatestVideoTime;
    m_dLatestVideoTime = std::max(latest, time);
    if (!m_bLostPicturesPending) return;
    m_bLostPicturesPending = false;
    if (latest < 0.0 || track.m_uiDefaultDuration == 0 || time <= latest) return;
    const double slots = std::round((time - latest) / (track.m_uiDefaultDuration / 1e9));
    const std::uint64_t most =
        std::min(kMostPicturesPerStretch, std::max<std::uint64_t>(1, m_ullToldDamageBytes / kSmallestPictureBytes));
    const std::uint64_t lost = slots > double(most) ? most : slots >= 2.0 ? std::uint64_t(slots) - 1 : 1;
    FILE_LOG(LOG_WARNING) << "CMkvParser: the damaged data at position " << m_ullToldDamageStart << " held " << lost
                          << " picture(s) by the times around it";
    for (std::uint64_t i = 1; i < lost; ++i) m_skippedFrameCallback(true, m_ullToldDamageStart + i);
}
