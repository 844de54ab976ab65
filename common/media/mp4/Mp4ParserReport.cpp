// The validation report: judges a delivered recording against the camera's
// recording profile and records every finding in Mp4AnalysisResults.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "mp4/CMp4Parser.h"
#include "sidefiles/HeaderMetadata.h"
#include "util/FormatString.h"
#include "util/RecordingTime.h"
#include "util/SaturatingTime.h"
#include "util/StringHelpers.h"

namespace {

using ll = std::int64_t;

// Every time below comes from the file: sums, differences and products of
// them saturate rather than overflow (see SaturatingTime.h).
using sattime::Abs;
using sattime::Add;
using sattime::Mul;
using sattime::Sub;

// The sizes of the profile, the level each must have and the SPS that codes it.
struct SizeRow {
    // The track's display size, which RowFor matches exactly; the coded size stands apart in
    // spsWidth and spsHeight, since 1080 lines do not fill whole macroblock rows.
    std::uint32_t width, height;
    std::int32_t level, spsWidth, spsHeight;
    bool cropped;  // 1080 lines coded as 1088, 4 crop units at the top or the bottom
};
const SizeRow kSizes[] = {
    {1920, 1080, 40, 1920, 1088, true},
    {1280, 720, 31, 1280, 720, false},
    {720, 480, 30, 720, 480, false},
};

// Both dimensions have to match, so 1920x1088 finds no row. The result points into the static
// table, needs no freeing, and is null for a size outside the profile, which callers must allow
// for.
const SizeRow* RowFor(std::uint32_t width, std::uint32_t height) {
    for (const auto& row : kSizes)
        if (row.width == width && row.height == height) return &row;
    return nullptr;
}

// Filled by position from brace lists in ReportVideo, so a change in the order of these fields
// must be made in both calls there too.
struct SpsSizeFacts {
    std::int32_t level, width, height, cropping, left, right, top, bottom;
};

// Points at the result flags to write, in the same order as SpsSizeFacts. JudgeSpsSize writes
// through the pointers without testing them, so none may be null.
struct SpsSizeFlags {
    bool *level, *width, *height, *cropping, *left, *right, *top, *bottom;
};

// Judges an SPS against the row of the track's size; another size leaves
// every flag as it was.
void JudgeSpsSize(const SizeRow* row, const SpsSizeFacts& s, const SpsSizeFlags& f) {
    if (!row) return;
    *f.level = s.level == row->level;
    *f.width = s.width == row->spsWidth;
    *f.height = s.height == row->spsHeight;
    // The two cases expect different values for an absent crop: a cropped row wants left and right
    // to be 0, while an uncropped row wants -1 in the four offsets and fails on 0.
    if (row->cropped) {
        *f.cropping = s.cropping == 1;
        *f.left = s.left == 0;
        *f.right = s.right == 0;
        // Top and bottom are judged as a pair: 0 and 4 pass in either order, 2 and 2 do not. A
        // failing pair writes nothing, so both flags must be false beforehand; ValidateResults
        // clears them.
        if ((s.bottom == 4 && s.top == 0) || (s.bottom == 0 && s.top == 4)) *f.top = *f.bottom = true;
    } else {
        *f.cropping = s.cropping == 0;
        *f.left = s.left == -1;
        *f.right = s.right == -1;
        *f.top = s.top == -1;
        *f.bottom = s.bottom == -1;
    }
}

// The comparison is exact. 30000/1001 computed in double gives the second value and passes, while
// a rate rounded to 29.97 fails.
bool IsProfileFrameRate(double rate) { return rate == 30.0 || rate == 29.97002997002997; }

// substr throws when first lies past the end of the string, so the caller checks the length before
// asking.
bool DigitsAt(const std::string& s, std::size_t first, std::size_t count) {
    return IsNumeric(s.substr(first, count));
}

}  // namespace

// Forwards to the status callback with its third argument fixed at 0. The report's calls pass
// positions that rise from 80 to 97.
void CMp4Parser::Status(const char* text, std::uint64_t position) { m_statusCallback(text, position, 0); }

// Runs the report's steps in a fixed order, because later ones read what earlier ones stored: the
// audio codec step narrows the audio verdict, the trace point step needs the first and last frame
// times, the side file step needs the measured duration and cue count, and the verdicts combine
// the rest.
void CMp4Parser::ValidateResults() {
    Status("Validating Results...", 80);
    Mp4AnalysisResults& r = m_results;
    r.strDurationText = m_fileInfo.m_strDurationText;
    // What this report measures starts afresh, so a second report on the
    // same parser does not keep values of the first.
    r.bVideoAvgDuration = r.bAudioAvgDuration = r.bXmlTraceCount = false;
    // JudgeSpsSize can leave these four untouched when the crop is wrong, so a true value from an
    // earlier report would otherwise survive.
    r.bCodecCropTop = r.bCodecCropBottom = r.bStreamCropTop = r.bStreamCropBottom = false;
    // Starting at the largest value lets the first gap between key frames replace it. With fewer
    // than two key frames it stays there and nMaxGop stays 0, so the GOP check fails.
    r.nMinGop = std::numeric_limits<std::uint32_t>::max();
    r.nMaxGop = 0;
    r.nVideoSkewsOver = r.nVideoDurationsOutOfRange = r.nAudioSkewsOver = r.nAudioDurationsOutOfRange = 0;
    r.llVideoMaxSkew = r.llAudioMaxSkew = 0;
    // The extremes start at opposite ends of the range, so the first duration compared replaces
    // both the minimum and the maximum.
    r.llVideoMinDuration = r.llAudioMinDuration = std::numeric_limits<ll>::max();
    r.llVideoMaxDuration = r.llAudioMaxDuration = std::numeric_limits<ll>::min();
    r.nMp3Frames = r.nMp3BadHeaders = r.nMp3SizeMismatches = r.nMp3PaddingMismatches = 0;
    r.vecMp3BadHeaderFrames.clear();
    r.vecMp3SizeMismatchFrames.clear();
    r.nVttCues = r.nVttNonZeroCues = 0;

    ReportOverview();
    Mp4Track* video = VideoTrack();
    // Without a video track the codec verdict is set to false, which is enough to fail the whole
    // recording in ReportVerdicts. The status step is still sent.
    if (video) {
        ReportVideo(*video);
    } else {
        r.bVideoCodecValid = false;
        Status("Analyzing Video Frames...", 85);
    }
    Mp4Track* audio = AudioTrack();
    if (audio) {
        ReportAudio(*audio);
        ReportAudioCodec(*audio);
    }
    ReportTracePoints();
    ReportSideFile();
    ReportLeftOutSamples();
    ReportVerdicts();
}

