// The validation report: once a playback parse with analysis ends, the
// recording is checked against the camera's recording profile and every
// finding lands in the analysis record; per-frame lines go to the report
// callback and progress texts to the status callback.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "matroska/CMkvParser.h"
#include "matroska/ReportTiming.h"
#include "sidefiles/HeaderMetadata.h"
#include "util/FormatString.h"
#include "util/RecordingTime.h"
#include "util/SaturatingTime.h"
#include "util/StringHelpers.h"

using namespace report_timing;

namespace {
// Comes to about 26.12 ms. For MP3 tracks this stands in for the default duration, and it lies
// inside the 20 to 31 ms range that audio frame durations are held to.
constexpr double kMp3FrameTime = 1152.0 / 44100.0;
constexpr std::size_t kPatternLength = 49;
// Ten digits, an underscore, six digits, an underscore, six digits and ".mkv" make 10 + 1 + 6 + 1
// + 6 + 4 = 28 characters. ValidateNameAndHeader relies on this length for its fixed offsets.
constexpr std::size_t kNameLength = 28;

// A seek target must lie strictly inside the file. Zero counts as missing, so an entry that was
// never filled in fails as well.
bool SeekPositionOk(std::uint64_t value, std::uint64_t fileSize) {
    return value != 0 && value != ~0ull && value < fileSize;
}
}  // namespace

// Splits the path into the name parts that later checks build on. ProcessFile calls it before its
// first read while strFileName is still empty. The prefix found here goes into the expected file
// name in ValidateSideFile, and strNameTime is compared with strDateUtc in ValidateResults.
void CMkvParser::FillNameFields() {
    const std::string& path = m_strFilePath;
    // Both separators are accepted, so a path in either style gives the bare name. A path without
    // one is taken whole.
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    m_analysis.strFileName = name;
    if (name.empty()) return;
    RecordingTime time;
    std::size_t lastUnderscore = name.rfind('_');
    // With suffix "_2", a name has 30 characters and its last underscore at index 24; 24 + 6 = 30,
    // so the first 24 characters plus ".mkv" give the 28-character name to be read as a time.
    // Other names above 28 characters are not parsed for a time at all.
    if (name.size() > kNameLength) {
        // A continuation name: a one-character suffix after the last underscore.
        if (lastUnderscore != std::string::npos && lastUnderscore + 6 == name.size())
            time = RecordingTime(true, name.substr(0, lastUnderscore) + ".mkv");
    } else {
        time = RecordingTime(true, name);
    }
    m_analysis.bNameTimeValid = time.Valid;
    if (time.Valid) m_analysis.strNameTime = time.FormatDisplay();
    std::size_t firstUnderscore = name.find('_');
    if (firstUnderscore != std::string::npos) {
        m_analysis.strNamePrefix = name.substr(0, firstUnderscore);
        m_analysis.bNamePrefixNumeric = IsNumeric(m_analysis.strNamePrefix);
    }
}

// The report is rebuilt after every pushed buffer: what it counts starts
// from zero each time, so counts are not multiplied by the number of runs.
void CMkvParser::ClearReportCounters() {
    // Besides the counters that are incremented, this zeroes the skew and duration counts. Those
    // are assigned from a Timing, but the frame checks can return before that assignment. Counts
    // such as nCuePoints are assigned on each run and need no reset.
    MkvAnalysisResults& r = m_analysis;
    r.nCuesOnKeyFrames = r.nStrayCues = r.nAudioCues = r.nTracePointsOutside = 0;
    r.nVideoSkewsOver = r.nVideoDurationsOutOfRange = r.nAudioSkewsOver = r.nAudioDurationsOutOfRange = 0;
    r.nMp3Frames = r.nMp3BadHeaders = r.nMp3SizeMismatches = r.nMp3PaddingMismatches = 0;
    // ValidateMp3Frames appends to these lists, so without the clear each run would repeat the
    // earlier frame numbers.
    r.vecMp3BadHeaderFrames.clear();
    r.vecMp3SizeMismatchFrames.clear();
}

