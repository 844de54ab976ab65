// Findings of the Matroska validation report: yes/no checks, counters and
// measured values of one recording against the camera's recording profile.
// Filled in part by every playback parse, completed by the report.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "matroska/CuePoint.h"
#include "matroska/TracePoint.h"

// Each field has a starting value, so a fresh object is defined before anything is measured.
// Counters, maps and vectors keep what they hold, so a second recording needs a new object or an
// assignment from MkvAnalysisResults{}. Nothing here locks: reading the results while another
// thread fills them needs outside synchronisation.
struct MkvAnalysisResults {
    // Result codes.
    std::int32_t nStreamSpsLengthCode = 0;
    std::int32_t nStreamSpsContentCode = 0;
    std::int32_t nStreamFrameRateCode = 0;
    std::int32_t nStreamFixedRateCode = 0;
    std::int32_t nCodecFrameRateCode = 0;
    std::int32_t nCodecFixedRateCode = 0;

    // Verdicts.
    bool bAllValid = false;
    // False is also the starting value, so before the report is complete it can mean not judged
    // yet as well as failed.
    bool bFileNameValid = false;
    bool bEbmlHeaderValid = false;
    bool bSegmentValid = false;
    bool bVideoCodecValid = false;
    // This and bAudioValid start true, unlike the verdicts around them: code that finds a failure
    // has to clear them, and a true left untouched does not prove that a check ran.
    bool bVideoValid = true;
    bool bAudioValid = true;
    bool bCuesValid = false;
    bool bTracePointsValid = false;
    bool bXmlValid = false;

    // Checks.
    bool bNameLayout = false, bNamePrefixNumeric = false, bNameTimeValid = false, bNameTimeMatchesDate = false;
    bool bDocTypeMatroska = false, bDocTypeVersionValid = false, bDocTypeReadVersionValid = false;
    bool bDurationMatchesFrames = false;
    bool bSeekInfoValid = false, bSeekTracksValid = false, bSeekCuesValid = false, bSeekTagsValid = false;
    bool bCodecPrivatePresent = false, bCodecPrivateBytesMatch = false, bCodecPrivateMatch = false;
    bool bCodecPrivatePpsLength = false, bCodecPrivatePpsMatch = false;
    bool bCodecPrivateSpsLength = false, bCodecPrivateSpsMatch = false;
    bool bCodecProfile = false, bCodecLevel = false, bCodecWidth = false, bCodecHeight = false;
    bool bCodecProgressive = false, bCodecFixedRate = false, bCodec30Fps = false;
    bool bAverageFrameSize = false, bLargestFrame = false, bVideoBytes = false, bBitRate = false;
    bool bGopLength = false, bLastGop = false, bVideoFrameCount = false;
    bool bKeyFramesPresent = false, bKeyFrameSps = false, bKeyFramePps = false, bKeyFrameIdrOnly = false;
    bool bKeyFrameNonIdrSlice = false, bNoNonIdrIFrames = false, bPFrameCount = false, bNoBFrames = false;
    bool bNoDuplicateVideoTimes = false, bVideoDurations = false;
    bool bVideoMinDuration = false, bVideoAvgDuration = false, bVideoMaxDuration = false;
    bool bVideoSkewCount = false, bVideoMaxSkew = false, bVideoSpan = false;
    bool bVideoNotAllFirst = false, bVideoNotAllLast = false, bVideoTail = false;
    bool bStreamPps = false, bStreamPpsCopy = false, bStreamSpsLength = false, bStreamSpsContent = false;
    bool bStreamProfile = false, bStreamLevel = false, bStreamWidth = false, bStreamHeight = false;
    bool bStreamProgressive = false, bStreamFixedRate = false, bStream30Fps = false;
    bool bHasAudio = false, bAudioMp3 = false, bAudio44100 = false, bAudioStereo = false;
    bool bAudioFrameCount = false, bNoDuplicateAudioTimes = false, bAudioDurations = false;
    bool bAudioMinDuration = false, bAudioAvgDuration = false, bAudioMaxDuration = false;
    bool bAudioSkewCount = false, bAudioMaxSkew = false, bAudioSpan = false;
    bool bAudioNotAllFirst = false, bAudioNotAllLast = false, bAudioTail = false;
    bool bMp3FrameCount = false, bMp3Sync = false, bMp3Sizes = false, bMp3Padding = false, bMp3Headers = false;
    bool bCueCount = false, bCuesOnKeyFrames = false, bNoStrayCues = false, bAudioCueRule = false;
    bool bNoDuplicateCues = false;
    bool bNoDuplicateTracePoints = false, bTracePointsInSpan = false;
    bool bXmlStart = false, bXmlStop = false, bXmlTraceCount = false, bXmlSequence = false;
    bool bXmlContinuation = false;

