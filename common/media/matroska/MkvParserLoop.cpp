// The element loop: one step of the current parse state at a time, driven by
// ProcessFile (pull) or ParseData (push).
#include <algorithm>
#include <cstring>
#include <new>

#include "matroska/MkvElementIds.h"
#include "matroska/CMkvParser.h"
#include "util/FormatString.h"

namespace {

std::int64_t FindBytes(const std::uint8_t* data, std::uint32_t length, const std::uint8_t (&pattern)[4]) {
    const std::uint8_t* end = data + length;
    const std::uint8_t* at = std::search(data, end, pattern, pattern + 4);
    return at == end ? -1 : at - data;
}

// The Cluster ID may also occur by chance inside frame data. A real Cluster
// has a valid size and starts with its Timecode element (E7); prefer such a
// match and fall back to the first occurrence.
std::int64_t FindCluster(const std::uint8_t* data, std::uint32_t length) {
    std::int64_t first = FindBytes(data, length, mkvid::kClusterIdBytes);
    for (std::int64_t at = first; at >= 0;) {
        std::uint32_t sizeAt = static_cast<std::uint32_t>(at) + 4;
        if (sizeAt < length) {
            int sizeLength = EBMLNumber::LengthFromFirstByte(data[sizeAt]);
            if (sizeLength > 0 && sizeAt + sizeLength < length && data[sizeAt + sizeLength] == mkvid::kTimecodeIdByte) return at;
        }
        std::int64_t next = FindBytes(data + at + 1, length - static_cast<std::uint32_t>(at) - 1, mkvid::kClusterIdBytes);
        at = next < 0 ? -1 : at + 1 + next;
    }
    return first;
}
}  // namespace

bool CMkvParser::SetOptions(bool bParseAudio, bool bParseVideo, bool bStartCodes, bool bLengthPrefixes,
                            bool bSpsOnKeyFrames, bool bPpsOnKeyFrames, bool bAnalyze) {
    m_bParseAudio = bParseAudio;
    m_bParseVideo = bParseVideo;
    m_bStartCodes = bStartCodes;
    m_bLengthPrefixes = bLengthPrefixes;
    m_bSpsOnKeyFrames = bSpsOnKeyFrames;
    m_bPpsOnKeyFrames = bPpsOnKeyFrames;
    m_bAnalyze = bAnalyze;
    return true;
}

bool CMkvParser::RefusedPlaybackOptions() const {
    if (m_mode != PARSING_FOR_PLAYBACK) return false;
    return (m_bLengthPrefixes && m_bStartCodes) || (!m_bParseAudio && !m_bParseVideo) ||
           (m_bSpsOnKeyFrames && !m_bPpsOnKeyFrames);
}

void CMkvParser::FindTracksOfType() {
    m_pVideoTrack = PlayedMkvTrack(m_fileInfo, MKV_TRACK_VIDEO);
    m_pAudioTrack = PlayedMkvTrack(m_fileInfo, MKV_TRACK_AUDIO);
}