// Runs once at the end of a pull parse, after the MP3 cutter is flushed, but after each buffer of
// an analyzing push parse. Every step must therefore stand being repeated on a longer set of
// frames. The steps pass results on through m_analysis, so their order matters.
void CMkvParser::ValidateResults() {
    MkvAnalysisResults& r = m_analysis;
    Status("Validating Results...", 80);
    ClearReportCounters();

    // Five equal kinds at the start mean that one stream is missing there. Five blocks of kind 1
    // set the field to 1 and later clear bVideoNotAllFirst; five of kind 2 do the same to
    // bAudioNotAllFirst.
    if (m_vecFirstKinds.size() == 5 && std::all_of(m_vecFirstKinds.begin(), m_vecFirstKinds.end(),
                                                    [&](int k) { return k == m_vecFirstKinds[0]; }))
        r.nFirstFiveKind = m_vecFirstKinds[0];
    if (m_vecLastKinds.size() == 5 && std::all_of(m_vecLastKinds.begin(), m_vecLastKinds.end(),
                                                   [&](int k) { return k == m_vecLastKinds[0]; }))
        r.nLastFiveKind = m_vecLastKinds[0];

    const std::shared_ptr<MatroskaTrack> video = PlayedMkvTrack(m_fileInfo, MKV_TRACK_VIDEO);
    const std::shared_ptr<MatroskaTrack> audio = PlayedMkvTrack(m_fileInfo, MKV_TRACK_AUDIO);
    if (video) r.nVideoDefaultDuration = video->m_uiDefaultDuration;
    if (audio) {
        r.bHasAudio = true;
        r.strAudioCodecId = audio->m_strCodecID;
        r.bAudioMp3 = audio->m_strCodecID == "A_MPEG/L3";
        r.nAudioSamplingFrequency = audio->m_uiSamplingFrequency;
        r.nAudioChannels = audio->m_uiChannels;
        r.nAudioDefaultDuration = audio->m_uiDefaultDuration;
    }
    // Pictures with B-frames are stored out of the order they are shown, by
    // design: they are timed in the order they are shown, or every
    // reordered picture would count as a negative or doubled duration and
    // the first and last times would be those of stored pictures, not of
    // the first and last shown. Without B-frames the stored order is kept,
    // so a time that runs back stays visible.
    std::vector<double> shownVideoTimes;
    // Points at the stored times unless a sorted copy is needed, which spares copying a long list.
    // The copy is declared outside the branch because the pointer is used until the video frames
    // have been checked.
    const std::vector<double>* videoTimes = &m_vecVideoTimes;
    if (r.nBFrames > 0 && !std::is_sorted(m_vecVideoTimes.begin(), m_vecVideoTimes.end())) {
        // Times stored as 0, 0.100, 0.033, 0.067 become 0, 0.033, 0.067, 0.100. Only the copy is
        // sorted; m_vecVideoTimes keeps its stored order for the next run.
        shownVideoTimes = m_vecVideoTimes;
        std::sort(shownVideoTimes.begin(), shownVideoTimes.end());
        videoTimes = &shownVideoTimes;
    }
    // Must precede ValidateVideoFrames, which reads the GOP limits and the duplicate count set
    // here. Track number 0 stands for "no audio track".
    ValidateTracksAndIndex(audio ? audio->m_uiTrackNumber : 0, *videoTimes);
    ValidateNameAndHeader();
    if (video) ValidateVideoCodec(*video);
    else r.bVideoCodecValid = false;
    Status("Analyzing Video Frames...", 85);
    // The recording profile has pictures and sound: a stream the file lacks
    // was not checked, and is not valid.
    if (video) ValidateVideoFrames(*video, *videoTimes);
    else r.bVideoValid = false;
    if (audio) {
        Status("Analyzing Audio Frames...", 90);
        ValidateAudioFrames();
    } else {
        r.bAudioValid = false;
    }
    // Needs the first and last times and the frame times that the video and audio checks stored.
    // It also sets dMeasuredDuration, from which ValidateSideFile works out the stop time.
    ValidateSegmentCuesAndTraces();
    ReportDamage();
    ValidateSideFile();
    r.bNameTimeMatchesDate = r.strNameTime == r.strDateUtc;
    // Computed after ValidateSideFile because that step can still withdraw bNameLayout when the
    // name disagrees with the start time in the side file.
    r.bFileNameValid = r.bNameLayout && r.bNamePrefixNumeric && r.bNameTimeValid;
    // bFileNameValid and bEbmlHeaderValid are kept as separate findings and do not enter this
    // result.
    r.bAllValid = r.bVideoCodecValid && r.bCuesValid && r.bTracePointsValid && r.bVideoValid && r.bAudioValid &&
                  r.bSegmentValid && r.bXmlValid && r.bNameTimeMatchesDate;
}

// Compares the cue index with the key frames the parse met, and the trace points with the span of
// the video. The times passed in must be in ascending order for that span to be right, since only
// the first and last are used.
void CMkvParser::ValidateTracksAndIndex(std::uint32_t audioTrackNumber, const std::vector<double>& videoTimes) {
    MkvAnalysisResults& r = m_analysis;
    bool first = true;
    for (const auto& [time, cue] : m_mapCues) {
        bool audioCue = audioTrackNumber != 0 && cue->track == static_cast<std::int32_t>(audioTrackNumber);
        // A cue has to match a key frame's time exactly. One exception is allowed: the first cue
        // may belong to the audio track. With key frames at times 20 and 520 and cues at 0
        // (audio), 20 and 520, two cues are on key frames, none is stray and one is an audio cue.
        if (m_mapKeyFrames.count(time)) ++r.nCuesOnKeyFrames;
        else if (!(first && audioCue)) ++r.nStrayCues;
        if (audioCue) ++r.nAudioCues;
        first = false;
    }
    r.nCuePoints = static_cast<std::uint32_t>(m_mapCues.size());
    r.nMinGop = m_iMinKeyDistance;
    r.nMaxGop = m_iMaxKeyDistance;
    r.nTracePoints = static_cast<std::uint32_t>(m_vecTracePoints.size());
    r.strTraceCount = std::to_string(r.nTracePoints);
    // Without video times both limits are 0.0, so a trace point at any other time counts as
    // outside.
    double firstVideo = videoTimes.empty() ? 0.0 : videoTimes.front();
    double lastVideo = videoTimes.empty() ? 0.0 : videoTimes.back();
    for (const auto& trace : m_vecTracePoints)
        if (trace->time < firstVideo || trace->time > lastVideo) ++r.nTracePointsOutside;
    r.nDuplicateAudioTimes = static_cast<std::uint32_t>(r.mapDuplicateAudioTimes.size());
    r.nDuplicateVideoTimes = static_cast<std::uint32_t>(r.mapDuplicateVideoTimes.size());
}