    // Header and name fields.
    std::string strDocType;
    std::int32_t nDocTypeVersion = -1;
    std::int32_t nDocTypeReadVersion = -1;
    std::string strDateUtc;
    bool bUsesCueDuration = false, bUsesCueRelativePosition = false, bUsesSimpleBlocks = false;
    std::int32_t nFirstFiveKind = 8;
    std::int32_t nLastFiveKind = 8;
    std::string strFileName;
    std::string strExpectedFileName;
    std::string strNamePrefix;
    std::string strNameTime;
    // Starts at 2 because 0 already stands for Annex B; a zero-initialised field would claim a
    // form that had not been found.
    std::int32_t nCodecPrivateForm = 2;  // 1 avcC, 0 Annex B, 2 not known
    // In avcC a length of 1, 2 or 4 bytes precedes each NAL unit; Annex B separates them with
    // start codes and has no such length.
    std::int32_t nCodecNalLengthSize = 0;
    std::int32_t nFirstBlockKind = 0;

    // Timing values.
    double dDuration = 0.0, dMeasuredDuration = 0.0;
    double dAudioSpan = 0.0, dAudioCountTime = 0.0, dVideoSpan = 0.0, dVideoCountTime = 0.0;
    double dAudioFrameTimeCopy = 0.0, dVideoFrameTimeCopy = 0.0;
    double dVideoTailGap = 0.0, dAudioTailGap = 0.0, dVideoFrameTime = 0.0, dAudioFrameTime = 0.0;

    // Segment fields.
    std::uint64_t llFileSize = 0;
    // Damaged stretches the parse passed over to reach the next Cluster:
    // (position, bytes) of the first few, and the totals.
    std::uint32_t nDamagedRegions = 0;
    std::uint64_t llDamagedBytes = 0;
    // Take counts from nDamagedRegions and llDamagedBytes, not from this list: once more stretches
    // are found than it keeps, its size and the sum of its byte counts fall short of the totals.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> vecDamagedRegions;
    // Where the Segment ends by its declared size; 0 when the size is unknown
    // (a live recording's). A file shorter than that was cut short.
    std::uint64_t llDeclaredSegmentEnd = 0;
    std::uint64_t llSeekInfo = 0, llSeekTracks = 0, llSeekCues = 0, llSeekTags = 0;