bool CMkvParser::ProcessFile(CMkvFile* file, const MkvParseOptions& options) {
    if (!file) return false;
    m_pFile = file;
    m_bPull = true;
    bool indexing = m_mode == PARSING_FOR_INDEXING;
    SetOptions(indexing ? options.reportAudioFrames : true, indexing ? options.reportVideoFrames : true,
               options.startCodes, options.lengthPrefixes, options.spsOnKeyFrames, options.ppsOnKeyFrames,
               options.analyze);
    m_bCheckMp3Frames = options.checkMp3Frames;
    m_bReportAudioFrames = options.reportAudioFrames;
    m_bReportVideoFrames = options.reportVideoFrames;
    if (m_mode == PARSING_FOR_PLAYBACK &&
        ((options.lengthPrefixes && options.startCodes) || (!options.parseAudio && !options.parseVideo) ||
         (options.spsOnKeyFrames && !options.ppsOnKeyFrames)))
        return false;
    if (!m_pVideoTrack && !m_pAudioTrack) FindTracksOfType();

    m_ullTotalLength = file->Size();
    std::uint64_t base = file->Position();
    if (m_bAnalyze && m_analysis.strFileName.empty()) FillNameFields();

    std::uint64_t left = file->Size() > base ? file->Size() - base : 0;
    // Indexing and the duration look for their first element inside the
    // first read: it takes all the FIFO holds.
    m_uiPullRead = kFirstPullRead;
    const bool searchesFirstRead = m_mode == PARSING_FOR_INDEXING || m_mode == PARSING_FOR_DURATION;
    std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({m_fifo.Free(), left, searchesFirstRead ? std::uint64_t(m_fifo.Free()) : NextPullRead()}));
    if (m_readBuffer.size() < n) m_readBuffer.Grow(std::max(n, kBufferSize));  // pages are touched only as reads fill them
    if (file->Read(m_readBuffer.data(), n) != S_OK) {
        m_bEof = true;
        return false;
    }
    if (m_fifo.Write(m_readBuffer.data(), n) != n) return false;
    if (!PrepareProcessFile(base, n)) return false;

    const bool completed = RunPullLoop();
    if (m_mode == PARSING_FOR_PLAYBACK) {
        // A parse that failed part-way still delivered these frames.
        m_analysis.nAudioFrames = m_uiAudioFrames;
        m_analysis.nVideoFrames = m_uiVideoFrames;
        m_analysis.llFileSize = m_ullTotalLength;
    }
    if (!completed) return false;

    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            return !m_fileInfo.m_mapTracks.empty();
        case PARSING_FOR_INDEXING:
        case PARSING_FOR_INDEX_GENERATION:
            return !m_mapCues.empty();
        case PARSING_FOR_FRAME_TIMES:
            return !m_vecFrameTimes.empty();
        case PARSING_FOR_PLAYBACK:
            if (m_bAnalyze) {
                m_mp3Cutter.Flush();
                ValidateResults();
            }
            return true;
        case PARSING_FOR_DURATION:
            FindFirstFrameTimes();
            FinishDuration();
            return true;
    }
    return true;
}