// Samples the frame tables left out are missing from every count above.
void CMp4Parser::ReportLeftOutSamples() {
    const Mp4AnalysisResults& r = m_results;
    // A recording with nothing left out gets no section, not even the heading.
    if (r.nMissingSamples == 0 && r.nDamagedSamples == 0) return;
    m_reportCallback("\n");
    m_reportCallback("DAMAGED DATA");
    m_reportCallback("\n");
    if (r.nMissingSamples)
        m_reportCallback(FormatString("%u samples lie outside the file's data: the file was cut short or its sample "
                                      "table is damaged",
                                      r.nMissingSamples));
    if (r.nDamagedSamples)
        m_reportCallback(FormatString("%u samples were left out: too large for a frame, or timed out of step with "
                                      "their track or past the recording's end",
                                      r.nDamagedSamples));
}

void CMp4Parser::ReportOverview() {
    Mp4AnalysisResults& r = m_results;
    // Gives the track that five frames in a row share, or 4 when they are mixed. The caller must
    // make sure that five frames exist from this index on.
    auto sharedTrack = [&](std::size_t from) {
        std::int32_t track = m_vecFrames[from]->track;
        for (std::size_t i = from; i < from + 5; ++i)
            if (m_vecFrames[i]->track != track) return 4;
        return track;
    };
    // The two windows may overlap: with 8 frames they cover indexes 0 to 4 and 3 to 7. Below five
    // frames neither is measured.
    if (m_vecFrames.size() >= 5) {
        r.nFirstFiveTrack = sharedTrack(0);
        r.nLastFiveTrack = sharedTrack(m_vecFrames.size() - 5);
    }
    if (!m_vecFrames.empty()) r.nFirstFrameTrack = m_vecFrames.front()->track;
    // The track's own kind decides the branch, not the map key. If two tracks had the same kind,
    // the one later in map order would supply the values.
    for (const auto& [kind, track] : m_fileInfo.m_mapTracks) {
        if (track->m_ullTrackKind == MP4_VIDEO_TRACK) {
            r.llVideoAvgDuration = track->m_llAverageFrameDuration;
        } else if (track->m_ullTrackKind == MP4_AUDIO_TRACK) {
            r.bHasAudio = true;
            r.strAudioCodecName = track->m_strCodecName;
            r.nAudioSampleRate = track->m_uiSampleRate;
            r.nAudioChannels = track->m_uiAudioChannels;
            r.llAudioAvgDuration = track->m_llAverageFrameDuration;
        }
    }
    // Measures the distance between neighbouring key frames by sample number: key frames at 1, 16
    // and 31 give gaps of 15 and 15. The group after the last key frame has no closing key frame
    // and is measured in ReportVideo instead.
    if (const Mp4Track* video = VideoTrack()) {
        r.nLargestVideoFrame = video->m_uiMaxSampleSize;
        std::uint32_t previousKey = 0;
        bool seenKey = false;
        for (const auto& frame : video->m_vecFrames) {
            if (frame->frameType != MP4_KEY_FRAME) continue;
            // The first key frame has no predecessor, so it sets the starting point without
            // counting as a gap.
            if (seenKey) {
                std::uint32_t gap = frame->sampleId - previousKey;
                r.nMinGop = std::min(r.nMinGop, gap);
                r.nMaxGop = std::max(r.nMaxGop, gap);
            }
            seenKey = true;
            previousKey = frame->sampleId;
        }
    }
    if (!m_vecFrames.empty() && m_vecFrames.front()->track == MP4_AUDIO_TRACK) ++r.nFirstFrameAudioCount;
    r.nIndexPoints = static_cast<std::int32_t>(m_mapIndexPoints.size());

    const std::string& name = r.strFileName;
    // 28 characters are 10 digits, an underscore, 6 digits, an underscore, 6 digits and a
    // 4-character extension. The length test also keeps the fixed indexes inside the string.
    // ReportSideFile later narrows the flag by comparing the whole name.
    if (name.size() == 28)
        r.bNameLayout = DigitsAt(name, 0, 10) && DigitsAt(name, 11, 6) && DigitsAt(name, 18, 6) && name[10] == '_' &&
                        name[17] == '_' && EndsWithNoCase(name, ".mp4");
}