void CMkvParser::ValidateNameAndHeader() {
    MkvAnalysisResults& r = m_analysis;
    const std::string& name = r.strFileName;
    // The exact length is tested first because the fixed offsets below need it: substr throws when
    // its start lies past the end of the string.
    if (name.size() == kNameLength) {
        r.bNameLayout = IsNumeric(name.substr(0, 10)) && IsNumeric(name.substr(11, 6)) &&
                        IsNumeric(name.substr(18, 6)) && name[10] == '_' && name[17] == '_' &&
                        EndsWithNoCase(name, ".mkv");
    }
    r.strDocType = m_fileInfo.m_strDocType;
    r.nDocTypeVersion = m_fileInfo.m_iDocTypeVersion;
    r.nDocTypeReadVersion = m_fileInfo.m_iDocTypeReadVersion;
    r.bUsesCueDuration = m_fileInfo.m_bHasCueDuration;
    r.bUsesCueRelativePosition = m_fileInfo.m_bHasCueRelativePosition;
    r.bUsesSimpleBlocks = m_fileInfo.m_bHasSimpleBlocks;
    if (!r.strDocType.empty()) r.bDocTypeMatroska = EqualsNoCase(r.strDocType, "matroska");
    const int v = r.nDocTypeVersion, rv = r.nDocTypeReadVersion;
    // The lowest DocTypeVersion that covers the features found: 4 for cue durations or relative
    // positions, 2 for SimpleBlocks, else 1. A file with SimpleBlocks and version 2 passes; with a
    // cue duration as well it would need 4.
    const int needed = (r.bUsesCueDuration || r.bUsesCueRelativePosition) ? 4 : r.bUsesSimpleBlocks ? 2 : 1;
    r.bDocTypeReadVersionValid = rv > 0 && rv <= v;
    r.bDocTypeVersionValid = v <= 4 && v >= rv && v >= needed;
    r.bEbmlHeaderValid = r.bDocTypeMatroska && r.bDocTypeReadVersionValid && r.bDocTypeVersionValid;
}

// Checks the SPS and PPS in the CodecPrivate against the recording profile, against the parameter
// sets found in the stream, and against a CodecPrivate rebuilt from its parts.
void CMkvParser::ValidateVideoCodec(const MatroskaTrack& t) {
    MkvAnalysisResults& r = m_analysis;
    // Only exactly 1280x720 is judged as HD. Any other picture size is held to 720x480, and so
    // fails on width or height if the SPS agrees with the track.
    const bool hd = t.m_uiPixelWidth == 1280 && t.m_uiPixelHeight == 720;
    const int targetWidth = hd ? 1280 : 720, targetHeight = hd ? 720 : 480, targetLevel = hd ? 31 : 30;
    r.bCodecLevel = t.m_iPrivateCodecSPSLevel == targetLevel;
    r.bCodecWidth = t.m_iPrivateCodecSPSWidth == targetWidth;
    r.bCodecHeight = t.m_iPrivateCodecSPSHeight == targetHeight;
    r.bCodecProfile = t.m_iPrivateCodecSPSProfile == 66;
    r.bCodecProgressive = t.m_iPrivateCodecSPSInterlaced == 0;
    // The fixed rate and the 30 fps findings are recorded for the report but are not part of
    // bVideoCodecValid.
    r.nCodecFixedRateCode = FixedRateCode(t.m_iPrivateCodecSPSFixedFrameRate);
    r.bCodecFixedRate = r.nCodecFixedRateCode == 1;
    r.nCodecFrameRateCode = FrameRateCode(t.m_dPrivateCodecSPSFrameRate);
    r.bCodec30Fps = r.nCodecFrameRateCode == 1;

    // For NAL format 0 the PPS must be as long as the one found in the stream. For other formats
    // it is enough that the CodecPrivate holds a PPS.
    r.bCodecPrivatePpsLength = t.m_iNalFormat == 0
                                   ? t.m_uiPrivateCodecPPSLen == t.m_uiH264PPSLen && r.bCodecPrivatePresent
                                   : t.m_uiPrivateCodecPPSLen > 0;
    r.bCodecPrivateSpsLength = t.m_uiPrivateCodecSPSLen == t.m_uiFixedPrivateCodecSPSLen && r.bCodecPrivatePresent;
    // The length test above does not force equal lengths for other NAL formats, so only the bytes
    // both have are compared. If the stream gave no PPS that is zero bytes, which memcmp reports
    // as equal.
    r.bCodecPrivatePpsMatch =
        r.bCodecPrivatePpsLength &&
        std::memcmp(t.m_ucPrivateCodecPPS, t.m_ucH264PPS, std::min(t.m_uiPrivateCodecPPSLen, t.m_uiH264PPSLen)) == 0;
    r.bCodecPrivateSpsMatch =
        r.bCodecPrivateSpsLength && std::memcmp(t.m_ucPrivateCodecSPS, t.m_ucFixedPrivateCodecSPS,
                                                std::min(t.m_uiPrivateCodecSPSLen, t.m_uiFixedPrivateCodecSPSLen)) == 0;
    const std::uint8_t* rebuilt = r.nCodecPrivateForm == 0 ? t.m_ucAnnexB : t.m_ucAvcC;
    const std::uint32_t rebuiltLen = r.nCodecPrivateForm == 0 ? t.m_uiAnnexBLen : t.m_uiAvcCLen;
    r.bCodecPrivateBytesMatch = std::memcmp(t.m_ucCodecPrivate, rebuilt, rebuiltLen) == 0;
    // The byte comparison covers only the rebuilt length. A CodecPrivate with extra bytes at its
    // end therefore matches in bytes and is refused here for its length.
    r.bCodecPrivateMatch = r.bCodecPrivateBytesMatch && rebuiltLen == t.m_uiCodecPrivateLen;
    r.bVideoCodecValid = r.bCodecPrivateMatch && r.bCodecProfile && r.bCodecLevel && r.bCodecWidth &&
                         r.bCodecHeight && r.bCodecProgressive && r.bCodecPrivatePpsMatch && r.bCodecPrivateSpsMatch;
}

