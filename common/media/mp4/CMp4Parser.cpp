/*
 * Converts track times to 100-ns units, creates the parser, hands out its records and sorts WebVTT
 * cues into trace points. Index and trace points go out as new objects, whereas taking the file
 * information moves the tracks out of the parser. Cues are judged in arrival order against the
 * points accepted so far, so that order decides which of two close cues is the duplicate.
 */
#include "mp4/CMp4Parser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "util/AacAdts.h"
#include "util/SaturatingTime.h"
#include "util/StringHelpers.h"

std::int64_t Mp4TimeToHns(std::uint64_t time, std::uint32_t timeScale) {
    if (timeScale == 0) return 0;
    // The cast keeps the fraction an integer division would drop: 1001 at scale 30000 is about
    // 0.033367 s, giving 333667.
    const std::int64_t hns = sattime::SecondsToHns(static_cast<double>(time) / timeScale);
    return std::min(hns, sattime::kLongestRecordingHns);
}

std::int64_t Mp4ShownTimeToHns(std::int64_t time, std::uint32_t timeScale) {
    // The sign is tested before the cast, since -1 as unsigned would become an enormous time.
    return time <= 0 ? 0 : Mp4TimeToHns(static_cast<std::uint64_t>(time), timeScale);
}

void CreateMp4Parser(std::unique_ptr<Mp4Parser>& holder, PARSING_MODE mode) {
    holder = std::make_unique<CMp4Parser>(mode);
}

CMp4Parser::CMp4Parser(PARSING_MODE mode)
    : m_mode(mode), m_mp3Scratch(kMp3ScratchSize), m_mp3Ring(std::make_unique<CRingBuffer>(kMp3ScratchSize)) {}

CMp4Parser::~CMp4Parser() = default;

Mp4Track* CMp4Parser::VideoTrack() const {
    auto it = m_fileInfo.m_mapTracks.find(MP4_VIDEO_TRACK);
    return it == m_fileInfo.m_mapTracks.end() ? nullptr : it->second.get();
}

Mp4Track* CMp4Parser::AudioTrack() const {
    auto it = m_fileInfo.m_mapTracks.find(MP4_AUDIO_TRACK);
    return it == m_fileInfo.m_mapTracks.end() ? nullptr : it->second.get();
}

void CMp4Parser::SetParsingMode(PARSING_MODE mode) {
    m_mode = mode;
    m_bStartCodes = m_bLengthPrefixes = m_bSpsOnKeyFrames = m_bPpsOnKeyFrames = false;
    // Other modes leave both flags as they were; only a switch to indexing makes the capture start
    // again.
    if (mode == PARSING_FOR_INDEXING) m_bSpsCaptured = m_bPpsCaptured = false;
}

void CMp4Parser::GetFileInfo(Mp4FileInfo* out) {
    if (out) *out = m_fileInfo;
}

void CMp4Parser::TakeFileInfo(Mp4FileInfo* out) {
    if (!out) return;
    Mp4FileInfo taken;
    static_cast<Mp4FileInfoFields&>(taken) = m_fileInfo;
    taken.m_mapTracks = std::move(m_fileInfo.m_mapTracks);
    // A moved-from map has no guaranteed content; clearing it makes later track lookups return
    // null. The plain fields stay behind as a copy.
    m_fileInfo.m_mapTracks.clear();
    *out = std::move(taken);
}

void CMp4Parser::GetIndexPoints(Mp4IndexData* out) {
    if (!out) return;
    out->m_mapIndexPoints.clear();
    for (const auto& [time, point] : m_mapIndexPoints) out->m_mapIndexPoints[time] = std::make_shared<IndexPoint>(*point);
    out->m_vecTracePoints.clear();
    for (const auto& point : m_vecTracePoints) out->m_vecTracePoints.push_back(std::make_shared<VttTracePoint>(*point));
    // The map is ordered by time, so its first entry is the earliest point; an empty index yields
    // false.
    out->m_bFirstPointIsAudio =
        !m_mapIndexPoints.empty() && m_mapIndexPoints.begin()->second->track == MP4_AUDIO_TRACK;
}

void CMp4Parser::GetFrames(std::vector<MP4_FRAME>* out) {
    if (!out) return;
    out->clear();
    out->reserve(m_vecFrames.size());
    for (const auto& frame : m_vecFrames) out->push_back(*frame);
}

void CMp4Parser::GetAnalysisResults(Mp4AnalysisResults* out) {
    if (!out) return;
    *out = m_results;
    // The assignment above copied only shared pointers; replacing each one keeps the caller's cues
    // apart from the parser's.
    for (auto& cue : out->vecDuplicateVttCues) cue = std::make_shared<VttTracePoint>(*cue);
}

bool CMp4Parser::MakeAdtsFrame(const std::uint8_t* payload, std::uint16_t payloadSize, std::uint8_t mpegVersion,
                               std::uint8_t aacProfile, std::uint32_t samplingRate, std::uint8_t channelConfig,
                               std::uint8_t** out, std::int32_t* outSize) {
    DWORD length = 0;
    bool built = BuildAdtsFrame(payload, payloadSize, mpegVersion, aacProfile, samplingRate, channelConfig, out, &length);
    // On failure `outSize` is left untouched, so the caller must look at the result first.
    if (built && outSize) *outSize = static_cast<std::int32_t>(length);
    return built;
}

void CMp4Parser::OnVttCue(double start, double end) {
    m_vecAllCues.emplace_back(start, end);
    // Only a cue of zero length marks a trace point (a NaN never equals).
    if (!(start == end)) return;
    // Accepted points lie a second or more apart, so only the nearest
    // accepted time on either side can be within a second of this one.
    const auto after = m_traceTimes.lower_bound(start);
    // The limit is strict: with 10.0 and 12.0 accepted, 11.0 passes, while 11.5 is a duplicate of
    // 12.0.
    const bool nearAfter = after != m_traceTimes.end() && std::fabs(*after - start) < 1.0;
    const bool nearBefore = after != m_traceTimes.begin() && std::fabs(*std::prev(after) - start) < 1.0;
    if (nearAfter || nearBefore) {
        ++m_results.nDuplicateVttCues;
        m_results.vecDuplicateVttCues.push_back(std::make_shared<VttTracePoint>(
            VttTracePoint{start, static_cast<std::int32_t>(m_results.vecDuplicateVttCues.size())}));
        return;
    }
    // Only accepted times enter the set, so a duplicate blocks nothing: after 10.0, a cue at 10.6
    // is rejected, yet 11.2 is accepted, being 1.2 from 10.0. The set and the list must grow
    // together.
    m_traceTimes.insert(start);
    m_vecTracePoints.push_back(
        std::make_shared<VttTracePoint>(VttTracePoint{start, static_cast<std::int32_t>(m_vecTracePoints.size())}));
}

std::string CMp4Parser::CompanionVttName(const std::string& fileName) {
    if (EndsWithNoCase(fileName, ".mp4")) return fileName.substr(0, fileName.size() - 4) + ".vtt";
    // The 5 is the suffix length with its dot: "rec.idx3" keeps "rec" and becomes "rec.vtt".
    if (EndsWithNoCase(fileName, ".idx3")) return fileName.substr(0, fileName.size() - 5) + ".vtt";
    // Any other name has no companion: the recording itself must never be
    // read as WebVTT.
    return {};
}