bool CMkvParser::PrepareProcessFile(std::uint64_t base, std::uint32_t chunkLength) {
    bool hasTracks = !m_fileInfo.m_mapTracks.empty();
    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            m_iState = STATE_EBML_HEADER;
            return true;
        case PARSING_FOR_INDEXING: {
            if (!hasTracks) return false;
            std::int64_t offset = FindBytes(m_readBuffer.data(), chunkLength, mkvid::kCuesIdBytes);
            if (offset < 0) return false;
            EmptyFifo();
            m_fifo.Write(m_readBuffer.data(), chunkLength);
            m_fifo.Discard(static_cast<std::uint32_t>(offset));
            m_ullPosition = base + static_cast<std::uint64_t>(offset);
            // Tags written with the header, ahead of the Cues (as some muxers
            // do), are read after them too when this file holds them: the
            // recording itself does, a side file or a downloaded tail that
            // begins with the Cues does not.
            m_bTagsAfterCues = m_fileInfo.m_ullTagsPosition > m_fileInfo.m_ullCuesPosition ||
                               (m_fileInfo.m_ullTagsPosition != 0 &&
                                m_fileInfo.m_ullTagsPosition + m_ullPosition >= m_fileInfo.m_ullCuesPosition);
            m_iState = STATE_CUES;
            return true;
        }
        case PARSING_FOR_PLAYBACK:
            if (!hasTracks) return false;
            m_frameType = UNDEF_FRAME;
            m_analysis.nKeyFrames = 0;
            m_analysis.nKeyFramesSpsPpsIdr = 0;
            m_analysis.nKeyFramesPpsIdr = 0;
            m_analysis.nKeyFramesIdrNoPps = 0;
            m_analysis.nKeyFramesSpsPpsNonIdr = 0;
            m_analysis.nNonIdrIFrames = 0;
            m_analysis.nNonKeyFrames = 0;
            // The start-up parse on the same parser read the first pictures
            // (and any damage among them) already: counted again here, the
            // report would misstate the slice types, the bit rate and the
            // damaged stretches of the recording.
            m_analysis.nPFrames = 0;
            m_analysis.nBFrames = 0;
            m_analysis.llVideoBytes = 0;
            m_analysis.nLargestVideoFrame = 0;
            m_analysis.nDamagedRegions = 0;
            m_analysis.llDamagedBytes = 0;
            m_analysis.vecDamagedRegions.clear();
            m_bClusterEntered = false;
            m_iState = STATE_TO_FIRST_CLUSTER;
            return true;
        case PARSING_FOR_DURATION: {
            if (!hasTracks) return false;
            std::int64_t offset = FindCluster(m_readBuffer.data(), chunkLength);
            if (offset < 0) return false;
            EmptyFifo();
            m_fifo.Write(m_readBuffer.data(), chunkLength);
            m_fifo.Discard(static_cast<std::uint32_t>(offset));
            m_iState = STATE_TO_FIRST_CLUSTER;
            m_bClusterEntered = false;
            m_ullPosition = base + static_cast<std::uint64_t>(offset);
            m_ullDurationScanStart = m_ullPosition;
            m_mapLatestFrameTime.clear();
            m_mapEarliestFrameTime.clear();
            return true;
        }
        case PARSING_FOR_INDEX_GENERATION:
            if (!hasTracks) return false;
            m_bParameterSetsPending = false;  // here: "no cue point made yet"
            m_ullPosition = base;
            m_iState = STATE_TO_FIRST_CLUSTER;
            return true;
        case PARSING_FOR_FRAME_TIMES:
            if (!hasTracks || m_fileInfo.m_llTargetTime <= 0) return false;
            m_vecFrameTimes.clear();
            m_uiFramesPastTarget = 0;
            m_bFrameTimesReordered = false;
            for (const auto& [number, track] : m_fileInfo.m_mapTracks) {
                if (!track || track->m_ullTrackType != MKV_TRACK_VIDEO) continue;
                // A time that goes back yet stays after the first one: a
                // B-frame (a record filled twice only starts over).
                const auto& times = track->m_vecStartupFrameTimes;
                for (std::size_t i = 1; i < times.size(); ++i)
                    m_bFrameTimesReordered |= times[i] < times[i - 1] && times[i] > times.front();
            }
            m_ullPosition = base;
            m_iState = STATE_TO_FIRST_CLUSTER;
            return true;
    }
    return true;
}

// The duration counts the played track of each kind: the only ones whose
// blocks the parse reads.
bool CMkvParser::FirstFramesFound() const {
    for (const std::uint64_t kind : {MKV_TRACK_VIDEO, MKV_TRACK_AUDIO}) {
        const std::shared_ptr<MatroskaTrack> track = PlayedMkvTrack(m_fileInfo, kind);
        if (track && track->m_dFirstFrameTime == -1.0 && !m_mapEarliestFrameTime.count(track->m_uiTrackNumber))
            return false;
    }
    return true;
}

// A track whose first frame the start-up parse never met (its Tracks entry
// comes after the Clusters) has no first frame time. The scan has seen the
// first frames when it began at the first Cluster; otherwise the start of the
// first Cluster is read for them.
void CMkvParser::FindFirstFrameTimes() {
    const std::uint64_t first = m_fileInfo.m_ullFirstClusterPosition;
    if (FirstFramesFound() || !m_pFile || first == 0 || first >= m_ullDurationScanStart) return;
    m_mapEarliestFrameTime.clear();
    m_bFirstFramesPass = true;
    m_ullFirstFramesLimit = first + kBufferSize;
    MoveFileTo(first);
    m_bEof = false;
    m_ullClusterEnd = 0;
    m_bClusterEntered = false;
    m_iState = STATE_CLUSTER_LOOP;
    RunPullLoop();
    m_bFirstFramesPass = false;
}