// Measures the picture times against one nominal frame time and then judges each finding against
// the recording profile. The times come in shown order when there are B-frames, while the counts
// come from the parse itself.
void CMkvParser::ValidateVideoFrames(const MatroskaTrack& t, const std::vector<double>& times) {
    MkvAnalysisResults& r = m_analysis;
    // The frame rate of the CodecPrivate's SPS comes first, then that of the stream's SPS, then
    // the track's default duration in nanoseconds. A rate of 30 gives 0.0333 s, as does a default
    // duration of 33,333,333.
    double d = t.m_dPrivateCodecSPSFrameRate > 0   ? 1.0 / t.m_dPrivateCodecSPSFrameRate
               : t.m_dH264SPSFrameRate > 0         ? 1.0 / t.m_dH264SPSFrameRate
                                                   : r.nVideoDefaultDuration / 1e9;
    r.dVideoFrameTime = r.dVideoFrameTimeCopy = d;
    // Without frames (or a frame time) there is nothing to measure.
    if (times.empty() || d <= 0 || r.nVideoFrames == 0) {
        // Leaving here also protects the code below, which takes front() and back() of the times
        // and divides by the frame time and the frame count.
        r.bVideoValid = false;
        return;
    }
    const double first = times.front(), last = times.back();
    r.dFirstVideoTime = first;
    r.dLastVideoTime = last;
    // The small addition lifts a quotient that floating-point division left just under a whole
    // number: 10 s at 1/30 s gives 300.001.
    r.nExpectedVideoFrames = sattime::FromDouble<std::uint32_t>(r.dDuration / d + 0.001);
    // With 300 frames at 1/30 s in a 10 s file, last minus first is 9.967 s, which leaves a gap of
    // one frame time. The check below allows anything under two.
    r.dVideoTailGap = r.dDuration - (last - first);
    // The last frame also lasts one frame time, so d is added. The span can then be compared with
    // the frame count times d: both are 10 s for 300 evenly spaced frames at 30 fps, and each
    // missing frame opens a gap of d.
    r.dVideoSpan = d + last - first;
    r.dVideoCountTime = r.nVideoFrames * d;
    // 240 is 8 bits times 30 frames a second, so the rate is in Mbit/s at 30 fps whatever d is. An
    // average of 25,500 bytes a frame gives 6.12.
    r.dBitRate = static_cast<double>(r.llVideoBytes) * 240 / r.nVideoFrames / 1000000;
    // Adds four bytes for each frame before the integer division: 3 frames with 1,000 bytes give
    // 1,012 / 3 = 337. The ull suffix keeps the product in 64 bits.
    r.llAverageVideoFrame = (r.nVideoFrames * 4ull + r.llVideoBytes) / r.nVideoFrames;
    if (m_bReportVideoFrames) {
        Report("\n");
        Report("VIDEO FRAME DURATIONS AND TIMESTAMP SKEW");
        Report("\n");
    }
    Timing timing = MeasureTiming(times, d, r.dDuration, 26, 40, m_bReportVideoFrames, "Video",
                                  [this](const std::string& line) { Report(line); });
    r.nVideoSkewsOver = timing.skewsOver;
    r.nVideoDurationsOutOfRange = timing.outOfRange;
    r.dVideoMaxSkew = timing.maxSkew;
    r.nVideoMaxSkewFrame = timing.maxSkewFrame;
    r.dVideoMinDuration = timing.minDuration;
    r.nVideoMinDurationFrame = timing.minFrame;
    r.dVideoMaxDuration = timing.maxDuration;
    r.nVideoMaxDurationFrame = timing.maxFrame;
    r.dVideoAvgDuration = timing.avgDuration;

    r.nStreamFixedRateCode = FixedRateCode(t.m_iH264SPSFixedFrameRate);
    r.nStreamFrameRateCode = FrameRateCode(t.m_dH264SPSFrameRate);
    // In these codes 1 means equal. For the length, 2 means different and 3 that the stream gave
    // no SPS. For the content, 2 means not compared because the lengths differ, and 3 that the
    // bytes differ or there is no SPS. Only 3 makes the video invalid below.
    if (t.m_uiH264SPSLen == t.m_uiFixedPrivateCodecSPSLen) {
        r.nStreamSpsLengthCode = 1;
        r.nStreamSpsContentCode =
            std::memcmp(t.m_ucH264SPS, t.m_ucFixedPrivateCodecSPS, t.m_uiH264SPSLen) == 0 ? 1 : 3;
    } else {
        r.nStreamSpsLengthCode = r.nStreamSpsContentCode = t.m_uiH264SPSLen == 0 ? 3 : 2;
    }
    // DurationOk is told when exactly one duration was out of range, along with the number of the
    // extreme frame and the frame count.
    const bool single = r.nVideoDurationsOutOfRange == 1;
    r.bVideoMinDuration = DurationOk(AbsMs(r.dVideoMinDuration), 26, 40, single, r.nVideoMinDurationFrame,
                                     r.nVideoFrames, Ms(d));
    if (InRange(AbsMs(r.dVideoAvgDuration), 26, 40)) r.bVideoAvgDuration = true;
    // The longest duration is passed with two frame times in rounded milliseconds, 67 for 30 fps,
    // where the shortest gets one.
    r.bVideoMaxDuration = DurationOk(AbsMs(r.dVideoMaxDuration), 26, 40, single, r.nVideoMaxDurationFrame,
                                     r.nVideoFrames, static_cast<std::int64_t>(d * 2000 + 0.5));
    // Counts the last key frame itself: with 300 frames and the last key frame at number 286, the
    // last group has 15 pictures.
    r.nLastGop = static_cast<std::int32_t>(r.nVideoFrames) - m_iLastKeyFrameNumber + 1;

    const bool form0 = t.m_iNalFormat == 0;
    const bool hd = t.m_uiPixelWidth == 1280 && t.m_uiPixelHeight == 720;
    // Checks of the parameter sets inside the stream bind only NAL format 0. For other formats
    // they pass here, and bVideoValid leaves them out in the same way.
    r.bStreamSpsLength = !form0 || r.nStreamSpsLengthCode == 1;
    r.bStreamSpsContent = !form0 || r.nStreamSpsContentCode == 1;
    r.bStreamFixedRate = r.nStreamFixedRateCode == 1;
    r.bStream30Fps = r.nStreamFrameRateCode == 1;
    // The rate is rounded to tenths of a Mbit/s so that it can be compared as an integer: 6.12
    // becomes 61, inside the HD range of 61 to 62.
    std::int64_t rate10 = static_cast<std::int64_t>(r.dBitRate * 10 + 0.5);
    r.bBitRate = hd ? InRange(rate10, 61, 62) : InRange(rate10, 23, 24);
    r.bStreamLevel = t.m_iH264SPSLevel == (hd ? 31 : 30);
    r.bStreamWidth = t.m_iH264SPSWidth == (hd ? 1280 : 720);
    r.bStreamHeight = t.m_iH264SPSHeight == (hd ? 720 : 480);
    r.bAverageFrameSize = r.llAverageVideoFrame > 0;
    r.bLargestFrame = r.nLargestVideoFrame > 0;
    r.bVideoBytes = r.llVideoBytes > 0;
    r.bGopLength = r.nMaxGop == 15 && r.nMinGop <= 15;
    // The cast turns a negative length into a very large number, so it fails the limit too.
    r.bLastGop = static_cast<std::uint32_t>(r.nLastGop) <= 15;
    // One operand is widened to a signed 64-bit value first; an unsigned subtraction would wrap
    // when there are fewer frames than expected.
    r.bVideoFrameCount = std::llabs(static_cast<std::int64_t>(r.nVideoFrames) - r.nExpectedVideoFrames) <= 2;
    r.bKeyFramesPresent = r.nKeyFrames > 0;
    const int form = r.nCodecPrivateForm;
    // Two layouts are accepted: SPS and PPS on one key frame with only the PPS on the rest, or
    // both on every key frame. For 20 key frames the counts are 1 and 19, or 20 and 0.
    const bool startCodeKeys = (r.nKeyFramesSpsPpsIdr == 1 && r.nKeyFramesPpsIdr == r.nKeyFrames - 1) ||
                               (r.nKeyFramesSpsPpsIdr == r.nKeyFrames && r.nKeyFramesPpsIdr == 0);
    // Form 1 expects key frames without parameter sets, form 0 one of the two layouts above. Any
    // other form fails all three of these checks.
    r.bKeyFrameSps = form == 1 ? r.nKeyFramesSpsPpsIdr == 0 : form == 0 ? startCodeKeys : false;
    r.bKeyFramePps = form == 1 ? r.nKeyFramesPpsIdr == 0 : form == 0 ? startCodeKeys : false;
    r.bKeyFrameIdrOnly = form == 1 ? r.nKeyFramesIdrNoPps == r.nKeyFrames : form == 0 ? r.nKeyFramesIdrNoPps == 0 : false;
    r.bKeyFrameNonIdrSlice = r.nKeyFramesSpsPpsNonIdr == 0;
    r.bNoNonIdrIFrames = r.nNonIdrIFrames == 0;
    // Every picture that is not a key frame must be a P-frame: 300 pictures with 20 key frames
    // need 280.
    r.bPFrameCount = r.nPFrames == r.nVideoFrames - r.nKeyFrames;
    r.bNoBFrames = r.nBFrames == 0;
    r.bNoDuplicateVideoTimes = r.nDuplicateVideoTimes == 0;
    r.bVideoDurations = r.bVideoMinDuration && r.bVideoMaxDuration && r.bVideoAvgDuration;
    r.bVideoSkewCount = r.nVideoSkewsOver == 0;
    r.bVideoMaxSkew = std::fabs(r.dVideoMaxSkew) <= kMaxSkew;
    r.bVideoNotAllFirst = r.nFirstFiveKind != 1;
    r.bVideoNotAllLast = r.nLastFiveKind != 1;
    r.bVideoTail = 2 * d > r.dVideoTailGap;
    r.bVideoSpan = 1.05 * d > std::fabs(r.dVideoCountTime - r.dVideoSpan);
    r.bStreamPps = r.bStreamPpsCopy = !form0 || t.m_uiH264PPSLen > 0;
    r.bStreamProfile = !form0 || t.m_iH264SPSProfile == 66;
    r.bStreamProgressive = !form0 || t.m_iH264SPSInterlaced == 0;
    r.bVideoValid = r.bAverageFrameSize && r.bBitRate && r.bLargestFrame && r.bVideoBytes && r.bGopLength &&
                    r.bLastGop && r.bVideoFrameCount && r.bKeyFramesPresent && r.bKeyFrameSps && r.bKeyFramePps &&
                    r.bKeyFrameIdrOnly && r.bKeyFrameNonIdrSlice && r.bNoNonIdrIFrames && r.bPFrameCount &&
                    r.bNoBFrames && r.bNoDuplicateVideoTimes && r.bVideoDurations && r.bVideoSkewCount &&
                    r.bVideoMaxSkew && r.bVideoNotAllFirst && r.bVideoNotAllLast && r.bVideoTail && r.bVideoSpan &&
                    r.bStreamPps && r.nStreamSpsLengthCode != 3 && r.nStreamSpsContentCode != 3 &&
                    r.bStreamProfile && (!form0 || r.bStreamLevel) && (!form0 || r.bStreamWidth) &&
                    (!form0 || r.bStreamHeight) && r.bStreamProgressive && (!form0 || r.nStreamFixedRateCode != 3) &&
                    (!form0 || r.nStreamFrameRateCode != 3);
}

