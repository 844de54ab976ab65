// Parse states 3 and 4: the Cues (the seek index) and the Tags, whose
// SimpleTags named "TRACEPOINT" carry the instants the camera marked.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"
#include "util/StringHelpers.h"

using namespace mkvid;

namespace {
constexpr double kTracePointSpacing = 1.0;  // seconds
}  // namespace

bool CMkvParser::AddCuePoint(std::int32_t track, std::int64_t clusterPosition, double time) {
    CuePoint cue;
    cue.time = time;
    cue.index = static_cast<std::int32_t>(m_vecCues.size() + 1);
    cue.track = track;
    cue.clusterPosition = clusterPosition;
    m_vecCues.push_back(std::make_shared<CuePoint>(cue));
    if (!m_mapCues.count(time)) {
        m_mapCues[time] = std::make_shared<CuePoint>(cue);
        return true;
    }
    ++m_analysis.nDuplicateCues;
    m_analysis.vecDuplicateCues.push_back(std::make_shared<CuePoint>(cue));
    return false;
}

bool CMkvParser::UpdateCuePoint(double time, CueField field, std::uint64_t value) {
    auto it = m_mapCues.find(time);
    if (it == m_mapCues.end()) return false;
    if (field == CUE_RELATIVE_POSITION) it->second->relativePosition = value;
    else it->second->blockNumber = static_cast<std::int32_t>(value);
    return true;
}

bool CMkvParser::AddTracePoint(double time) {
    TracePoint point;
    point.time = time;
    point.index = static_cast<std::int32_t>(m_vecAllTracePoints.size() + 1);
    m_vecAllTracePoints.push_back(std::make_shared<TracePoint>(point));
    // Accepted points lie a second or more apart, so only the nearest
    // accepted time on either side can be within a second of this one. A
    // NaN is near none and is kept out of the ordered times, which it
    // cannot be ordered among.
    if (!std::isnan(time)) {
        const auto after = m_traceTimes.lower_bound(time);
        const bool nearAfter = after != m_traceTimes.end() && std::fabs(*after - time) < kTracePointSpacing;
        const bool nearBefore = after != m_traceTimes.begin() && std::fabs(*std::prev(after) - time) < kTracePointSpacing;
        if (nearAfter || nearBefore) {
            ++m_analysis.nDuplicateTracePoints;
            point.index = static_cast<std::int32_t>(m_analysis.vecDuplicateTracePoints.size());
            m_analysis.vecDuplicateTracePoints.push_back(std::make_shared<TracePoint>(point));
            return false;
        }
        m_traceTimes.insert(time);
    }
    point.index = static_cast<std::int32_t>(m_vecTracePoints.size());
    m_vecTracePoints.push_back(std::make_shared<TracePoint>(point));
    return true;
}

bool CMkvParser::EndCues() {
    m_ullMasterEnd = 0;
    m_bInCues = false;
    if (m_bTagsAfterCues) {
        m_iState = STATE_TAGS;
        return false;
    }
    return true;
}

bool CMkvParser::StepCues() {
    EBMLId id;
    EBMLDataSize size;
    if (!m_bInCues) {
        m_ullCuesStart = m_ullPosition;
        if (!ReadElementHeader(id, size) || !id.Equals(ID_CUES) || size.Value() == 0) return EndCues();
        m_ullMasterEnd = m_ullPosition + size.Value();
        m_bInCues = true;
        m_uiCueTrack = 0;
        return false;
    }
    if (AtMasterEnd()) return EndCues();
    if (!ReadElementHeader(id, size)) return m_bEof || AtMasterEnd() ? EndCues() : false;

    std::uint64_t value = 0;
    switch (id.Value()) {
        case ID_CUEPOINT:
        case ID_CUETRACKPOSITIONS:
            break;  // entered
        case ID_CUETIME:
            if (ReadUInt(size.Value(), value)) m_dCueTime = m_uiTimecodeScale / 1e9 * static_cast<double>(value);
            break;
        case ID_CUETRACK:
            if (ReadUInt(size.Value(), value)) m_uiCueTrack = static_cast<std::uint32_t>(value);
            break;
        case ID_CUECLUSTERPOSITION:
            if (ReadUInt(size.Value(), value)) {
                std::uint64_t base =
                    m_ullSegmentDataPosition ? m_ullSegmentDataPosition : m_fileInfo.m_ullSeekHeadPosition;
                AddCuePoint(static_cast<std::int32_t>(m_uiCueTrack), static_cast<std::int64_t>(base + value),
                            m_dCueTime);
            }
            break;
        case ID_CUERELATIVEPOSITION:
            m_fileInfo.m_bHasCueRelativePosition = true;
            if (ReadUInt(size.Value(), value)) UpdateCuePoint(m_dCueTime, CUE_RELATIVE_POSITION, value);
            break;
        case ID_CUEBLOCKNUMBER:
            if (ReadUInt(size.Value(), value) && value != 0) UpdateCuePoint(m_dCueTime, CUE_BLOCK_NUMBER, value);
            break;
        case ID_CUEDURATION:
            m_fileInfo.m_bHasCueDuration = true;
            if (!SkipElement(size.Value())) return EndCues();
            break;
        default:
            if (!SkipElement(size.Value())) return EndCues();
            break;
    }
    return false;
}

