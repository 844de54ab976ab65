#include "matroska/CMkvParser.h"

std::unique_ptr<MkvParser> CreateMkvParser(PARSING_MODE mode) { return std::make_unique<CMkvParser>(mode); }

CMkvParser::CMkvParser(PARSING_MODE mode)
    : m_mode(mode),
      m_fifo(kBufferSize),
      m_outputFrame(kInitialFrameBuffer),
      m_rawFrame(kInitialFrameBuffer) {
    Reset(mode);
}

void CMkvParser::SetParsingMode(PARSING_MODE mode) {
    m_mode = mode;
    Reset(mode);
}

void CMkvParser::Reset(PARSING_MODE mode) {
    m_vecLaceSizes.clear();
    EmptyFifo();

    m_ullPosition = 0;
    m_ullElementStart = 0;
    m_ullMasterEnd = 0;
    m_ullSkipRemaining = 0;
    m_ullStepStart = 0;
    m_ullPushNeedEnd = 0;
    m_ullTotalLength = 0;
    m_uiClusterTimecode = 0;
    m_ullClusterPosition = 0;
    m_ullClusterEnd = 0;
    m_ullBlockPosition = 0;
    m_ullBlockEnd = 0;
    m_uiBlockTrack = 0;
    m_sBlockTimecode = 0;
    m_uiLaceIndex = 0;
    m_uiLaceBytesRead = 0;
    m_uiFramePrefix = 0;
    m_uiFrameRemaining = 0;
    m_uiFrameSize = 0;
    m_uiFrameLaceBytes = 0;
    m_bFrameSkipped = false;
    m_dLatestVideoTime = -1.0;
    m_dLatestAudioEnd = -1.0;
    m_bLostPicturesPending = false;
    m_uiOutputLength = 0;
    m_dFrameTime = 0.0;
    m_bClusterEntered = false;
    m_bSimpleBlock = false;
    m_bInCues = false;
    m_bDocTypeRead = false;
    m_bDocTypeReadVersionRead = false;
    m_bInTags = false;
    m_bTracePointName = false;
    m_pCurrentTrack.reset();
    m_uiCurrentTrackNumber = 0;

    m_uiAudioFrames = 0;
    m_uiVideoFrames = 0;
    m_iLastKeyFrameNumber = -1;
    m_iLastKeyDistance = 0;
    m_iMinKeyDistance = 999;
    m_iMaxKeyDistance = 0;
    m_frameType = UNDEF_FRAME;
    m_identMethod = UNDEF_IDENT_METHOD;
    m_iState = STATE_NONE;
    m_bParameterSetsPending = true;
    m_bParseAudio = true;
    m_bParseVideo = true;
    m_bStartCodes = false;
    m_bSpsOnKeyFrames = false;
    m_bPpsOnKeyFrames = false;
    m_bLengthPrefixes = false;
    m_bEof = false;

    if (mode == PARSING_FOR_STARTUP) {
        m_uiTimecodeScale = 1000000;
        m_ullSegmentDataPosition = 0;
        m_ullSeekFirstCluster = 0;
        m_bTagsAfterCues = false;
        m_fInfoDuration = 0.0f;
        m_bInfoDurationRead = false;
        m_bCodecPrivateSps = false;
        m_bCodecPrivatePps = false;
        m_bCodecPrivateParameterSets = false;
        m_bStreamSps = false;
        m_bStreamPps = false;
    }
}

void CMkvParser::Seek(std::uint64_t position) {
    m_abort = true;
    if (m_pFile) m_pFile->Seek(static_cast<LONGLONG>(position));
    EmptyFifo();
    m_ullPosition = position;
    m_ullElementStart = position;
    m_ullStepStart = position;
    m_ullPushNeedEnd = 0;

    m_uiClusterTimecode = 0;
    m_ullClusterEnd = 0;
    m_ullBlockPosition = 0;
    m_ullBlockEnd = 0;
    m_uiBlockTrack = 0;
    m_vecLaceSizes.clear();
    m_uiLaceIndex = 0;
    m_uiLaceBytesRead = 0;
    m_uiAudioFrames = 0;
    m_uiVideoFrames = 0;
    // The pictures before the new place are not the ones before any damage met next.
    m_dLatestVideoTime = -1.0;
    m_dLatestAudioEnd = -1.0;
    m_bLostPicturesPending = false;
    m_uiFrameSize = 0;
    m_uiFrameRemaining = 0;
    m_uiOutputLength = 0;
    m_dFrameTime = 0.0;
    m_sBlockTimecode = 0;
    m_ullSkipRemaining = 0;
    m_ullMasterEnd = 0;
    m_bParameterSetsPending = true;
    m_iLastKeyFrameNumber = -1;
    m_frameType = UNDEF_FRAME;
    m_identMethod = UNDEF_IDENT_METHOD;
    m_iState = STATE_CLUSTER_LOOP;
}

void CMkvParser::SetFileInfo(const MkvFileInfo& info) {
    m_fileInfo = info;
    if (info.m_uiTimecodeScale != 0) m_uiTimecodeScale = info.m_uiTimecodeScale;
    // The record's tracks are new copies now: point at those.
    m_pVideoTrack.reset();
    m_pAudioTrack.reset();
    FindTracksOfType();
}

void CMkvParser::GetIndexData(MkvIndexData& data) {
    data.m_mapCuePoints.clear();
    data.m_vecTracePoints.clear();
    data.m_vecAllCuePoints.clear();
    data.m_vecAllTracePoints.clear();
    for (const auto& [time, cue] : m_mapCues) data.m_mapCuePoints[time] = std::make_shared<CuePoint>(*cue);
    for (const auto& trace : m_vecTracePoints) data.m_vecTracePoints.push_back(std::make_shared<TracePoint>(*trace));
    for (const auto& cue : m_vecCues) data.m_vecAllCuePoints.push_back(std::make_shared<CuePoint>(*cue));
    for (const auto& trace : m_vecAllTracePoints)
        data.m_vecAllTracePoints.push_back(std::make_shared<TracePoint>(*trace));

    data.m_bHasAudioCues = false;
    for (const auto& [number, track] : m_fileInfo.m_mapTracks) {
        if (track->m_ullTrackType != MKV_TRACK_AUDIO) continue;
        for (const auto& [time, cue] : m_mapCues) {
            if (cue->track == static_cast<std::int32_t>(track->m_uiTrackNumber)) data.m_bHasAudioCues = true;
        }
        break;
    }
}

MkvAnalysisResults CMkvParser::GetAnalysisResults() {
    MkvAnalysisResults copy = m_analysis;
    for (auto& cue : copy.vecDuplicateCues) cue = std::make_shared<CuePoint>(*cue);
    for (auto& trace : copy.vecDuplicateTracePoints) trace = std::make_shared<TracePoint>(*trace);
    return copy;
}