// Audio counterpart of ValidateVideoFrames, with tighter count limits. The first and last times
// are stored before the frame time is tested, because ValidateSegmentCuesAndTraces uses them even
// when nothing else can be measured.
void CMkvParser::ValidateAudioFrames() {
    MkvAnalysisResults& r = m_analysis;
    // An MP3 track uses the fixed frame time, so a missing or wrong default duration does not
    // disturb its measures. Other codecs depend on the track's default duration.
    const double a = r.bAudioMp3 ? kMp3FrameTime : r.nAudioDefaultDuration / 1e9;
    r.dAudioFrameTime = r.dAudioFrameTimeCopy = a;
    if (m_vecAudioTimes.empty()) {
        r.bAudioValid = false;
        return;
    }
    const double first = m_vecAudioTimes.front(), last = m_vecAudioTimes.back();
    r.dFirstAudioTime = first;
    r.dLastAudioTime = last;
    r.dAudioTailGap = r.dDuration - (last - first);
    // A track without a default duration (other than MP3) gives no frame
    // time: where its sound begins and ends is still told, but the measures
    // against a frame time cannot be made, and the sound is not valid.
    if (a <= 0) {
        r.bAudioValid = false;
        return;
    }
    r.nExpectedAudioFrames = sattime::FromDouble<std::uint32_t>(r.dDuration / a + 0.05);
    r.dAudioSpan = a + last - first;
    r.dAudioCountTime = r.nAudioFrames * a;
    if (m_bReportAudioFrames) {
        Report("\n");
        Report("AUDIO FRAME DURATIONS AND TIMESTAMP SKEW");
        Report("\n");
    }
    Timing timing = MeasureTiming(m_vecAudioTimes, a, r.dDuration, 20, 31, m_bReportAudioFrames, "Audio",
                                  [this](const std::string& line) { Report(line); });
    r.nAudioSkewsOver = timing.skewsOver;
    r.nAudioDurationsOutOfRange = timing.outOfRange;
    r.dAudioMaxSkew = timing.maxSkew;
    r.nAudioMaxSkewFrame = timing.maxSkewFrame;
    r.dAudioMinDuration = timing.minDuration;
    r.nAudioMinDurationFrame = timing.minFrame;
    r.dAudioMaxDuration = timing.maxDuration;
    r.nAudioMaxDurationFrame = timing.maxFrame;
    r.dAudioAvgDuration = timing.avgDuration;
    const bool single = r.nAudioDurationsOutOfRange == 1;
    r.bAudioMinDuration = DurationOk(AbsMs(r.dAudioMinDuration), 20, 31, single, r.nAudioMinDurationFrame,
                                     r.nAudioFrames, Ms(a));
    if (InRange(AbsMs(r.dAudioAvgDuration), 20, 31)) r.bAudioAvgDuration = true;
    // Two frame times in rounded milliseconds: for MP3, 52.24 + 0.5 is cut to 52.
    r.bAudioMaxDuration = DurationOk(AbsMs(r.dAudioMaxDuration), 20, 31, single, r.nAudioMaxDurationFrame,
                                     r.nAudioFrames, static_cast<std::int64_t>(a * 2000 + 0.5));

    r.bAudio44100 = r.nAudioSamplingFrequency == 44100;
    r.bAudioStereo = r.nAudioChannels == 2;
    r.bAudioFrameCount = std::llabs(static_cast<std::int64_t>(r.nAudioFrames) - r.nExpectedAudioFrames) <= 1;
    r.bNoDuplicateAudioTimes = r.nDuplicateAudioTimes == 0;
    r.bAudioDurations = r.bAudioMinDuration && r.bAudioMaxDuration && r.bAudioAvgDuration;
    r.bAudioSkewCount = r.nAudioSkewsOver == 0;
    r.bAudioMaxSkew = std::fabs(r.dAudioMaxSkew) <= kMaxSkew;
    r.bAudioSpan = 1.05 * a > std::fabs(r.dAudioCountTime - r.dAudioSpan);
    r.bAudioNotAllFirst = r.nFirstFiveKind != 2;
    r.bAudioNotAllLast = r.nLastFiveKind != 2;
    r.bAudioTail = 2 * a > r.dAudioTailGap;
    r.bAudioValid = r.bHasAudio && r.bAudioMp3 && r.bAudio44100 && r.bAudioStereo && r.bAudioFrameCount &&
                    r.bNoDuplicateAudioTimes && r.bAudioDurations && r.bAudioSkewCount && r.bAudioMaxSkew &&
                    r.bAudioSpan && r.bAudioNotAllFirst && r.bAudioNotAllLast && r.bAudioTail;
    // Must come after bAudioValid is set, since the MP3 checks can only narrow that result. The
    // early returns above leave them out.
    if (m_bCheckMp3Frames) ValidateMp3Frames();
}