void CMkvParser::FinishDuration() {
    const std::shared_ptr<MatroskaTrack> video = PlayedMkvTrack(m_fileInfo, MKV_TRACK_VIDEO);
    const std::shared_ptr<MatroskaTrack> audio = PlayedMkvTrack(m_fileInfo, MKV_TRACK_AUDIO);
    auto earliest = [this](const MatroskaTrack& track) {
        if (track.m_dFirstFrameTime != -1.0) return track.m_dFirstFrameTime;
        auto it = m_mapEarliestFrameTime.find(track.m_uiTrackNumber);
        return it == m_mapEarliestFrameTime.end() ? 0.0 : it->second;
    };
    auto latest = [this](const MatroskaTrack& track) {
        auto it = m_mapLatestFrameTime.find(track.m_uiTrackNumber);
        return it == m_mapLatestFrameTime.end() ? track.m_dLastFrameTime : std::max(it->second, track.m_dLastFrameTime);
    };
    double videoStart = 0.0, videoEnd = 0.0, audioStart = 0.0, audioEnd = 0.0;
    // A track whose frames the scan never met has no end (its last time is
    // the "unknown" -1): it must not pull the end before the start.
    bool endKnown = false;
    if (video) {
        videoStart = earliest(*video);
        if (latest(*video) >= 0.0) {
            videoEnd = latest(*video) + video->m_uiDefaultDuration / 1e9;
            endKnown = true;
        }
    }
    if (audio) {
        audioStart = earliest(*audio);
        for (double t : audio->m_vecStartupFrameTimes) {
            if (t >= videoStart) {
                audioStart = t;
                break;
            }
        }
        if (latest(*audio) >= 0.0) {
            audioEnd = latest(*audio) + audio->m_uiDefaultDuration / 1e9;
            endKnown = true;
        }
    }
    // A duration is never negative: from the frames, else the Info
    // element's (which the start-up parse left here), else unknown (0).
    const double span = std::max(videoEnd, audioEnd) - std::min(videoStart, audioStart);
    if (endKnown && span > 0.0) {
        m_fileInfo.m_dDuration = span;
    } else if (!(m_fileInfo.m_dDuration > 0.0)) {
        m_fileInfo.m_dDuration = 0.0;
    }
}

bool CMkvParser::RunStep() {
    switch (m_iState) {
        case STATE_EBML_HEADER:
            return StepEbmlHeader();
        case STATE_SEGMENT:
            return StepSegment();
        case STATE_TRACKS:
            if (m_mode != PARSING_FOR_STARTUP) return true;
            return StepTracks();
        case STATE_CUES:
            return StepCues();
        case STATE_TAGS:
            return StepTags();
        case STATE_TO_FIRST_CLUSTER: {
            bool moves = !m_bPull || m_mode == PARSING_FOR_STARTUP || m_mode == PARSING_FOR_INDEXING ||
                         m_mode == PARSING_FOR_PLAYBACK;
            if (m_ullSeekFirstCluster != 0 && moves && m_pFile) {
                MoveFileTo(m_ullSeekFirstCluster);
                m_bEof = false;  // the Tracks may have ended the file
            }
            m_ullMasterEnd = 0;
            m_iState = STATE_CLUSTER_LOOP;
            return false;
        }
        case STATE_CLUSTER_LOOP:
            return StepClusterLoop();
        case STATE_BLOCK_HEADER:
            return StepBlockHeader();
        case STATE_FRAME_SETUP:
            return StepFrameSetup();
        case STATE_FRAME_EXTRACTION:
            return StepFrameExtraction();
        case STATE_RESYNC:
            return StepResync();
        default:
            // No state: nothing to parse.
            return true;
    }
}

bool CMkvParser::RunPullLoop() {
    try {
        for (;;) {
            if (!SkipPending()) return false;
            bool complete = RunStep();
            if (m_bAnalyze && m_mode == PARSING_FOR_PLAYBACK && m_ullTotalLength > 0)
                m_statusCallback(FormatString("Analyzing MKV File %.2f%%...",
                                              static_cast<double>(m_ullPosition) / m_ullTotalLength * 100.0),
                                 m_ullPosition, static_cast<std::int64_t>(m_ullTotalLength));
            if (complete) return true;
        }
    } catch (const std::bad_alloc&) {
        // A hostile size ran memory out: a start-up parse keeps what it had
        // found, any other parse fails.
        return m_mode == PARSING_FOR_STARTUP;
    }
}