// Judges the SPS of the sample description first, so that the codec verdict exists even for a
// track without frames. It then times the frames, judges the SPS found in the stream by the same
// rules, and combines the single flags into bVideoValid.
void CMp4Parser::ReportVideo(Mp4Track& t) {
    Mp4AnalysisResults& r = m_results;
    // Null when the track's size is not in the profile. The same row serves both SPS checks and
    // the bit rate limits.
    const SizeRow* row = RowFor(t.m_uiVideoWidth, t.m_uiVideoHeight);
    JudgeSpsSize(row,
                 {t.m_iH264SPSLevel, t.m_iH264SPSWidth, t.m_iH264SPSHeight, t.m_iH264SPSCropping, t.m_iH264SPSCropLeft,
                  t.m_iH264SPSCropRight, t.m_iH264SPSCropTop, t.m_iH264SPSCropBottom},
                 {&r.bCodecLevel, &r.bCodecWidth, &r.bCodecHeight, &r.bCodecCropping, &r.bCodecCropLeft,
                  &r.bCodecCropRight, &r.bCodecCropTop, &r.bCodecCropBottom});
    // In H.264, profile number 66 is Baseline.
    r.bCodecProfile = t.m_iH264SPSProfile == 66;
    r.bCodecProgressive = t.m_iH264SPSInterlaced == 0;
    r.bCodecFixedRate = t.m_iH264SPSFixedFrameRate == 1;
    r.bCodecFrameRate = IsProfileFrameRate(t.m_dH264SPSFrameRate);

    // With a chosen reference the SPS must equal it byte for byte. Without one there is nothing to
    // compare, and the presence of VUI data decides both flags.
    if (m_bReferenceChosen) {
        r.bAvcCSpsSizeMatch = t.m_uiH264SPSLen == t.m_uiFixedH264SPSLen;
        // Compares as many bytes as the track's SPS has, so a shorter SPS that merely begins like
        // the reference matches here. The separate size flag is what catches it.
        r.bAvcCSpsMatch = std::memcmp(t.m_ucFixedH264SPS, t.m_ucH264SPS, t.m_uiH264SPSLen) == 0;
    } else {
        r.bAvcCSpsSizeMatch = r.bAvcCSpsMatch = t.m_bH264SPSHasVui;
    }
    r.bAvcCPpsPresent = r.bAvcCPpsPresentCopy = t.m_uiH264PPSLen > 0;
    // Carries the size match into the verdict below, which does not name bAvcCSpsSizeMatch itself.
    r.bAvcCSpsUsable = r.bAvcCSpsSizeMatch && t.m_uiH264PPSLen > 0 && r.bAvcCHasSpsPps;
    r.bAvcCUsable = r.bAvcCSpsMatch && r.bAvcCPpsPresentCopy && r.bAvcCSpsUsable;
    // The fixed rate and frame rate flags of this SPS are recorded but take no part in this
    // verdict; their stream counterparts do count in bVideoValid.
    r.bVideoCodecValid = r.bCodecProfile && t.m_bH264SPSHasVui && r.bCodecLevel && r.bCodecWidth && r.bCodecHeight &&
                         r.bCodecProgressive && r.bCodecCropping && r.bCodecCropLeft && r.bCodecCropRight &&
                         r.bCodecCropTop && r.bCodecCropBottom && r.bAvcCSpsMatch && r.bAvcCPpsPresentCopy &&
                         r.bAvcCSpsUsable && r.bAvcCUsable;

    Status("Analyzing Video Frames...", 85);
    // H.264 timing counts two ticks to a frame, hence the factor 2 below: 1001 units at a time
    // scale of 60000 give 2002/60000, about 0.03337 seconds.
    const auto& vui = m_sampleDescriptionSps.vui;
    // Seconds per frame by the avcC SPS timing; 0 when it has none.
    const double spsFrameTime = vui.time_scale ? 2.0 * vui.num_units_in_tick / vui.time_scale : 0.0;
    // Allows half a percent either way, in units of 100 ns. At 30 frames a second the limits are
    // about 331,667 and 335,000. Without both parameter sets or without timing, the limits already
    // in the results stay in force.
    if (m_bSpsCaptured && m_bPpsCaptured && spsFrameTime > 0) {
        r.dSpsFrameTime = spsFrameTime;
        r.llMinFrameDuration = sattime::SecondsToHns(spsFrameTime * 0.995);
        r.llMaxFrameDuration = sattime::SecondsToHns(spsFrameTime * 1.005);
    }
    // The early return leaves the codec verdict above as it stands and protects the front and back
    // calls below.
    if (t.m_vecFrames.empty()) {
        // Nothing to time: the frame checks cannot pass.
        r.bVideoValid = false;
        return;
    }
    const ll first = t.m_vecFrames.front()->time;
    const ll last = t.m_vecFrames.back()->time;
    r.llVideoFrameDuration = r.llVideoFrameDurationCopy = t.m_llFrameDuration;
    r.llFirstVideoTime = first;
    r.llLastVideoTime = last;
    // The last video time is taken relative to the first frame of the whole recording, whichever
    // track that belongs to. A 100,000,000 duration with a last frame 99,666,567 after the start
    // leaves a gap of 333,433.
    r.llVideoTailGap = Sub(m_fileInfo.m_llDuration, Sub(last, m_vecFrames.front()->time));
    // With VUI timing, 10 seconds at 1/30 second give 300. Without VUI, the integer division has
    // already dropped the remainder: 100,000,000 / 333,333 gives 300. With VUI but no timing,
    // neither branch sets the count.
    if (t.m_bH264SPSHasVui && spsFrameTime > 0) {
        r.nExpectedVideoFrames =
            sattime::FromDouble<std::uint32_t>(m_fileInfo.m_dDurationSeconds / spsFrameTime + 0.5);
    } else if (!t.m_bH264SPSHasVui && t.m_llFrameDuration > 0) {
        r.nExpectedVideoFrames = sattime::FromDouble<std::uint32_t>(
            static_cast<double>(m_fileInfo.m_llDuration / t.m_llFrameDuration) + 0.001);
    }
    // One frame duration is added because the last timestamp marks where that frame starts. For
    // 300 even frames of 333,333, 299 steps plus one give 99,999,900, the same as the count times
    // the duration on the next line.
    r.llVideoSpan = Add(t.m_llFrameDuration, Sub(last, first));
    r.llVideoCountTime = Mul(t.m_llFrameDuration, r.nVideoFrames);
    if (r.nVideoFrames) r.llAverageVideoFrame = t.m_ullTotalFrameBytes / r.nVideoFrames;

    if (m_bReportVideoFrames) {
        m_reportCallback("\n");
        m_reportCallback("VIDEO FRAME DURATIONS AND TIMESTAMP SKEW");
        m_reportCallback("\n");
    }
    // One pass gathers skew, duration extremes and the out-of-range count, and writes the optional
    // listing as it goes.
    for (std::size_t i = 0; i < t.m_vecFrames.size(); ++i) {
        const MP4_FRAME& f = *t.m_vecFrames[i];
        // The expected time is computed from the frame's index, not by summing rounded durations,
        // so rounding errors do not pile up. At 30 frames a second, index 30 is due 10,000,000
        // after the first frame.
        const ll expected = Add(first, sattime::SecondsToHns(static_cast<double>(i) * spsFrameTime));
        const ll skew = Sub(f.time, expected);
        // 1,000,000 units of 100 ns are 100 ms, about three frames at 30 frames a second. Exactly
        // 100 ms still passes.
        if (Abs(skew) > 1000000) ++r.nVideoSkewsOver;
        // Compares by size but stores the signed value, so -400,000 replaces 300,000 and the
        // report shows the direction. On a tie the earlier frame stays.
        if (Abs(skew) > Abs(r.llVideoMaxSkew)) {
            r.llVideoMaxSkew = skew;
            r.nVideoMaxSkewSample = f.sampleId;
        }
        if (f.duration < r.llMinFrameDuration || f.duration > r.llMaxFrameDuration) ++r.nVideoDurationsOutOfRange;
        // The last frame is kept out of the minimum and maximum, although the out-of-range count
        // above includes it.
        if (i + 1 < t.m_vecFrames.size()) {
            if (f.duration < r.llVideoMinDuration) r.llVideoMinDuration = f.duration, r.nVideoMinDurationSample = f.sampleId;
            if (f.duration > r.llVideoMaxDuration) r.llVideoMaxDuration = f.duration, r.nVideoMaxDurationSample = f.sampleId;
        }
        if (m_bReportVideoFrames)
            m_reportCallback(FormatString("Video Frame No: %05u, Duration: %06lld ns, Actual Timestamp: %010lld ns, "
                                          "Expected Timestamp: %010lld ns, Timestamp Skew: %05lld ns",
                                          f.sampleId, static_cast<long long>(f.duration),
                                          static_cast<long long>(f.time), static_cast<long long>(expected),
                                          static_cast<long long>(skew)));
    }

    r.bStreamFixedRate = t.m_iStreamH264SPSFixedFrameRate == 1;
    r.bStreamFrameRate = IsProfileFrameRate(t.m_dStreamH264SPSFrameRate);
    // The SPS carried in the stream is held to the same reference as the one in the sample
    // description, with the same fallback to VUI.
    if (m_bReferenceChosen) {
        r.bStreamSpsSizeMatch = t.m_uiStreamH264SPSLen == t.m_uiFixedH264SPSLen;
        r.bStreamSpsMatch = std::memcmp(t.m_ucFixedH264SPS, t.m_ucStreamH264SPS, t.m_uiStreamH264SPSLen) == 0;
    } else {
        r.bStreamSpsSizeMatch = r.bStreamSpsMatch = t.m_bStreamH264SPSHasVui;
    }
    r.bStreamPps = r.bStreamPpsCopy = t.m_uiStreamH264PPSLen > 0;

    // Both limits are inclusive. They come from the SPS timing set further up, so this must stay
    // after that step.
    auto inRange = [&](ll v) { return r.llMinFrameDuration <= v && v <= r.llMaxFrameDuration; };
    const bool single = r.nVideoDurationsOutOfRange == 1;
    r.bVideoMinDuration = inRange(r.llVideoMinDuration) || (single && r.nVideoMinDurationSample == r.nVideoFrames &&
                                                             r.llVideoMinDuration < r.llVideoFrameDuration);
    if (inRange(r.llVideoAvgDuration)) r.bVideoAvgDuration = true;
    r.bVideoMaxDuration = inRange(r.llVideoMaxDuration) || (single && r.nVideoMaxDurationSample == r.nVideoFrames &&
                                                             r.llVideoMaxDuration < Mul(2, r.llVideoFrameDuration));

    // Searches backwards for the last key frame and counts from it to the end, itself included:
    // index 285 of 300 frames gives 15. Testing before the decrement lets the unsigned index stop
    // at 0 without wrapping.
    for (std::size_t i = t.m_vecFrames.size(); i-- > 0;) {
        if (t.m_vecFrames[i]->frameType == MP4_KEY_FRAME) {
            r.nLastGop = static_cast<std::uint32_t>(t.m_vecFrames.size() - i);
            break;
        }
    }
    // Megabits per second: 12,500,000 bytes are 100 megabits, and a total duration of 100,000,000
    // is 10 seconds, giving 10. The test avoids dividing by zero.
    if (t.m_llTotalFrameDuration > 0)
        r.dBitRate = static_cast<double>(t.m_ullTotalFrameBytes) * 8.0 / 1000000.0 /
                     (static_cast<double>(t.m_llTotalFrameDuration) / 10000000.0);

    // The stream's SPS is judged against the row of the track's size, so both SPS have to describe
    // the same picture.
    JudgeSpsSize(row,
                 {t.m_iStreamH264SPSLevel, t.m_iStreamH264SPSWidth, t.m_iStreamH264SPSHeight, t.m_iStreamH264SPSCropping,
                  t.m_iStreamH264SPSCropLeft, t.m_iStreamH264SPSCropRight, t.m_iStreamH264SPSCropTop,
                  t.m_iStreamH264SPSCropBottom},
                 {&r.bStreamLevel, &r.bStreamWidth, &r.bStreamHeight, &r.bStreamCropping, &r.bStreamCropLeft,
                  &r.bStreamCropRight, &r.bStreamCropTop, &r.bStreamCropBottom});
    // The limits are in megabits per second and chosen by width alone, which is enough because the
    // widths in the table differ. A rate of 10 passes for 1920 but not for 1280.
    if (row) {
        const double lo = row->width == 1920 ? 6.2 : row->width == 1280 ? 6.1 : 2.3;
        const double hi = row->width == 1920 ? 13.9 : row->width == 1280 ? 6.2 : 2.4;
        r.bBitRate = lo <= r.dBitRate && r.dBitRate <= hi;
    }
    r.bLengthPrefixedSamples = r.nSampleNalFormat == 1;
    r.bStreamProfile = t.m_iStreamH264SPSProfile == 66;
    r.bStreamProgressive = t.m_iStreamH264SPSInterlaced == 0;

    r.bAverageFrameSize = r.llAverageVideoFrame > 0;
    r.bLargestFrame = r.nLargestVideoFrame > 0;
    r.bVideoBytes = t.m_ullTotalFrameBytes > 0;
    // Complete groups must be exactly 15 frames long. The last group may be shorter, as the next
    // check allows.
    r.bGopLength = r.nMaxGop == 15 && r.nMinGop == 15;
    r.bLastGop = r.nLastGop <= 15;
    // The counts are widened to signed 64 bits before subtracting, since 299 - 300 in unsigned
    // arithmetic would wrap to a huge number instead of -1.
    r.bVideoFrameCount = Abs(ll{r.nVideoFrames} - ll{r.nExpectedVideoFrames}) <= 1;
    r.bKeyFramesPresent = r.nKeyFrames > 0;
    r.bIdrSeiRule = r.nIdrSeiSpsPps <= 1;
    // Either the IDR frames with SPS and PPS account for the key frames, or exactly one also
    // carries SEI and is counted apart. For 20 key frames, 20 passes, and so does 19 together with
    // one SEI case.
    r.bIdrSpsPpsRule =
        r.nIdrSpsPps == r.nKeyFrames || (r.nIdrSeiSpsPps == 1 && ll{r.nIdrSpsPps} == ll{r.nKeyFrames} - 1);
    r.bNoIdrPpsWithoutSps = r.nIdrPpsNoSps == 0;
    r.bNoIdrWithoutPps = r.nIdrNoPps == 0;
    r.bNoIFrameSeiSpsPps = r.nIFrameSeiSpsPps == 0;
    r.bNoIFrameSpsPps = r.nIFrameSpsPps == 0;
    r.bNoIFramePpsNoSps = r.nIFramePpsNoSps == 0;
    r.bNoIFrameNoPps = r.nIFrameNoPps == 0;
    // P frames and key frames together must make up the video frames, give or take one: 280 - 300
    // + 20 is 0.
    r.bPFrameCount = Abs(ll{r.nPFrames} - ll{r.nVideoFrames} + ll{r.nKeyFrames}) <= 1;
    r.bNoBFrames = r.nBFrames == 0;
    r.bVideoDurations = r.bVideoMinDuration && r.bVideoMaxDuration && r.bVideoAvgDuration;
    r.bVideoSkewCount = r.nVideoSkewsOver == 0;
    r.bVideoMaxSkew = Abs(r.llVideoMaxSkew) <= 1000000;
    // Five video frames in a row at the start or end mean that audio is not interleaved there.
    // Without an audio track there is nothing to interleave, so both checks pass.
    r.bVideoNotAllFirst = !AudioTrack() || r.nFirstFiveTrack != MP4_VIDEO_TRACK;
    r.bVideoNotAllLast = !AudioTrack() || r.nLastFiveTrack != MP4_VIDEO_TRACK;
    r.bVideoTail = Mul(2, r.llVideoFrameDuration) > r.llVideoTailGap;
    // The time by frame count and the time by timestamps may differ by just under 1.05 frames, so
    // one missing or extra frame is tolerated but two are not.
    r.bVideoSpan = 1.05 * static_cast<double>(r.llVideoFrameDurationCopy) >
                   static_cast<double>(Abs(Sub(r.llVideoCountTime, r.llVideoSpan)));

    // A new video check affects the verdict only once its flag is added to this expression.
    r.bVideoValid = r.bLengthPrefixedSamples && r.bAverageFrameSize && r.bBitRate && r.bLargestFrame &&
                    r.bVideoBytes && r.bGopLength && r.bLastGop && r.bVideoFrameCount && r.bKeyFramesPresent &&
                    r.bNoIFrameSeiSpsPps && r.bNoIFrameSpsPps && r.bNoIFramePpsNoSps && r.bNoIFrameNoPps &&
                    r.bPFrameCount && r.bNoBFrames && r.bVideoDurations && r.bVideoSkewCount && r.bVideoMaxSkew &&
                    r.bVideoNotAllFirst && r.bVideoNotAllLast && r.bVideoTail && r.bVideoSpan && r.bStreamPps &&
                    r.bStreamPpsCopy && r.bStreamSpsSizeMatch && r.bStreamSpsMatch && r.bStreamProfile &&
                    r.bStreamLevel && r.bStreamWidth && r.bStreamHeight && r.bStreamFixedRate &&
                    r.bStreamFrameRate && r.bStreamProgressive && r.bStreamCropping && r.bStreamCropLeft &&
                    r.bStreamCropRight && r.bStreamCropTop && r.bStreamCropBottom && r.bNoIdrWithoutPps &&
                    r.bIdrSpsPpsRule && r.bNoIdrPpsWithoutSps && r.bIdrSeiRule;
}