// Checks every frame from the cutter for its header and size, and looks for the regular padding of
// a constant bit rate stream.
void CMkvParser::ValidateMp3Frames() {
    MkvAnalysisResults& r = m_analysis;
    // Frame sizes of 128 kbit/s, 44.1 kHz frames: 49 frames of 1152 samples
    // take 20,480 bytes, two of them one byte short.
    std::uint32_t patterns[2][kPatternLength];
    for (std::size_t i = 0; i < kPatternLength; ++i) {
        // 47 frames of 418 bytes and two of 417 make 19,646 + 834 = 20,480 bytes.
        patterns[0][i] = (i == 23 || i == 48) ? 417 : 418;
        patterns[1][i] = (i == 24 || i == 48) ? 417 : 418;
    }
    auto& frames = m_mp3Cutter.Frames();
    int pattern = -1;
    std::size_t offset = 0;
    // A recording may start anywhere in the cycle, so each of the 49 rotations is tried on the
    // first 49 frames and the first full match is kept. If those frames are short at indexes 3 and
    // 28, the first row fits at offset 20, as 20 + 3 = 23 and 20 + 28 = 48. With fewer than 49
    // frames no pattern is found.
    if (frames.size() >= kPatternLength) {
        for (int p = 0; p < 2 && pattern < 0; ++p) {
            for (std::size_t o = 0; o < kPatternLength && pattern < 0; ++o) {
                bool match = true;
                for (std::size_t j = 0; j < kPatternLength && match; ++j)
                    match = frames[j]->ActualSize == patterns[p][(o + j) % kPatternLength];
                if (match) pattern = p, offset = o;
            }
        }
    }
    r.bMp3PatternFound = pattern >= 0;
    Status("Analyzing MP3 Frames...", 95);
    r.nMp3Frames = static_cast<std::uint32_t>(frames.size());
    Report("\n");
    Report("MP3 FRAMES");
    Report("\n");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        MP3_FRAME& frame = *frames[i];
        // Frame numbers in the lists and report lines count from 1.
        const std::uint32_t n = static_cast<std::uint32_t>(i + 1);
        if (!frame.MatchesReference) ++r.nMp3BadHeaders, r.vecMp3BadHeaderFrames.push_back(n);
        if (frame.ActualSize != frame.ExpectedSize) ++r.nMp3SizeMismatches, r.vecMp3SizeMismatchFrames.push_back(n);
        if (pattern >= 0) {
            // The cycle found at the start is carried on through the whole recording, so the first
            // 49 frames match by construction. A frame lost later shifts the cycle and shows up as
            // mismatches from there on.
            frame.ExpectedCbrSize = patterns[pattern][(offset + i) % kPatternLength];
            if (frame.ActualSize != frame.ExpectedCbrSize) ++r.nMp3PaddingMismatches;
        }
        Report(FormatString("MP3 Frame: %05u, ", n) + frame.Describe());
    }
    r.bMp3Padding = pattern >= 0 && r.nMp3PaddingMismatches == 0;
    r.bMp3Headers = r.nMp3BadHeaders == 0;
    r.bMp3FrameCount = r.nMp3Frames == r.nAudioFrames;
    r.bMp3Sync = r.nAudioSyncErrors == 0;
    r.bMp3Sizes = r.nMp3SizeMismatches == 0;
    // The padding result is recorded but not included here: irregular padding alone does not make
    // the audio invalid.
    r.bAudioValid = r.bAudioValid && r.bMp3Headers && r.bMp3FrameCount && r.bMp3Sync && r.bMp3Sizes;
}

