// Findings of the MP4 validation report: yes/no checks, counters and
// measured values of one recording against the camera's recording profile.
// Partly filled by every parse, completed by the report. Times and durations
// are 100-ns units unless named otherwise.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mp4/VttTracePoint.h"

struct Mp4AnalysisResults {
    // Verdicts.
    bool bAllValid = false;
    bool bFileNameValid = false;
    bool bVideoCodecValid = false;
    bool bVideoValid = false;
    bool bAudioValid = false;
    bool bXmlValid = false;
    // 1 the ".vtt" checks passed, 2 neither a readable side file nor a ".vtt"
    // file, 3 a problem was found, 0 not decided.
    std::int32_t nTracePointCode = 0;

    // Checks.
    bool bNameLayout = false, bNamePrefixNumeric = false, bNameTimeValid = false, bDurationMatchesFrames = false;
    bool bAvcCHasSpsPps = false, bAvcCSpsUsable = false, bAvcCUsable = false;
    bool bAvcCPpsPresent = false, bAvcCPpsPresentCopy = false, bAvcCSpsSizeMatch = false, bAvcCSpsMatch = false;
    bool bCodecProfile = false, bCodecLevel = false, bCodecWidth = false, bCodecHeight = false;
    bool bCodecProgressive = false, bCodecFixedRate = false, bCodecFrameRate = false;
    bool bCodecCropping = false, bCodecCropLeft = false, bCodecCropRight = false;
    bool bCodecCropTop = false, bCodecCropBottom = false;
    bool bLengthPrefixedSamples = false;
    bool bAverageFrameSize = false, bLargestFrame = false, bVideoBytes = false, bBitRate = false;
    bool bGopLength = false, bLastGop = false, bVideoFrameCount = false, bKeyFramesPresent = false;
    bool bIdrSeiRule = false, bIdrSpsPpsRule = false, bNoIdrPpsWithoutSps = false, bNoIdrWithoutPps = false;
    bool bAccessUnitDelimiters = false;  // seen in some frame; not checked
    bool bNoIFrameSeiSpsPps = false, bNoIFrameSpsPps = false, bNoIFramePpsNoSps = false, bNoIFrameNoPps = false;
    bool bPFrameCount = false, bNoBFrames = false;
    bool bVideoDurations = false, bVideoMinDuration = false, bVideoAvgDuration = false, bVideoMaxDuration = false;
    bool bVideoSkewCount = false, bVideoMaxSkew = false, bVideoSpan = false;
    bool bVideoNotAllFirst = false, bVideoNotAllLast = false, bVideoTail = false;
    bool bStreamPps = false, bStreamPpsCopy = false, bStreamSpsSizeMatch = false, bStreamSpsMatch = false;
    bool bStreamProfile = false, bStreamLevel = false, bStreamWidth = false, bStreamHeight = false;
    bool bStreamProgressive = false, bStreamFixedRate = false, bStreamFrameRate = false;
    bool bStreamCropping = false, bStreamCropLeft = false, bStreamCropRight = false;
    bool bStreamCropTop = false, bStreamCropBottom = false;
    bool bHasAudio = false, bAudioAac = false, bAudioMp3 = false;
    bool bAudioSampleRate = false, bAudioStereo = false, bAudioFrameCount = false;
    bool bAudioDurations = false, bAudioMinDuration = false, bAudioAvgDuration = false, bAudioMaxDuration = false;
    bool bAudioSkewCount = false, bAudioMaxSkew = false, bAudioSpan = false;
    bool bAudioNotAllFirst = false, bAudioNotAllLast = false, bAudioTail = false;
    bool bAudioConfigRead = false;
    bool bAacSettingsCopy1 = false, bAacSettingsCopy2 = false, bAacSettings = false;
    bool bAacFrameDuration = false, bAacProfile = false, bAacSampleRate = false, bAacChannels = false;
    bool bAacProfileByte = false;
    bool bMp3FrameCount = false, bMp3Sync = false, bMp3Sizes = false, bMp3Padding = false, bMp3Headers = false;
    bool bXmlStart = false, bXmlStop = false, bXmlTraceCount = false, bXmlSequence = false, bXmlContinuation = false;
    std::string strDurationText;

    // Overview.
    std::int32_t nFirstFiveTrack = -1;  // track shared by the first five frames; 4 when mixed
    std::int32_t nLastFiveTrack = -1;
    std::string strFileName, strExpectedFileName, strNamePrefix, strNameTime;
    std::int64_t llFileSize = 0;
    std::int32_t nSampleNalFormat = 2;  // 1 length prefixes, 0 start codes, 2 not known
    std::int32_t nNalLengthSize = 0;
    std::int32_t nFirstFrameTrack = 0;
    std::int64_t llDuration = 0, llMeasuredDuration = 0;