// Follows the pattern of ReportVideo, but takes the expected frame time from the codec's sampling
// rate. The verdict it stores is provisional: ReportAudioCodec narrows it afterwards.
void CMp4Parser::ReportAudio(Mp4Track& a) {
    Mp4AnalysisResults& r = m_results;
    Status("Analyzing Audio Frames...", 90);
    // Stored before the test for an empty track, because ReportTracePoints reads the frame
    // duration in either case.
    r.llAudioFrameDuration = r.llAudioFrameDurationCopy = a.m_llFrameDuration;
    if (a.m_vecFrames.empty()) {
        r.bAudioValid = false;
        return;
    }
    const ll first = a.m_vecFrames.front()->time;
    const ll last = a.m_vecFrames.back()->time;
    r.llFirstAudioTime = first;
    r.llLastAudioTime = last;
    r.llAudioTailGap = Sub(m_fileInfo.m_llDuration, last);
    // 100,000,000 / 213,333 is 468.75, and the added 0.5 brings it to 469.25 for a count of 469. A
    // zero frame duration skips the division.
    if (a.m_llFrameDuration > 0)
        r.nExpectedAudioFrames = sattime::FromDouble<std::uint32_t>(
            static_cast<double>(m_fileInfo.m_llDuration) / static_cast<double>(a.m_llFrameDuration) + 0.5);
    r.llAudioSpan = Add(Sub(last, first), a.m_llFrameDuration);
    r.llAudioCountTime = Mul(ll{r.nAudioFrames}, a.m_llFrameDuration);

    const bool aac = a.m_iAudioCodec == 1;
    // The nominal frame time stays fractional: 1024 samples at 48000 Hz last 213,333.33 units and
    // 1152 at 44100 Hz about 261,224.5. Rounding it first would add an error that grows with the
    // frame index. It stays 0 when the rate is unknown.
    double nominal = 0.0;
    if (aac && a.m_uiAacSamplingRate) nominal = static_cast<double>(a.m_uiAacFrameLength) / a.m_uiAacSamplingRate * 1e7;
    if (!aac && a.m_uiMp3SamplingRate) nominal = 1152.0 / a.m_uiMp3SamplingRate * 1e7;
    // The limits lie about 20 percent either side of the nominal time: 213,333 gives 170,666 to
    // 256,000 for AAC, and 261,224 gives 208,979 to 313,469 for MP3. A codec value other than 1
    // gets the MP3 limits.
    const ll low = aac ? 170666 : 208979;
    const ll high = aac ? 256000 : 313469;

    if (m_bReportAudioFrames) {
        m_reportCallback("\n");
        m_reportCallback("AUDIO FRAME DURATIONS AND TIMESTAMP SKEW");
        m_reportCallback("\n");
    }
    for (std::size_t i = 0; i < a.m_vecFrames.size(); ++i) {
        const MP4_FRAME& f = *a.m_vecFrames[i];
        const ll expected = Add(first, sattime::FromDouble<ll>(static_cast<double>(i) * nominal + 0.5));
        const ll skew = Sub(f.time, expected);
        // Audio may stray by 250 ms, against 100 ms for video.
        if (Abs(skew) > 2500000) ++r.nAudioSkewsOver;
        if (Abs(skew) > Abs(r.llAudioMaxSkew)) {
            r.llAudioMaxSkew = skew;
            r.nAudioMaxSkewSample = f.sampleId;
        }
        if (f.duration < low || f.duration > high) ++r.nAudioDurationsOutOfRange;
        // As for video, the last frame does not enter the minimum and maximum.
        if (i + 1 < a.m_vecFrames.size()) {
            if (f.duration < r.llAudioMinDuration) r.llAudioMinDuration = f.duration, r.nAudioMinDurationSample = f.sampleId;
            if (f.duration > r.llAudioMaxDuration) r.llAudioMaxDuration = f.duration, r.nAudioMaxDurationSample = f.sampleId;
        }
        if (m_bReportAudioFrames)
            m_reportCallback(FormatString("Audio Frame No: %05u, Duration: %06lld ns, Actual Timestamp: %010lld ns, "
                                          "Expected Timestamp: %010lld ns, Timestamp Skew: %05lld ns",
                                          f.sampleId, static_cast<long long>(f.duration),
                                          static_cast<long long>(f.time), static_cast<long long>(expected),
                                          static_cast<long long>(skew)));
    }
    auto inRange = [&](ll v) { return low <= v && v <= high; };
    const bool single = r.nAudioDurationsOutOfRange == 1;
    r.bAudioMinDuration = inRange(r.llAudioMinDuration) || (single && r.nAudioMinDurationSample == r.nAudioFrames &&
                                                             r.llAudioMinDuration < r.llAudioFrameDuration);
    if (inRange(r.llAudioAvgDuration)) r.bAudioAvgDuration = true;
    // The exception allows a last frame up to twice the frame time, as for video.
    r.bAudioMaxDuration = inRange(r.llAudioMaxDuration) || (single && r.nAudioMaxDurationSample == r.nAudioFrames &&
                                                             r.llAudioMaxDuration < Mul(2, r.llAudioFrameDuration));

    // The profile ties the sampling rate to the codec: 48000 Hz for AAC, 44100 Hz for MP3.
    r.bAudioSampleRate = r.nAudioSampleRate == (aac ? 48000u : 44100u);
    r.bAudioStereo = r.nAudioChannels == 2;
    r.bAudioFrameCount = Abs(ll{r.nAudioFrames} - ll{r.nExpectedAudioFrames}) <= 1;
    r.bAudioDurations = r.bAudioMinDuration && r.bAudioMaxDuration && r.bAudioAvgDuration;
    r.bAudioSkewCount = r.nAudioSkewsOver == 0;
    r.bAudioMaxSkew = Abs(r.llAudioMaxSkew) <= 2500000;
    r.bAudioSpan = 1.05 * static_cast<double>(r.llAudioFrameDurationCopy) >
                   static_cast<double>(Abs(Sub(r.llAudioCountTime, r.llAudioSpan)));
    // A mixed group of five was stored as 4 by ReportOverview; these two checks reject a group
    // made up of audio alone.
    r.bAudioNotAllFirst = r.nFirstFiveTrack != MP4_AUDIO_TRACK;
    r.bAudioNotAllLast = r.nLastFiveTrack != MP4_AUDIO_TRACK;
    r.bAudioTail = Mul(2, r.llAudioFrameDuration) > r.llAudioTailGap;
    r.bAudioValid = r.bHasAudio && (r.bAudioAac || r.bAudioMp3) && r.bAudioSampleRate && r.bAudioStereo &&
                    r.bAudioFrameCount && r.bAudioDurations && r.bAudioSkewCount && r.bAudioMaxSkew &&
                    r.bAudioSpan && r.bAudioNotAllFirst && r.bAudioNotAllLast && r.bAudioTail;
}