    // Audio fields.
    std::uint32_t nAudioDefaultDuration = 0;
    // These are unsigned, so compare them or widen them before subtracting: 99 frames found less
    // 100 expected gives 4294967295, not -1.
    std::uint32_t nAudioFrames = 0, nExpectedAudioFrames = 0, nMp3Frames = 0, nMp3BadHeaders = 0;
    std::uint32_t nDuplicateAudioTimes = 0, nAudioDurationsOutOfRange = 0, nAudioSkewsOver = 0;
    std::uint32_t nAudioSyncErrors = 0, nMp3SizeMismatches = 0, nMp3PaddingMismatches = 0;
    double dFirstAudioTime = 0.0, dLastAudioTime = 0.0, dAudioMaxSkew = 0.0;
    std::uint32_t nAudioMaxSkewFrame = 0;
    // DBL_MAX lets the first measured duration become the minimum. DBL_MIN is the smallest
    // positive normal double, not the most negative one, so an ordinary positive duration replaces
    // it as the maximum: 0.026 and then 0.027 give exactly those two. With nothing measured both
    // extremes remain, so look at the frame count before showing them.
    double dAudioMinDuration = DBL_MAX, dAudioAvgDuration = 0.0, dAudioMaxDuration = DBL_MIN;
    std::uint32_t nAudioMinDurationFrame = 0, nAudioMaxDurationFrame = 0;
    bool bMp3PatternFound = false;
    // A map holds one time per key and iterates in ascending key order, so a key stored twice adds
    // no second entry.
    std::map<std::uint32_t, double> mapDuplicateAudioTimes;
    std::vector<std::uint32_t> vecMp3BadHeaderFrames;
    std::vector<std::uint32_t> vecMp3SizeMismatchFrames;

    // Video fields.
    std::int32_t nMinGop = 0, nMaxGop = 0, nLastGop = 0;
    std::uint32_t nLargestVideoFrame = 0;
    // The total needs 64 bits because a long recording can pass 4 GiB, where a 32-bit sum would
    // wrap to 0; a single frame's size fits the 32 bits of nLargestVideoFrame.
    std::uint64_t llVideoBytes = 0, llAverageVideoFrame = 0;
    std::uint32_t nVideoDefaultDuration = 0;
    std::uint32_t nVideoFrames = 0, nExpectedVideoFrames = 0, nKeyFrames = 0;
    std::uint32_t nKeyFramesSpsPpsIdr = 0, nKeyFramesPpsIdr = 0, nKeyFramesIdrNoPps = 0, nKeyFramesSpsPpsNonIdr = 0;
    std::uint32_t nNonIdrIFrames = 0, nNonKeyFrames = 0, nPFrames = 0, nBFrames = 0;
    std::uint32_t nDuplicateVideoTimes = 0, nVideoDurationsOutOfRange = 0, nVideoSkewsOver = 0;
    std::uint32_t nVideoMaxSkewFrame = 0;
    double dBitRate = 0.0, dFirstVideoTime = 0.0, dLastVideoTime = 0.0, dVideoMaxSkew = 0.0;
    double dVideoMinDuration = DBL_MAX, dVideoAvgDuration = 0.0, dVideoMaxDuration = DBL_MIN;
    std::uint32_t nVideoMinDurationFrame = 0, nVideoMaxDurationFrame = 0;
    std::map<std::uint32_t, double> mapDuplicateVideoTimes;

    // Audio track fields.
    std::string strAudioCodecId;
    // Matroska stores the sampling frequency as a floating-point number; this field holds whole
    // values only, so 44100.0 becomes 44100 and a fraction would be lost.
    std::uint32_t nAudioSamplingFrequency = 0, nAudioChannels = 0;

    // Cue and trace-point fields.
    std::uint32_t nCuePoints = 0, nExpectedCuePoints = 0, nCuesOnKeyFrames = 0, nStrayCues = 0, nAudioCues = 0;
    std::uint32_t nDuplicateCues = 0;
    // Shared ownership keeps these cues alive even after the list they came from is released.
    // Copying the results copies the pointers, so both copies see the same CuePoint objects.
    std::vector<std::shared_ptr<CuePoint>> vecDuplicateCues;
    std::uint32_t nTracePoints = 0, nTracePointsOutside = 0, nDuplicateTracePoints = 0;
    std::vector<std::shared_ptr<TracePoint>> vecDuplicateTracePoints;

    // Side-file fields.
    bool bXmlRead = false, bXmlHeaderRead = false;
    // Values are held as text, counts included, so "07" and "7" differ until both are converted to
    // numbers.
    std::string strXmlStart, strXmlStop, strXmlTrace, strXmlStartDigits, strComputedStopDigits;
    std::string strTraceCount, strXmlSequence, strXmlContinuation;
};