void CMkvParser::ValidateSegmentCuesAndTraces() {
    MkvAnalysisResults& r = m_analysis;
    double firstAudio = r.dFirstAudioTime, firstVideo = r.dFirstVideoTime;
    // Runs from the earlier first frame to the later end of a last frame. Video ending at 9.967 +
    // 0.033 s and audio at 9.980 + 0.026 s, both from 0, give 10.006 s, which agrees with a
    // declared 10 s because the difference is within one video frame time.
    r.dMeasuredDuration = std::max(r.dLastAudioTime + r.dAudioFrameTime, r.dLastVideoTime + r.dVideoFrameTime) -
                          std::min(firstAudio, firstVideo);
    r.bDurationMatchesFrames = std::fabs(r.dMeasuredDuration - r.dDuration) <= r.dVideoFrameTime;
    r.bSeekInfoValid = SeekPositionOk(r.llSeekInfo, r.llFileSize);
    r.bSeekTracksValid = SeekPositionOk(r.llSeekTracks, r.llFileSize);
    r.bSeekCuesValid = SeekPositionOk(r.llSeekCues, r.llFileSize);
    // Tags the SeekHead names but that were never found there (damaged, or
    // overwritten) took their trace points with them: neither the entry nor
    // the points can be judged sound.
    const bool tagsNotFound = m_fileInfo.m_ullTagsPosition != 0 && !m_bTagsRead;
    // A recording without trace points needs no Tags entry in its SeekHead, unless Tags were
    // announced and not found.
    r.bSeekTagsValid = !tagsNotFound && (m_vecTracePoints.empty() || SeekPositionOk(r.llSeekTags, r.llFileSize));
    r.bSegmentValid = r.bDurationMatchesFrames && r.bSeekInfoValid && r.bSeekTracksValid && r.bSeekCuesValid &&
                      r.bSeekTagsValid && r.nDamagedRegions == 0 && !CutShort();

    // One cue for each key frame, and one more when the recording starts with an audio block (kind
    // 2). bAudioCueRule below demands that audio cue in this case and forbids it when the first
    // block is video.
    r.nExpectedCuePoints = r.nKeyFrames + (r.nFirstBlockKind == 2 ? 1 : 0);
    r.bCueCount = r.nCuePoints == r.nExpectedCuePoints;
    r.bCuesOnKeyFrames = r.nCuesOnKeyFrames == r.nKeyFrames;
    r.bNoStrayCues = r.nStrayCues == 0;
    r.bAudioCueRule = (r.nAudioCues == 0 && r.nFirstBlockKind == 1) || (r.nAudioCues == 1 && r.nFirstBlockKind == 2);
    r.bNoDuplicateCues = r.nDuplicateCues == 0;
    r.bCuesValid = r.bCueCount && r.bCuesOnKeyFrames && r.bNoStrayCues && r.bAudioCueRule && r.bNoDuplicateCues;

    r.bNoDuplicateTracePoints = r.nDuplicateTracePoints == 0;
    r.bTracePointsInSpan = r.nTracePointsOutside == 0;
    r.bTracePointsValid =
        !tagsNotFound && (m_vecTracePoints.empty() || (r.bNoDuplicateTracePoints && r.bTracePointsInSpan));
}