// Has to run after ReportAudio, because it combines its own checks with the bAudioValid found
// there. A codec value other than 0 or 1 leaves that verdict unchanged.
void CMp4Parser::ReportAudioCodec(Mp4Track& a) {
    Mp4AnalysisResults& r = m_results;
    if (a.m_iAudioCodec == 1) {
        // 1024 samples at 48000 Hz last 213,333.33 units of 100 ns; the stored whole number must
        // match exactly.
        r.bAacFrameDuration = a.m_llFrameDuration == 213333;
        r.bAacProfile = a.m_uiAacProfile == 1;
        r.bAacSampleRate = a.m_uiAacSamplingRate == 48000;
        r.bAacChannels = a.m_uiAacChannelConfig == 2;
        r.bAacProfileByte = a.m_uiAacProfileByte == 1;
        r.bAacSettings =
            r.bAacFrameDuration && r.bAacProfile && r.bAacSampleRate && r.bAacChannels && r.bAacProfileByte;
        // The file's own configuration bytes are reported when the settings pass; otherwise the
        // default ones take their place.
        if (r.bAacSettings) {
            r.vecAacConfig.assign(a.m_ucEsConfig, a.m_ucEsConfig + a.m_uiEsConfigLen);
        } else {
            r.vecAacConfig.assign(a.m_ucDefaultEsConfig, a.m_ucDefaultEsConfig + a.m_uiDefaultEsConfigLen);
        }
        r.bAacSettingsCopy1 = r.bAacSettingsCopy2 = r.bAacSettings;
        r.bAudioValid = r.bAudioValid && r.bAudioConfigRead && r.bAacSettings;
    } else if (a.m_iAudioCodec == 0) {
        // Must come before the flags below, which read the counters it fills.
        ReportMp3Frames();
        r.bMp3Headers = r.nMp3BadHeaders == 0;
        r.bMp3FrameCount = r.nMp3Frames == r.nAudioFrames;
        r.bMp3Sync = r.nAudioSyncErrors == 0;
        r.bMp3Sizes = r.nMp3SizeMismatches == 0;
        // The padding result is reported but does not count towards this verdict.
        r.bAudioValid = r.bAudioValid && r.bMp3Headers && r.bMp3FrameCount && r.bMp3Sync && r.bMp3Sizes;
    }
}