bool CMkvParser::ParseData(const std::uint8_t* data, std::uint32_t length, std::uint32_t& consumed,
                           std::uint64_t totalLength, const MkvParseOptions& options) {
    m_abort = false;
    consumed = 0;
    if (!m_pVideoTrack) FindTracksOfType();
    SetOptions(options.parseAudio, options.parseVideo, options.startCodes, options.lengthPrefixes,
               options.spsOnKeyFrames, options.ppsOnKeyFrames, options.analyze);
    m_bPull = false;
    m_bPushedEnd = options.endOfStream;

    // A step that stopped for want of bytes goes on once the buffer holds
    // them all (the buffer starts where that step began). Taken in and begun
    // again with every buffer before that, a piece many buffers long (a large
    // picture) cost the parse as many copies of itself. At the stream's end
    // no more come: the step is taken with what there is.
    const bool waiting = !options.endOfStream && options.continuation && m_ullPushNeedEnd > m_ullPosition &&
                         std::uint64_t(length) < m_ullPushNeedEnd - m_ullPosition;
    EmptyFifo();
    consumed = data && !waiting ? m_fifo.Write(data, length) : 0;
    m_ullBytesTakenIn += consumed;

    if (!options.continuation) {
        if (RefusedPlaybackOptions()) {
            consumed = 0;
            return false;
        }
        m_ullTotalLength = totalLength;
    }
    bool hasTracks = !m_fileInfo.m_mapTracks.empty();
    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            // Only the first buffer starts at the EBML header; later ones
            // continue where the previous stopped.
            if (!options.continuation) m_iState = STATE_EBML_HEADER;
            break;
        case PARSING_FOR_INDEXING:
            if (!hasTracks) return false;
            if (!options.continuation) m_iState = STATE_CUES;
            m_bTagsAfterCues = m_fileInfo.m_ullTagsPosition > m_fileInfo.m_ullCuesPosition;
            break;
        case PARSING_FOR_PLAYBACK:
            if (!hasTracks) return false;
            if (!options.continuation) m_iState = STATE_TO_FIRST_CLUSTER;
            break;
        default:
            break;
    }

    const bool result = !waiting && RunPushLoop(consumed);

    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            return result && !m_fileInfo.m_mapTracks.empty();
        case PARSING_FOR_INDEXING:
            return result && !m_mapCues.empty();
        case PARSING_FOR_PLAYBACK:
            m_analysis.nAudioFrames = m_uiAudioFrames;
            m_analysis.nVideoFrames = m_uiVideoFrames;
            m_analysis.llFileSize = m_ullTotalLength;
            if (m_bAnalyze) ValidateResults();
            return result;
        default:
            return result;
    }
}

bool CMkvParser::RunPushLoop(std::uint32_t& consumed) {
    const std::uint64_t entry = m_ullPosition;
    m_ullPushNeedEnd = 0;
    m_ullStepStart = m_ullPosition;
    try {
        for (;;) {
            m_ullStepStart = m_ullPosition;
            SkipPending();
            m_ullStepStart = m_ullPosition;
            bool complete = RunStep();
            if (m_abort) return true;
            if (complete) return true;
        }
    } catch (ParserError) {
        // The buffer ended inside the step: it is repeated, from its first
        // byte, with the next buffer.
        consumed = static_cast<std::uint32_t>(m_ullStepStart - entry);
        m_ullPosition = m_ullStepStart;
        return false;
    } catch (const std::bad_alloc&) {
        // A hostile size that ran memory out would do so again on the same
        // bytes: take the bytes the step read as consumed and go on with the
        // next block.
        consumed = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_ullPosition - entry, consumed));
        if (m_iState >= STATE_BLOCK_HEADER) {
            m_vecLaceSizes.clear();
            m_iState = STATE_CLUSTER_LOOP;
            if (m_ullBlockEnd > m_ullPosition) m_ullSkipRemaining = m_ullBlockEnd - m_ullPosition;
        }
        return false;
    }
}