bool CMkvParser::EndTags() {
    m_ullMasterEnd = 0;
    m_bInTags = false;
    m_bTracePointName = false;
    return true;
}

bool CMkvParser::StepTags() {
    EBMLId id;
    EBMLDataSize size;
    if (!m_bInTags) {
        // Something may lie between the Cues and the Tags: go to where the
        // SeekHead says the Tags are. Its positions are the recording's; the
        // file read may be a side file or a downloaded tail holding the Cues
        // elsewhere, so the Tags are found at the same distance from the Cues,
        // before them as well as after. Tags read on their own (ReadTags)
        // start where the file stands.
        if (m_bPull && m_bTagsAfterCues) {
            std::uint64_t tags = m_fileInfo.m_ullTagsPosition;
            if (m_fileInfo.m_ullCuesPosition != 0) tags = tags + m_ullCuesStart - m_fileInfo.m_ullCuesPosition;
            if (tags > m_ullPosition) MoveFileTo(tags);
            if (tags < m_ullCuesStart) {
                MoveFileTo(tags);
                m_bEof = false;  // the Cues may have ended the file
            }
        }
        if (!ReadElementHeader(id, size) || !id.Equals(ID_TAGS)) return true;
        m_bTagsRead = true;
        m_ullMasterEnd = m_ullPosition + size.Value();
        // A size past every position cannot be read to its end.
        m_ullTagsEnd = m_ullMasterEnd < m_ullPosition ? UINT64_MAX : m_ullMasterEnd;
        if (m_ullMasterEnd <= m_ullPosition) return EndTags();
        m_bInTags = true;
        m_bTracePointName = false;
        return false;
    }
    if (AtMasterEnd()) return EndTags();
    if (!ReadElementHeader(id, size)) return m_bEof || AtMasterEnd() ? EndTags() : false;

    std::uint64_t value = 0;
    std::string text;
    switch (id.Value()) {
        case ID_TAG:
        case ID_TARGETS:
        case ID_SIMPLETAG:
            break;  // entered
        case ID_TAGNAME:
            m_bTracePointName = ReadString(size.Value(), text) && text == "TRACEPOINT";
            break;
        case ID_TAGSTRING:
            if (ReadString(size.Value(), text) && m_bTracePointName && IsNumeric(text))
                AddTracePoint(std::atof(text.c_str()));
            break;
        case ID_TAGDEFAULT:
        case ID_TARGETTYPEVALUE:
            ReadUInt(size.Value(), value);
            break;
        case ID_TAGLANGUAGE:
        default:
            if (!SkipElement(size.Value())) return EndTags();
            break;
    }
    return false;
}

bool CMkvParser::ReadTags(CMkvFile* file, std::uint64_t position) {
    if (!file || position >= file->Size()) return false;
    const bool readBefore = m_bTagsRead;
    m_bTagsRead = false;
    m_ullTagsEnd = 0;
    m_pFile = file;
    m_bPull = true;
    m_ullTotalLength = file->Size();
    m_ullSkipRemaining = 0;
    m_ullMasterEnd = 0;
    m_bInTags = false;
    m_bTagsAfterCues = false;  // not reached from the Cues: no move to the SeekHead's place
    MoveFileTo(position);
    m_bEof = false;
    m_iState = STATE_TAGS;
    RunPullLoop();
    // Points read before the file ended or its data went wrong are kept;
    // the Tags count as read only when read to their end.
    const bool whole = m_bTagsRead && m_ullPosition >= m_ullTagsEnd;
    m_bTagsRead = m_bTagsRead || readBefore;
    m_iState = STATE_NONE;
    return whole;
}