void CMp4Parser::ReportMp3Frames() {
    Mp4AnalysisResults& r = m_results;
    // The two 49-frame padding cycles of 128 kbit/s at 44.1 kHz (20,480 bytes).
    std::uint32_t patterns[2][49];
    // A frame of 1152 samples at this rate averages 417.96 bytes, so most frames are padded to
    // 418. 47 frames of 418 and 2 of 417 make the 20,480 bytes of a cycle.
    for (auto& pattern : patterns)
        for (auto& size : pattern) size = 418;
    patterns[0][23] = patterns[0][48] = 417;
    patterns[1][24] = patterns[1][48] = 417;
    int foundPattern = -1;
    std::size_t foundOffset = 0;
    // The recording may begin anywhere in the cycle, so the first 49 frames are compared at each
    // starting offset. If the 417-byte frames are at indexes 5 and 30, pattern 0 fits at offset
    // 18, as 18 + 5 is 23 and 18 + 30 is 48. Fewer than 49 frames cannot identify a pattern.
    if (m_vecMp3Frames.size() >= 49) {
        for (int p = 0; p < 2 && foundPattern < 0; ++p) {
            for (std::size_t o = 0; o < 49 && foundPattern < 0; ++o) {
                bool match = true;
                for (std::size_t j = 0; j < 49 && match; ++j)
                    match = m_vecMp3Frames[j].ActualSize == patterns[p][(o + j) % 49];
                // Setting foundPattern also ends both outer loops, so the first fit is kept.
                if (match) foundPattern = p, foundOffset = o;
            }
        }
    }
    r.bMp3PatternFound = foundPattern >= 0;
    Status("Analyzing MP3 Frames...", 95);
    r.nMp3Frames = static_cast<std::uint32_t>(m_vecMp3Frames.size());
    m_reportCallback("\n");
    m_reportCallback("MP3 FRAMES");
    m_reportCallback("\n");
    for (std::size_t i = 0; i < m_vecMp3Frames.size(); ++i) {
        MP3_FRAME& frame = m_vecMp3Frames[i];
        // Frame numbers in the report start at 1, while the vector index starts at 0.
        const auto n = static_cast<std::uint32_t>(i + 1);
        if (!frame.MatchesReference) {
            ++r.nMp3BadHeaders;
            r.vecMp3BadHeaderFrames.push_back(n);
        }
        if (frame.ActualSize != frame.ExpectedSize) {
            ++r.nMp3SizeMismatches;
            r.vecMp3SizeMismatchFrames.push_back(n);
        }
        if (foundPattern >= 0) {
            // The cycle found at the start is carried on through the whole recording: index 49
            // expects the same size as index 0. The value is stored in the frame before Describe
            // is called below.
            frame.ExpectedCbrSize = patterns[foundPattern][(foundOffset + i) % 49];
            if (frame.ActualSize != frame.ExpectedCbrSize) ++r.nMp3PaddingMismatches;
        }
        m_reportCallback(FormatString("MP3 Frame: %05u, ", n) + frame.Describe());
    }
    // Without a recognised pattern no mismatch was counted, so the count of 0 alone must not pass.
    r.bMp3Padding = foundPattern >= 0 && r.nMp3PaddingMismatches == 0;
}