    // Timing.
    std::int64_t llAudioSpan = 0, llAudioCountTime = 0, llAudioFrameDurationCopy = 0, llAudioTailGap = 0;
    std::int64_t llAudioFrameDuration = 0;
    std::int64_t llVideoSpan = 0, llVideoCountTime = 0, llVideoFrameDurationCopy = 0, llVideoTailGap = 0;
    std::int64_t llVideoFrameDuration = 0;
    std::int64_t llMinFrameDuration = 0, llMaxFrameDuration = 0;
    double dSpsFrameTime = 0.0;  // seconds per frame from the avcC SPS timing
    std::uint32_t nFirstFrameAudioCount = 0;

    // Audio.
    std::uint32_t nAudioFrames = 0, nExpectedAudioFrames = 0, nAudioDurationsOutOfRange = 0, nAudioSkewsOver = 0;
    std::int64_t llFirstAudioTime = 0, llLastAudioTime = 0, llAudioMaxSkew = 0;
    std::int64_t llAudioMinDuration = std::numeric_limits<std::int64_t>::max();
    std::int64_t llAudioAvgDuration = 0;
    std::int64_t llAudioMaxDuration = std::numeric_limits<std::int64_t>::min();
    std::uint32_t nAudioMinDurationSample = 0, nAudioMaxDurationSample = 0, nAudioMaxSkewSample = 0;
    std::uint32_t nAudioSyncErrors = 0;
    std::uint32_t nMp3SizeMismatches = 0, nMp3PaddingMismatches = 0, nMp3Frames = 0, nMp3BadHeaders = 0;
    bool bMp3PatternFound = false;
    std::vector<std::uint32_t> vecMp3BadHeaderFrames, vecMp3SizeMismatchFrames;

    // Video.
    std::uint32_t nMinGop = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t nMaxGop = 0, nLastGop = 0, nLargestVideoFrame = 0;
    std::uint64_t llAverageVideoFrame = 0;
    std::uint32_t nVideoFrames = 0, nExpectedVideoFrames = 0, nKeyFrames = 0;
    std::uint32_t nIdrSeiSpsPps = 0, nIdrSpsPps = 0, nIdrPpsNoSps = 0, nIdrNoPps = 0;
    std::uint32_t nIFrameSeiSpsPps = 0, nIFrameSpsPps = 0, nIFramePpsNoSps = 0, nIFrameNoPps = 0;
    std::uint32_t nNonKeyFrames = 0, nPFrames = 0, nBFrames = 0;
    std::uint32_t nVideoDurationsOutOfRange = 0, nVideoSkewsOver = 0, nVideoMaxSkewSample = 0;
    double dBitRate = 0.0;  // Mbit/s
    std::int64_t llFirstVideoTime = 0, llLastVideoTime = 0, llVideoMaxSkew = 0;
    std::int64_t llVideoMinDuration = std::numeric_limits<std::int64_t>::max();
    std::int64_t llVideoAvgDuration = 0;
    std::int64_t llVideoMaxDuration = std::numeric_limits<std::int64_t>::min();
    std::uint32_t nVideoMinDurationSample = 0, nVideoMaxDurationSample = 0;

    // Audio track.
    std::string strAudioCodecName;
    std::uint32_t nAudioSampleRate = 0, nAudioChannels = 0;
    std::vector<std::uint8_t> vecAacConfig;

    // Index and trace points.
    std::int32_t nIndexPoints = 0;
    bool bVttAgreesWithXml = false, bVttExists = false, bVttRead = false, bVttCueCountMatches = false;
    bool bVttCuesZeroLength = false;
    std::uint32_t nVttCues = 0, nVttNonZeroCues = 0;
    std::uint32_t nDuplicateVttCues = 0;

    // Samples the frame tables left out: data outside the file (a cut copy,
    // a damaged sample table), and samples too large for a frame or timed
    // out of step with their track or past the recording's end.
    std::uint32_t nMissingSamples = 0, nDamagedSamples = 0;
    std::vector<std::shared_ptr<VttTracePoint>> vecDuplicateVttCues;

    // Header-metadata side file.
    bool bXmlRead = false, bXmlHeaderRead = false;
    std::string strXmlStart, strXmlStop, strXmlTrace, strXmlStartDigits, strComputedStopDigits;
    std::string strXmlSequence, strXmlContinuation;
    std::int32_t nXmlTraceCount = 0;
};