// A file that ends before its Segment's declared end was cut short.
bool CMkvParser::CutShort() const {
    // A declared end of 0 never counts as cut short. While a push parse is running, llFileSize
    // holds the total length its caller gave, not the bytes received so far.
    return m_analysis.llDeclaredSegmentEnd > m_analysis.llFileSize;
}

// The stretches the parse passed over, and what a cut took: the frames in
// them are missing from every count above.
void CMkvParser::ReportDamage() {
    const MkvAnalysisResults& r = m_analysis;
    if (r.nDamagedRegions == 0 && !CutShort()) return;
    Report("\n");
    Report("DAMAGED DATA");
    Report("\n");
    if (CutShort())
        Report(FormatString("The file ends at position %llu, %llu bytes before the end its Segment declares: it was "
                            "cut short",
                            static_cast<unsigned long long>(r.llFileSize),
                            static_cast<unsigned long long>(r.llDeclaredSegmentEnd - r.llFileSize)));
    // A file that was only cut short has no stretches to list, so the total line is left out too.
    if (r.nDamagedRegions == 0) return;
    for (const auto& [position, bytes] : r.vecDamagedRegions)
        Report(FormatString("Damaged data at position %llu: %llu bytes passed over",
                            static_cast<unsigned long long>(position), static_cast<unsigned long long>(bytes)));
    Report(FormatString("%u damaged stretches, %llu bytes in all", r.nDamagedRegions,
                        static_cast<unsigned long long>(r.llDamagedBytes)));
}

// Compares the side file with the recording: its start time with the file name, its stop time with
// start plus measured duration, and its sequence number with the continuation flag. It needs
// dMeasuredDuration, nTracePoints and the name fields to be set already.
void CMkvParser::ValidateSideFile() {
    MkvAnalysisResults& r = m_analysis;
    Status("Analyzing XML...", 97);
    HeaderMetadataTexts texts;
    bool header = ReadHeaderMetadata(m_strFilePath, ".mkv", texts);
    r.bXmlRead = texts.m_bFileRead;
    if (!r.bXmlRead) {
        r.bXmlValid = false;
        return;
    }
    r.bXmlHeaderRead = header;
    if (!header) return;
    r.strXmlStart = texts.m_strStart;
    r.strXmlStop = texts.m_strStop;
    r.strXmlTrace = texts.m_strTrace;
    r.strXmlSequence = texts.m_strSequence;
    r.strXmlContinuation = texts.m_strContinuation;

    RecordingTime start(false, r.strXmlStart);
    if (start.Valid) {
        r.bXmlStart = start.Valid;
        r.strXmlStartDigits = start.FormatDigits();
        // The prefix is the one FillNameFields took from the file name, so the later comparison
        // turns on the time part of the name.
        r.strExpectedFileName = start.MakeFileName(r.strNamePrefix);
        // The duration is rounded to whole seconds and added to the seconds field alone. A start
        // at 10:59:50 plus 599.6 s gives 650 seconds there.
        RecordingTime computed = start;
        // Frame times reach far beyond what a tm's seconds hold.
        computed.Time.tm_sec = static_cast<int>(std::clamp<std::int64_t>(
            sattime::Add(computed.Time.tm_sec, sattime::FromDouble<std::int64_t>(r.dMeasuredDuration + 0.5)),
            std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        // Carries the surplus seconds into the larger fields, 10:59 and 650 s becoming 11:09:50.
        // Without it the comparison by field below would fail for nearly any recording.
        NormaliseCalendarTime(computed.Time);
        RecordingTime stop(false, r.strXmlStop);
        if (stop.Valid) {
            const std::tm& a = stop.Time;
            const std::tm& b = computed.Time;
            // Only date and time of day are compared, and they must agree to the second. The other
            // members of a tm, such as the weekday, play no part.
            r.bXmlStop = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
                         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
            r.strComputedStopDigits = computed.FormatDigits();
        }
    }
    r.bXmlValid = r.bXmlStart && r.bXmlStop;
    // A name with the right digits and underscores still loses its layout finding if it does not
    // carry the start time of the side file.
    r.bNameLayout = r.bNameLayout && r.strFileName == r.strExpectedFileName;
    // The trace count is compared only when the side file gives a number, and the outcome does not
    // enter bXmlValid.
    if (!r.strXmlTrace.empty() && IsNumeric(r.strXmlTrace))
        r.bXmlTraceCount = r.nTracePoints == sattime::FromDouble<std::uint32_t>(std::atof(r.strXmlTrace.c_str()));
    r.bXmlSequence = !r.strXmlSequence.empty() && IsNumeric(r.strXmlSequence);
    r.bXmlContinuation = (r.strXmlContinuation.size() == 4 || r.strXmlContinuation.size() == 5) &&
                         (EqualsNoCase(r.strXmlContinuation, "true") || EqualsNoCase(r.strXmlContinuation, "false"));
    // A continuation must have a sequence number above 1 and a first part exactly 1: "true" with 3
    // passes, "true" with 1 does not. This runs only when both texts are well formed, and it
    // narrows bXmlSequence before the final result is taken.
    if (r.bXmlContinuation && r.bXmlSequence) {
        double s = std::atof(r.strXmlSequence.c_str());
        r.bXmlSequence = EqualsNoCase(r.strXmlContinuation, "true") ? s > 1 : s == 1;
    }
    r.bXmlValid = r.bXmlValid && r.bXmlSequence && r.bXmlContinuation;
}