// Measures from the earliest first frame to the latest end of a last frame across both tracks.
// With both starting at 0, audio ending at 100,053,177 and video at 99,999,900, the result is
// 100,053,177. The side file check derives the stop time from it.
void CMp4Parser::ReportTracePoints() {
    Mp4AnalysisResults& r = m_results;
    r.llMeasuredDuration = Sub(std::max(Add(r.llLastAudioTime, r.llAudioFrameDuration),
                                        Add(r.llLastVideoTime, r.llVideoFrameDuration)),
                               std::min(r.llFirstAudioTime, r.llFirstVideoTime));
    r.llDuration = m_fileInfo.m_llDuration;
    // The stated duration may differ by up to one video frame: 100,000,000 against 100,053,177 is
    // 53,177 apart and passes with a frame of 333,333.
    r.bDurationMatchesFrames = Abs(Sub(r.llMeasuredDuration, r.llDuration)) <= r.llVideoFrameDuration;
    Status("Analyzing Tracepoints...", 95);
    LoadVttFile();
    for (const auto& [start, end] : m_vecAllCues) {
        ++r.nVttCues;
        if (!(start == end)) ++r.nVttNonZeroCues;
    }
    // Also true when there are no cues at all; whether the cue file exists is judged separately in
    // ReportVerdicts.
    r.bVttCuesZeroLength = r.nVttNonZeroCues == 0;
}

// Compares the XML side file with what was measured, so the frame times, the cue count and the
// name layout must be ready. An unreadable file and one that cannot be parsed are recorded apart,
// and both end the step early.
void CMp4Parser::ReportSideFile() {
    Mp4AnalysisResults& r = m_results;
    Status("Analyzing XML...", 97);
    HeaderMetadataTexts texts;
    const bool parsed = ReadHeaderMetadata(m_strFileName, ".mp4", texts);
    r.bXmlRead = texts.m_bFileRead;
    if (!r.bXmlRead) {
        r.bXmlValid = false;
        return;
    }
    r.bXmlHeaderRead = parsed;
    if (!parsed) return;
    r.strXmlStart = texts.m_strStart;
    r.strXmlStop = texts.m_strStop;
    r.strXmlTrace = texts.m_strTrace;
    r.strXmlSequence = texts.m_strSequence;
    r.strXmlContinuation = texts.m_strContinuation;

    // Length and characters are both checked, so signs, spaces and separators are refused before
    // the text is read as a time.
    auto isFourteenDigits = [](const std::string& s) {
        return s.size() == 14 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (isFourteenDigits(r.strXmlStart)) {
        RecordingTime start(false, r.strXmlStart);
        r.bXmlStart = start.Valid;
        r.strXmlStartDigits = start.FormatDigits();
        // Rebuilds the name that the start time and prefix call for. An .mkv ending is exchanged
        // for .mp4 so that it can be compared with this recording's name.
        std::string expected = start.MakeFileName(r.strNamePrefix);
        if (EndsWithNoCase(expected, ".mkv")) expected.replace(expected.size() - 4, 4, ".mp4");
        r.strExpectedFileName = expected;
        // The stop time is worked out as start plus measured duration. A start at 23:59:55 with
        // 10.005 seconds rounds to 10 and puts 65 in tm_sec, which normalising turns into 00:00:05
        // on the next day.
        std::tm stop = start.Time;
        const ll seconds = sattime::FromDouble<ll>(static_cast<double>(r.llMeasuredDuration) / 10000000.0 + 0.5);
        // The duration comes from the file and may exceed an int, so the sum is clamped before it
        // is narrowed to tm_sec.
        stop.tm_sec = static_cast<int>(std::clamp<ll>(Add(stop.tm_sec, seconds), std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
        NormaliseCalendarTime(stop);
        if (isFourteenDigits(r.strXmlStop)) {
            RecordingTime given(false, r.strXmlStop);
            // The stop time must agree to the second; there is no tolerance beyond the rounding
            // above.
            r.bXmlStop = given.Valid && given.Time.tm_year == stop.tm_year && given.Time.tm_mon == stop.tm_mon &&
                         given.Time.tm_mday == stop.tm_mday && given.Time.tm_hour == stop.tm_hour &&
                         given.Time.tm_min == stop.tm_min && given.Time.tm_sec == stop.tm_sec;
            // std::tm counts years from 1900 and months from 0, hence the two corrections.
            r.strComputedStopDigits = FormatString("%d%02d%02d%02d%02d%02d", stop.tm_year + 1900, stop.tm_mon + 1,
                                                   stop.tm_mday, stop.tm_hour, stop.tm_min, stop.tm_sec);
        }
    }
    r.bXmlValid = r.bXmlStart && r.bXmlStop;
    // Narrows the layout result from ReportOverview. This comparison is case-sensitive, unlike the
    // extension test made there.
    r.bNameLayout = r.bNameLayout && r.strFileName == r.strExpectedFileName;
    if (!r.strXmlTrace.empty() && IsNumeric(r.strXmlTrace)) {
        r.nXmlTraceCount = std::atoi(r.strXmlTrace.c_str());
        r.bXmlTraceCount = r.nVttCues == static_cast<std::uint32_t>(r.nXmlTraceCount);
        // A trace count above zero calls for a cue file, and zero calls for none: 3 with a file
        // agrees, 0 with a file does not.
        r.bVttAgreesWithXml = (r.nXmlTraceCount != 0) == r.bVttExists;
    }
    r.bXmlSequence = !r.strXmlSequence.empty() && IsNumeric(r.strXmlSequence);
    r.bXmlContinuation = (r.strXmlContinuation.size() == 4 || r.strXmlContinuation.size() == 5) &&
                         (EqualsNoCase(r.strXmlContinuation, "true") || EqualsNoCase(r.strXmlContinuation, "false"));
    // A continued recording must have a sequence number above 1, and one that is not continued
    // must have exactly 1. So "true" with 1 fails, as does "false" with 2.
    if (r.bXmlContinuation && r.bXmlSequence) {
        const int sequence = std::atoi(r.strXmlSequence.c_str());
        r.bXmlSequence = EqualsNoCase(r.strXmlContinuation, "true") ? sequence > 1 : sequence == 1;
    }
    r.bXmlValid = r.bXmlValid && r.bXmlSequence && r.bXmlContinuation;
}

// Runs last, since it combines the results of the earlier steps. Trace point code 3 is the one
// that fails the recording; 1 means cues that were read and have zero length, and 2 means neither
// side file was there.
void CMp4Parser::ReportVerdicts() {
    Mp4AnalysisResults& r = m_results;
    if (!r.bXmlRead) {
        if (!r.bVttExists) r.nTracePointCode = 2;
        else r.nTracePointCode = r.bVttRead && r.bVttCuesZeroLength ? 1 : 3;
    } else if (!r.bVttAgreesWithXml) {
        // The XML was read but its trace count and the presence of the cue file do not agree, so
        // the cues themselves are not looked at.
        r.nTracePointCode = 3;
    } else if (r.bVttExists) {
        r.bVttCueCountMatches = r.nVttCues == static_cast<std::uint32_t>(r.nXmlTraceCount);
        r.nTracePointCode = r.bVttCueCountMatches && r.bVttRead && r.bVttCuesZeroLength ? 1 : 3;
    }
    // The layout flag already includes the comparison with the expected name when the side file
    // was parsed.
    r.bFileNameValid = r.bNameLayout && r.bNamePrefixNumeric && r.bNameTimeValid;
    // Samples left out were never checked: the recording is not whole.
    r.bAllValid = r.bVideoCodecValid && r.nTracePointCode != 3 && r.bVideoValid && r.bAudioValid && r.bXmlValid &&
                  r.bFileNameValid && r.nMissingSamples == 0 && r.nDamagedSamples == 0;
}
