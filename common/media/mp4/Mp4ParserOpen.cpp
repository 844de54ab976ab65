// Open, the parse-state loop, the moov probe of a start-up parse and the
// reading of the movie and its tracks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "h264/SpsReader.h"
#include "log/FILELog.h"
#include "mp4/MoovLocator.h"
#include "mp4/Mp4ByteSource.h"
#include "mp4/Mp4File.h"
#include "mp4/Mp4FrameChecks.h"
#include "mp4/Mp4TrackRules.h"
#include "mp4/CMp4Parser.h"
#include "util/AacAdts.h"
#include "util/BitReader.h"
#include "util/SaturatingTime.h"
#include "util/StringHelpers.h"
#include "win32/Files.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

namespace {

// The common name of an MP4 video sample entry, for the user.
const char* VideoCodingName(const std::string& entry) {
    // Parse asks for a name only when no avc1 track was seen, so plain H.264 has no row here. The
    // entry is compared as a whole string, and one that matches no row falls through to the
    // wording below the loop.
    static const struct {
        const char* entry;
        const char* name;
    } kNames[] = {{"hvc1", "HEVC (H.265)"}, {"hev1", "HEVC (H.265)"}, {"vp09", "VP9"},  {"vp08", "VP8"},
                  {"av01", "AV1"},          {"mp4v", "MPEG-4 Part 2"}, {"s263", "H.263"}, {"jpeg", "Motion JPEG"},
                  {"avc3", "H.264 with its parameter sets in the stream only"}};
    for (const auto& row : kNames)
        if (entry == row.entry) return row.name;
    return "of an unknown kind";
}

// Samples per MPEG audio frame by version bits (3 MPEG-1, 2 MPEG-2, 0
// MPEG-2.5) and layer bits (3 Layer I, 2 Layer II, 1 Layer III).
std::uint32_t Mp3SamplesPerFrame(std::uint32_t versionBits, std::uint32_t layerBits) {
    if (layerBits == 3) return 384;
    if (layerBits == 2) return 1152;
    if (layerBits == 1) return versionBits == 3 ? 1152 : 576;
    return 0;
}

// A frame's duration in 100-ns units, held within the longest recording: a
// parameter set can claim a frame rate of almost nothing.
std::int64_t FrameHns(double seconds) {
    return std::min(sattime::SecondsToHns(seconds), sattime::kLongestRecordingHns);
}

// N is deduced from the destination array, so the size check follows the record's buffer if that
// is ever resized. On refusal neither the buffer nor the length is touched, so the caller still
// sees the length that was there before.
template <std::size_t N>
bool CopyUnit(const std::vector<std::uint8_t>& unit, std::uint8_t (&buffer)[N], std::uint32_t& length) {
    // A unit longer than its record buffer is not kept: a cut parameter set
    // would be worse than none.
    if (unit.empty() || unit.size() > N) return false;
    std::memcpy(buffer, unit.data(), unit.size());
    length = static_cast<std::uint32_t>(unit.size());
    return true;
}

// A recording on a share ("\\server\share\...") read in place through the
// platform's file calls, which hand share names to the share client.
class CShareStreamSource : public mp4::IMp4ByteSource {
public:
    // Takes over the stream: the destructor closes it, so the caller must not. The size is the one
    // measured at opening and is not measured again.
    CShareStreamSource(std::FILE* stream, std::uint64_t size) : m_stream(stream), m_size(size) {}
    ~CShareStreamSource() override { std::fclose(m_stream); }
    // A copy would hold the same stream and close it a second time.
    CShareStreamSource(const CShareStreamSource&) = delete;
    CShareStreamSource& operator=(const CShareStreamSource&) = delete;

    std::uint64_t Size() const override { return m_size; }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) override {
        // The stream has one position; each read sets it under the lock.
        std::lock_guard lock(m_lock);
        // The seek call takes a signed offset; a larger value would turn negative in the cast.
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
        if (_fseeki64(m_stream, static_cast<__int64>(offset), SEEK_SET) != 0) return 0;
        // A read that reaches the end of the file returns fewer bytes than asked for, and the
        // caller gets that count. A failed seek gives 0 in the same way.
        return std::fread(buffer, 1, n, m_stream);
    }

private:
    std::mutex m_lock;
    std::FILE* m_stream;
    std::uint64_t m_size;
};

// Share names are converted from UTF-8 and opened by their wide form; other names go to fopen
// unchanged.
std::FILE* OpenStream(const std::string& name) {
    if (win32::IsUncName(name)) return _wfopen(Utf8ToWide(name).c_str(), L"rb");
    return std::fopen(name.c_str(), "rb");
}

// The recording's bytes: positioned reads on a local file, the share client
// for a share name. Null when it cannot be opened or measured.
std::unique_ptr<mp4::IMp4ByteSource> OpenByteSource(const std::string& name) {
    if (!win32::IsUncName(name)) return mp4::CMp4FileSource::Open(name);
    std::FILE* stream = OpenStream(name);
    if (!stream) return nullptr;
    // One value of -1 covers both a failed seek and a failed tell. The stream is left at its end,
    // which does no harm because ReadAt seeks before each read.
    const __int64 size = _fseeki64(stream, 0, SEEK_END) == 0 ? _ftelli64(stream) : -1;
    if (size < 0) {
        // Nothing owns the stream yet at this point, so it has to be closed by hand; from the
        // return below on, the source object does it.
        std::fclose(stream);
        return nullptr;
    }
    return std::make_unique<CShareStreamSource>(stream, static_cast<std::uint64_t>(size));
}

}  // namespace

// Wraps Parse so that each of its false returns ends with the status at Failed. The status is set
// to Ok first because Parse reads it after its step loop to learn whether a step failed.
bool CMp4Parser::Open(const char* fileName, const Mp4ParseOptions& options, std::int64_t totalLength) {
    m_status = ParseStatus::Ok;
    const bool opened = Parse(fileName, options, totalLength);
    if (!opened) m_status = ParseStatus::Failed;
    return opened;
}

// Takes over the options, measures the file if needed, picks the first state from the mode and
// runs steps until one says stop. What counts as success then depends on the mode: a moov offset
// for start-up, a video track for indexing, and no failed status for playback.
bool CMp4Parser::Parse(const char* fileName, const Mp4ParseOptions& options, std::int64_t totalLength) {
    m_llTotalLength = totalLength;
    m_strNoVideoReason.clear();
    m_bReportAudioFrames = options.reportAudioFrames;
    m_bReportVideoFrames = options.reportVideoFrames;
    m_bStartCodes = options.startCodes;
    m_bLengthPrefixes = options.lengthPrefixes;
    m_bSpsOnKeyFrames = options.spsOnKeyFrames;
    m_bPpsOnKeyFrames = options.ppsOnKeyFrames;
    m_bAnalyze = options.analyze;
    // Only playback looks at these combinations. Samples are framed by length prefixes or by start
    // codes, not both; at least one of sound and pictures must be wanted; and SPS on key frames is
    // accepted only together with PPS.
    if (m_mode == PARSING_FOR_PLAYBACK &&
        ((options.lengthPrefixes && options.startCodes) || (!options.parseAudio && !options.parseVideo) ||
         (options.spsOnKeyFrames && !options.ppsOnKeyFrames)))
        return false;

    const std::string name = fileName ? fileName : "";
    // Measured only while the length is still 0, so a later pass on the same object skips both the
    // opening and the measuring. AllocateSampleBuffer relies on this length as its upper limit.
    if (m_llFileLength == 0) {
        std::FILE* file = OpenStream(name);
        if (!file) {
            FILE_LOG(LOG_WARNING) << "CMp4Parser::Open() - Unable to open input file: " << name;
            return false;
        }
        std::fseek(file, 0, SEEK_END);
        long end = std::ftell(file);
        std::fclose(file);
        m_llFileLength = end > 0 ? end : 0;
        m_results.llFileSize = m_llFileLength;
    }
    m_strFileName = name;
    if (m_bAnalyze) CheckFileName(name);

    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            m_iState = 0;
            break;
        case PARSING_FOR_INDEXING:
            // A filled duration text is the sign that ReadMovieInfo has already run, so indexing
            // goes straight to the tracks. ReadTracks then works on the file that m_file already
            // holds.
            m_iState = m_fileInfo.m_strDurationText.empty() ? 1 : 2;
            break;
        case PARSING_FOR_PLAYBACK:
            // Playback does not read the tracks itself: state 5 delivers from what an earlier
            // indexing pass left in m_fileInfo, so an empty track map is refused.
            if (m_fileInfo.m_mapTracks.empty()) return false;
            // Counts and flags start afresh, so a second playback pass on the same object does not
            // add to the results of the one before.
            m_results.nKeyFrames = m_results.nNonKeyFrames = 0;
            m_results.nIdrSeiSpsPps = m_results.nIdrSpsPps = m_results.nIdrPpsNoSps = m_results.nIdrNoPps = 0;
            m_results.nIFrameSeiSpsPps = m_results.nIFrameSpsPps = m_results.nIFramePpsNoSps = 0;
            m_results.nIFrameNoPps = 0;
            m_bKeyFrameSeen = m_bSeiOnlyPending = false;
            m_iState = 5;
            break;
        default:
            return false;
    }

    // No exception is caught here: a parse cut short by one (memory running
    // out) must never pass for a whole one, so it leaves Open and fails the
    // caller's open at its library's entry.
    while (!RunStep()) {
    }
    // The loop ends in the same way for finished work and for a step that gave up; only the status
    // tells them apart.
    if (m_status == ParseStatus::Failed) return false;

    switch (m_mode) {
        case PARSING_FOR_STARTUP:
            // RunStep drops the result of StepLocateMoov, so success is read from the offset that
            // step stores.
            return m_fileInfo.m_uiMoovOffset != 0;
        case PARSING_FOR_INDEXING:
            // Nothing to play without pictures: a file with no usable video track is refused.
            if (!VideoTrack()) {
                FILE_LOG(LOG_WARNING) << "CMp4Parser::Open() - no playable H.264 video track in " << name;
                // Three outcomes: another codec was found and is named; there was no video track
                // at all; or an avc1 track existed but was dropped. In the last case the reason
                // stays empty, and DropUnusableVideoTrack has logged why.
                if (!m_bAvcTrackSeen && !m_strOtherVideoEntry.empty())
                    m_strNoVideoReason = std::string("its video is ") + VideoCodingName(m_strOtherVideoEntry) +
                                         " (sample entry " + ShownName(m_strOtherVideoEntry, "without a name") +
                                         "), an unsupported codec: only H.264 video can be played";
                else if (!m_bVideoTrackSeen)
                    m_strNoVideoReason = "it has no playable H.264 video track (no video track at all)";
                return false;
            }
            return true;
        default:
            if (m_bAnalyze) ValidateResults();
            return true;
    }
}

// Runs the step for the current state. True stops the loop in Parse; false asks for another round
// with whatever m_iState now holds. Indexing normally goes 1, 2, 3, while start-up uses only 0 and
// playback begins at 5.
bool CMp4Parser::RunStep() {
    switch (m_iState) {
        case 0:
            if (m_mode != PARSING_FOR_STARTUP) return true;
            StepLocateMoov();
            return true;
        case 1:
            return ReadMovieInfo();
        case 2:
            // Reading tracks belongs to indexing alone; in another mode the loop stops here with
            // the state unchanged.
            if (m_mode != PARSING_FOR_INDEXING) return true;
            ReadTracks();
            m_iState = 3;
            return false;
        case 3:
            // With a video track, BuildFrameTables decides whether the loop goes on. Without one
            // there is nothing to index: the state goes 3, 4, 5 and the loop stops before
            // DeliverFrames is reached, leaving Parse to refuse the file.
            if (VideoTrack()) return BuildFrameTables();
            m_iState = 4;
            return false;
        case 4:
            m_iState = 5;
            return true;
        case 5:
            return DeliverFrames();
        default:
            return true;
    }
}

bool CMp4Parser::StepLocateMoov() {
    auto source = OpenByteSource(m_strFileName);
    MoovLocation found;
    // The file info is filled only after a successful probe, so a source that cannot be opened or
    // a moov that is not found leaves the earlier values as they were.
    if (!source || !LocateMoov(*source, m_llTotalLength, &found)) return false;
    m_fileInfo.m_uiMoovOffset = found.moovOffset;
    m_fileInfo.m_ullMoovSize = found.moovSize;
    m_fileInfo.m_bMoovFirst = !found.mdatFirst;
    m_fileInfo.m_uiFirstSampleOffset = found.dataOffset;
    return true;
}

// Opens the file that the later steps read through m_file and takes the movie's duration. A file
// that cannot be opened returns true, which stops the loop before any track is read; otherwise the
// state moves to 2 and the loop goes on.
bool CMp4Parser::ReadMovieInfo() {
    // Ownership passes from the returned pointer to m_file. A file held from before is destroyed
    // here, so a handle taken from it earlier must not be used afterwards.
    m_file.reset(mp4::CMp4File::Open(OpenByteSource(m_strFileName)).release());
    if (!m_file) return true;
    m_fileInfo.m_strInfo = MP4Info(m_file.get());
    std::uint64_t duration = MP4GetDuration(m_file.get());
    std::uint32_t timeScale = MP4GetTimeScale(m_file.get());
    // The header gives ticks and ticks per second: 900000 at a time scale of 90000 is 10 seconds.
    // A time scale of 0 would divide by zero and counts as no duration.
    double seconds = timeScale ? static_cast<double>(duration) / timeScale : 0.0;
    if (seconds > static_cast<double>(sattime::kLongestRecordingSeconds)) {
        // A damaged movie header: no duration is better than a false one,
        // and every time derived from it stays within range.
        FILE_LOG(LOG_WARNING) << "CMp4Parser: movie duration of " << duration << " at time scale " << timeScale
                              << " is longer than a year; the duration is treated as unknown";
        seconds = 0.0;
    }
    m_fileInfo.m_dDurationSeconds = seconds;
    m_fileInfo.m_llDuration = sattime::SecondsToHns(seconds);
    m_fileInfo.m_strDurationText = FormatDuration(m_fileInfo.m_llDuration);
    m_iState = 2;
    return false;
}

// Applies the movie header's limit to a single track. A result of 0 means unknown, whether the
// time scale is 0 or the length is beyond belief; 2700000 ticks at 90000 give 30 seconds.
double CMp4Parser::TrackSeconds(MP4TrackId id, std::uint32_t timeScale) const {
    if (timeScale == 0) return 0.0;
    const std::uint64_t duration = MP4GetTrackDuration(m_file.get(), id);
    const double seconds = static_cast<double>(duration) / timeScale;
    if (seconds <= static_cast<double>(sattime::kLongestRecordingSeconds)) return seconds;
    FILE_LOG(LOG_WARNING) << "CMp4Parser: duration of track " << id << " of " << duration << " at time scale "
                          << timeScale << " is longer than a year; the duration is treated as unknown";
    return 0.0;
}

std::int64_t CMp4Parser::SampleTime(MP4TrackId id, std::uint32_t timeScale, MP4SampleId sample) const {
    // Sample 2 and the penultimate sample are asked for even when the track
    // is too short to have them: no time then.
    std::int64_t time = 0;
    // A sample whose time cannot be read gives 0, which the caller cannot tell from a sample
    // really shown at 0.
    return MP4GetSamplePresentationTime(m_file.get(), id, sample, &time) ? Mp4ShownTimeToHns(time, timeScale) : 0;
}

CMp4Parser::ShownTimes CMp4Parser::TrackShownTimes(MP4TrackId id, std::uint32_t timeScale,
                                                   std::uint32_t samples) const {
    // One walk over the tables (their cursors make it linear), keeping the
    // two smallest and two largest times.
    constexpr std::int64_t kNone = -1;
    std::int64_t first = kNone, second = kNone, penultimate = kNone, last = kNone;
    // Samples come in decoding order, so shown times can jump. For 0, 120, 40, 80 the second time
    // goes from 120 to 40 and the penultimate from 0 to 40 to 80, ending with 0, 40, 80, 120.
    for (MP4SampleId n = 1; n <= samples; ++n) {
        const std::int64_t t = SampleTime(id, timeScale, n);
        if (first == kNone || t < first) {
            // The old minimum has to move down before it is overwritten, or it would be lost as
            // the second smallest. The maximum below is handled the same way. Equal times count as
            // separate samples, so 0, 0 gives first and second both 0.
            second = first;
            first = t;
        } else if (second == kNone || t < second) {
            second = t;
        }
        if (last == kNone || t > last) {
            penultimate = last;
            last = t;
        } else if (penultimate == kNone || t > penultimate) {
            penultimate = t;
        }
    }
    ShownTimes times;
    // Turns the "none yet" mark into 0. A track with one sample has the same first and last time,
    // while its second and penultimate times come out as 0.
    times.first = std::max<std::int64_t>(first, 0);
    times.second = std::max<std::int64_t>(second, 0);
    times.penultimate = std::max<std::int64_t>(penultimate, 0);
    times.last = std::max<std::int64_t>(last, 0);
    return times;
}

void CMp4Parser::AllocateSampleBuffer(std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    // No sample can be larger than the file that holds it.
    const std::uint64_t limit = std::min<std::uint64_t>(kMaxSampleBuffer, static_cast<std::uint64_t>(m_llFileLength));
    // The smaller of the two is taken in 64 bits before narrowing, so a damaged size table cannot
    // ask for more than the limit. A size of 0 leaves the buffer empty, which ReadSample refuses.
    if (buffer.empty() && size != 0) buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
}

// A video track a decoder here can play: it holds samples, and its NAL
// units are not prefixed with 3-byte lengths.
bool CMp4Parser::PlayableVideoTrack(MP4TrackId id) const {
    std::uint32_t lengthSize = 0;
    // Only a length size that was read and is exactly 3 rules the track out; one that cannot be
    // read does not.
    const bool threeByteLengths = MP4GetTrackH264LengthSize(m_file.get(), id, &lengthSize) && lengthSize == 3;
    return MP4GetTrackNumberOfSamples(m_file.get(), id) > 0 && !threeByteLengths;
}

// Walks the tracks once. Sound tracks are read as they are met, and a later mp4a track replaces
// the earlier one in the map; video tracks are only compared, and the chosen one is read after the
// loop.
void CMp4Parser::ReadTracks() {
    MP4FileHandle file = m_file.get();
    std::uint32_t count = MP4GetNumberOfTracks(file);
    MP4TrackId video = MP4_INVALID_TRACK_ID;
    bool videoPlayable = false;
    m_bVideoTrackSeen = m_bAvcTrackSeen = false;
    m_strOtherVideoEntry.clear();
    std::string otherSoundEntry;
    m_fileInfo.m_uiVideoTracks = m_fileInfo.m_uiSoundTracks = 0;
    // The lookup takes a 16-bit index. Past 0xFFFF the cast would wrap to 0 and visit the first
    // tracks again.
    for (std::uint32_t index = 0; index < count && index <= 0xFFFF; ++index) {
        MP4TrackId id = MP4FindTrackId(file, static_cast<std::uint16_t>(index));
        const char* type = MP4GetTrackType(file, id);
        const char* name = MP4GetTrackMediaDataName(file, id);
        if (type && StartsWithNoCase(type, "vide")) m_bVideoTrackSeen = true;
        // Counted before the name is looked at, so the totals include tracks with other codecs or
        // without a sample entry name, which the line below then skips.
        if (type && StartsWithNoCase(type, "vide")) ++m_fileInfo.m_uiVideoTracks;
        if (type && StartsWithNoCase(type, "soun")) ++m_fileInfo.m_uiSoundTracks;
        if (!type || !name) continue;
        // Names are compared whole: an empty or short name is no "avc1".
        if (StartsWithNoCase(type, "vide") && std::strcmp(name, "avc1") == 0) {
            m_bAvcTrackSeen = true;
            // The last track that can be played is the recording's video; one
            // that cannot (empty, say) never takes the place of one that can.
            const bool playable = PlayableVideoTrack(id);
            // If tracks 1 and 3 can be played and 2 is empty, the choice goes 1, 1, 3. If none can
            // be played, the last avc1 track is still kept, so that DropUnusableVideoTrack can log
            // what was wrong with it.
            if (playable || !videoPlayable) {
                video = id;
                videoPlayable = playable;
            }
        } else if (StartsWithNoCase(type, "soun") && std::strcmp(name, "mp4a") == 0) {
            ReadAudioTrack(id, name);
        } else if (StartsWithNoCase(type, "vide")) {
            // The last video entry that is not avc1 wins; Parse uses it to tell the user which
            // codec was found.
            m_strOtherVideoEntry = name;
        } else if (StartsWithNoCase(type, "soun")) {
            otherSoundEntry = name;
        }
    }
    // The unread sound entry is reported only when no sound track was taken; next to a readable
    // one it would mislead.
    m_fileInfo.m_strUnreadSoundEntry = AudioTrack() != nullptr ? std::string() : otherSoundEntry;
    if (video != MP4_INVALID_TRACK_ID) ReadVideoTrack(video, "avc1");
    // Must follow ReadVideoTrack, which fills in the sample count and NAL length size judged here.
    DropUnusableVideoTrack();
}

// The tables of a cut or damaged file may list samples the file does not
// hold: they are left out of the frame table (missing), so that nothing reads
// or allocates by a size the file cannot back.
bool CMp4Parser::SampleInRecording(std::uint64_t offset, std::uint32_t size) const {
    if (!m_file || offset == MP4_INVALID_OFFSET) return false;
    // A total length of 0 or below is passed on as 0; a negative one cast to unsigned would become
    // an enormous length.
    return m_file->HoldsSample(offset, size, m_llTotalLength > 0 ? static_cast<std::uint64_t>(m_llTotalLength) : 0);
}

void CMp4Parser::ReportMissingSamples(const Mp4Track& track, std::uint32_t missing) const {
    if (missing == 0) return;
    FILE_LOG(LOG_WARNING) << "CMp4Parser: " << missing << " of " << track.m_uiNumberOfSamples << " samples of track "
                          << track.m_uiTrackId << " lie outside the media data (cut or damaged file); missing";
}

// In the order the samples are decoded, before the durations are taken
// from the times that follow: a damaged time would give its neighbour a
// duration of days, and the track a false end.
std::size_t CMp4Parser::DropDamagedSamples(Mp4Track& track, std::size_t first) const {
    // Only the frames from index first onwards are checked, so first must not exceed the number of
    // frames: the subtraction below is unsigned. The checked list borrows raw pointers, and the
    // track keeps ownership.
    auto& frames = track.m_vecFrames;
    std::vector<MP4_FRAME*> checked;
    checked.reserve(frames.size() - first);
    for (std::size_t i = first; i < frames.size(); ++i) checked.push_back(frames[i].get());
    const std::vector<mp4checks::Mp4DamagedFrame> dropped =
        mp4checks::DropDamagedMp4Frames(checked, m_fileInfo.m_llDuration);
    if (dropped.empty()) return 0;
    // A damaged table can leave out millions: the first few are told one by one.
    for (std::size_t i = 0; i < dropped.size() && i < mp4checks::kDamageLinesTold; ++i) {
        FILE_LOG(LOG_WARNING) << "CMp4Parser: sample " << dropped[i].frame.sampleId << " of track "
                              << track.m_uiTrackId << " is left out as damaged: " << dropped[i].reason;
    }
    FILE_LOG(LOG_WARNING) << "CMp4Parser: " << dropped.size() << " samples of track " << track.m_uiTrackId
                          << " are left out as damaged";
    // The check takes the damaged frames out of the checked list, so what is left there is what to
    // keep. A set makes each lookup cheap even when the table has millions of frames.
    const std::unordered_set<const MP4_FRAME*> kept(checked.begin(), checked.end());
    // Frames before first are not touched, and the survivors keep their decoding order. Erasing
    // releases the track's hold on the damaged frames, so raw pointers to them must not be used
    // after this.
    frames.erase(std::remove_if(frames.begin() + std::ptrdiff_t(first), frames.end(),
                                [&](const auto& frame) { return kept.count(frame.get()) == 0; }),
                 frames.end());
    return dropped.size();
}

bool CMp4Parser::UsableVideoTrack() const {
    const Mp4Track* video = VideoTrack();
    // The same test as PlayableVideoTrack, made on the filled record instead of the file. A NAL
    // length size of 0, meaning it could not be read, passes.
    return video && video->m_uiNumberOfSamples > 0 && video->m_uiNalLengthSize != 3;
}

// A chosen video track without samples, or with 3-byte NAL lengths (which no
// decoder here takes), is dropped with its reason in the log.
void CMp4Parser::DropUnusableVideoTrack() {
    const Mp4Track* video = VideoTrack();
    // Having no video track is not reported here; Parse does that after the loop.
    if (!video || UsableVideoTrack()) return;
    if (video->m_uiNalLengthSize == 3)
        FILE_LOG(LOG_WARNING) << "CMp4Parser: video track " << video->m_uiTrackId
                              << " uses 3-byte NAL unit lengths, which cannot be played";
    else
        FILE_LOG(LOG_WARNING) << "CMp4Parser: video track " << video->m_uiTrackId << " holds no samples";
    // The map entry may be the last owner of the track, so the log lines that use the video
    // pointer come first. The track id is cleared along with it, so the two never disagree.
    m_fileInfo.m_mapTracks.erase(MP4_VIDEO_TRACK);
    m_videoTrackId = MP4_INVALID_TRACK_ID;
}

void CMp4Parser::ReadVideoTrack(MP4TrackId id, const std::string& name) {
    MP4FileHandle file = m_file.get();
    auto track = std::make_shared<Mp4Track>();
    // The record goes into the map before it is filled; the map and this function share it, so the
    // values set below show up there too.
    m_fileInfo.m_mapTracks[MP4_VIDEO_TRACK] = track;
    m_videoTrackId = id;
    track->m_strCodecName = "H.264";
    track->m_uiTrackId = id;
    track->m_ullTrackKind = MP4_VIDEO_TRACK;
    track->m_uiTimeScale = MP4GetTrackTimeScale(file, id);
    track->m_dDuration = TrackSeconds(id, track->m_uiTimeScale);
    track->m_uiAverageBitrate = MP4GetTrackBitRate(file, id);
    track->m_strMediaDataName = name;
    const std::uint32_t samples = MP4GetTrackNumberOfSamples(file, id);
    track->m_uiNumberOfSamples = samples;

    const std::uint32_t scale = track->m_uiTimeScale;
    // With reordered pictures, sample 1 need not be the first one shown nor the last sample the
    // last, so the times come from a walk over all samples.
    const ShownTimes shown = TrackShownTimes(id, scale, samples);
    track->m_llFirstSampleTime = shown.first;
    track->m_llSecondSampleTime = shown.second;
    track->m_llLastSampleTime = shown.last;
    track->m_llPenultimateSampleTime = shown.penultimate;
    // A track without samples reports 0 as its first time, which would wrongly pull the earliest
    // start down to 0.
    if (samples > 0) m_fileInfo.m_llEarliestStart = std::min(m_fileInfo.m_llEarliestStart, track->m_llFirstSampleTime);

    auto offsetOf = [&](MP4SampleId n) {
        std::uint64_t offset = MP4GetSampleFileOffset(file, id, n);
        return offset == MP4_INVALID_OFFSET ? 0 : offset;
    };
    track->m_ullFirstSampleOffset = offsetOf(1);
    track->m_ullLastSampleOffset = offsetOf(samples);
    track->m_ullPenultimateSampleOffset = offsetOf(samples - 1);
    if (samples > 0)
        m_fileInfo.m_uiFirstSampleOffset = std::min(m_fileInfo.m_uiFirstSampleOffset, track->m_ullFirstSampleOffset);

    track->m_uiVideoWidth = MP4GetTrackVideoWidth(file, id);
    track->m_uiVideoHeight = MP4GetTrackVideoHeight(file, id);
    std::uint8_t profile = 0, level = 0;
    if (MP4GetTrackH264ProfileLevel(file, id, &profile, &level)) {
        track->m_uiAvcProfile = profile;
        track->m_uiAvcLevel = level;
    }
    std::uint64_t value = 0;
    if (MP4GetTrackIntegerProperty(file, id, "mdia.minf.stbl.stsd.avc1.avcC.numOfSequenceParameterSets", &value))
        track->m_iNumOfSequenceParameterSets = static_cast<std::int32_t>(value);
    if (MP4GetTrackIntegerProperty(file, id, "mdia.minf.stbl.stsd.avc1.avcC.numOfPictureParameterSets", &value))
        track->m_iNumOfPictureParameterSets = static_cast<std::int32_t>(value);
    std::uint32_t lengthSize = 0;
    if (MP4GetTrackH264LengthSize(file, id, &lengthSize)) {
        m_results.nNalLengthSize = static_cast<std::int32_t>(lengthSize);
    } else if (MP4GetTrackIntegerProperty(file, id, "mdia.minf.stbl.stsd.avc1.avcC.lengthSizeMinusOne", &value)) {
        m_results.nNalLengthSize = static_cast<std::int32_t>(value + 1);
    }
    track->m_uiNalLengthSize = static_cast<std::uint32_t>(std::max(m_results.nNalLengthSize, 0));
    ReadVideoParameterSets(*track, id);
    // The rate comes from the SPS, so this has to follow ReadVideoParameterSets. At 25 frames a
    // second it gives 0.04 s, or 400000 units; a rate of 0 leaves the duration as it was and
    // avoids a division by zero.
    if (track->m_dH264SPSFrameRate > 0)
        track->m_llFrameDuration = FrameHns(1.0 / track->m_dH264SPSFrameRate);
    track->m_uiMaxSampleSize = MP4GetTrackMaxSampleSize(file, id);
    AllocateSampleBuffer(m_videoBuffer, track->m_uiMaxSampleSize);
}

void CMp4Parser::ReadVideoParameterSets(Mp4Track& track, MP4TrackId id) {
    std::vector<std::vector<std::uint8_t>>& sps = m_avcCSps;
    std::vector<std::vector<std::uint8_t>>& pps = m_avcCPps;
    // These lists are members and outlast the call. Without clearing, a track whose headers cannot
    // be read would be left with the units of the track read before it.
    sps.clear();
    pps.clear();
    if (!MP4GetTrackH264SeqPictHeaders(m_file.get(), id, &sps, &pps)) return;
    // Only the first SPS and the first PPS go into the track record; the full lists stay in the
    // members.
    if (!sps.empty()) CopyUnit(sps.front(), track.m_ucH264SPS, track.m_uiH264SPSLen);
    if (!pps.empty()) CopyUnit(pps.front(), track.m_ucH264PPS, track.m_uiH264PPSLen);
    // Both units are needed from here on. The check also keeps the length less one, used below,
    // from wrapping round.
    if (track.m_uiH264SPSLen == 0 || track.m_uiH264PPSLen == 0) return;

    m_results.bAvcCHasSpsPps = true;
    SpsSummary summary;
    try {
        // The first byte is the NAL unit header, not part of the SPS payload, so reading starts
        // one byte in.
        ReadSpsSummary(track.m_ucH264SPS + 1, track.m_uiH264SPSLen - 1, summary, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        // A damaged SPS leaves what was read before the damage.
    }
    track.m_dH264SPSFrameRate = summary.frame_rate;
    track.m_iH264SPSHeight = summary.height;
    track.m_iH264SPSWidth = summary.width;
    track.m_iH264SPSProfile = summary.profile_idc;
    track.m_iH264SPSLevel = summary.level_idc;
    track.m_iH264SPSFixedFrameRate = summary.fixed_frame_rate_flag;
    track.m_iH264SPSInterlaced = summary.interlaced;
    track.m_iH264SPSCropping = summary.cropping;
    track.m_iH264SPSCropLeft = summary.crop_left;
    track.m_iH264SPSCropRight = summary.crop_right;
    track.m_iH264SPSCropTop = summary.crop_top;
    track.m_iH264SPSCropBottom = summary.crop_bottom;
    try {
        ReadSpsRecord(track.m_ucH264SPS + 1, track.m_uiH264SPSLen - 1, m_sampleDescriptionSps, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        // Unlike the summary, which keeps what was read before the damage, a half-read record is
        // thrown away whole.
        m_sampleDescriptionSps = SpsRecord{};
    }
    track.m_bH264SPSHasVui = m_sampleDescriptionSps.vui_parameters_present_flag != 0;
    // The reference pair is chosen once. After the flag is set, a later read leaves the chosen
    // pair alone, even if its own SPS matches.
    if (!m_bReferenceChosen && AvcCSpsMatchesTrack(track)) {
        std::memcpy(track.m_ucFixedH264SPS, track.m_ucH264SPS, track.m_uiH264SPSLen);
        track.m_uiFixedH264SPSLen = track.m_uiH264SPSLen;
        std::memcpy(track.m_ucFixedH264PPS, track.m_ucH264PPS, track.m_uiH264PPSLen);
        track.m_uiFixedH264PPSLen = track.m_uiH264PPSLen;
        m_bReferenceChosen = true;
    }
}

void CMp4Parser::ReadAudioTrack(MP4TrackId id, const std::string& name) {
    MP4FileHandle file = m_file.get();
    auto track = std::make_shared<Mp4Track>();
    m_fileInfo.m_mapTracks[MP4_AUDIO_TRACK] = track;
    m_audioTrackId = id;
    track->m_ucObjectType = MP4GetTrackEsdsObjectTypeId(file, id);
    // The codec number set here steers the rest: 1 is AAC, 0 is MP3 and 2 is anything else.
    // ReadAudioConfiguration uses it to decide whether a frame header may stand in, and the header
    // decoding at the end branches on it.
    switch (track->m_ucObjectType) {
        case 0x40:
            track->m_strCodecName = "AAC";
            track->m_iAudioCodec = 1;
            m_results.bAudioAac = true;
            break;
        case 0x6B:
            track->m_strCodecName = "MP3";
            track->m_iAudioCodec = 0;
            m_results.bAudioMp3 = true;
            break;
        default:
            track->m_iAudioCodec = 2;
    }
    track->m_uiTrackId = id;
    track->m_ullTrackKind = MP4_AUDIO_TRACK;
    track->m_uiTimeScale = MP4GetTrackTimeScale(file, id);
    track->m_dDuration = TrackSeconds(id, track->m_uiTimeScale);
    track->m_strMediaDataName = name;
    track->m_uiAverageBitrate = MP4GetTrackBitRate(file, id);
    track->m_uiNumberOfSamples = MP4GetTrackNumberOfSamples(file, id);
    if (track->m_uiNumberOfSamples > 0) {
        // Sample 1 is taken as the earliest sound, without the walk made for video. A track
        // without samples is left out, since its time of 0 would pull the earliest start down.
        m_fileInfo.m_llEarliestStart =
            std::min(m_fileInfo.m_llEarliestStart, SampleTime(id, track->m_uiTimeScale, 1));
        std::uint64_t offset = MP4GetSampleFileOffset(file, id, 1);
        if (offset != MP4_INVALID_OFFSET)
            m_fileInfo.m_uiFirstSampleOffset = std::min(m_fileInfo.m_uiFirstSampleOffset, offset);
    }
    track->m_uiMaxSampleSize = MP4GetTrackMaxSampleSize(file, id);
    // Must come before ReadAudioConfiguration: for MP3 that may read the first frame into this
    // buffer, and ReadSample refuses an empty one.
    AllocateSampleBuffer(m_audioBuffer, track->m_uiMaxSampleSize);
    ReadAudioConfiguration(*track, id);
    int channels = MP4GetTrackAudioChannels(file, id);
    // A negative count from the library means no known number and would become a huge value in the
    // unsigned field.
    track->m_uiAudioChannels = channels < 0 ? 0 : static_cast<std::uint32_t>(channels);
    track->m_uiSampleRate = track->m_uiTimeScale;
    std::uint64_t language = 0;
    if (MP4GetTrackIntegerProperty(file, id, "mdia.mdhd.language", &language))
        track->m_strLanguageName = LanguageName(static_cast<std::uint32_t>(language));

    const std::uint8_t* c = track->m_ucEsConfig;
    const std::uint32_t length = track->m_uiEsConfigLen;
    if (track->m_iAudioCodec == 1 && length >= 2) {
        // The top five bits hold the object type, and the profile is one less. For the bytes 0x12
        // 0x10 the type is 2 and the profile 1, the index below is 4, the channel configuration 2
        // and the frame length 1024.
        track->m_uiAacProfile = static_cast<std::uint32_t>((c[0] >> 3) - 1);
        track->m_uiAacProfileByte = static_cast<std::uint8_t>(track->m_uiAacProfile);
        track->m_uiAacSamplingRate = AacConfigSamplingRate(c, length);
        // The four index bits straddle two bytes: the low three of the first and the top one of
        // the second.
        track->m_uiAacSamplingIndex = ((c[0] << 1) | (c[1] >> 7)) & 0x0F;
        // Index 15 means that the rate itself follows in 24 bits. That pushes the channel bits on
        // by three bytes, from byte 1 to byte 4, so five bytes are needed; with fewer, the channel
        // fields stay as they were.
        if (track->m_uiAacSamplingIndex != 15 || length >= 5) {
            std::uint8_t k = track->m_uiAacSamplingIndex == 15 ? c[4] : c[1];
            track->m_uiAacChannelConfig = (k >> 3) & 0x0F;
            track->m_uiAacFrameLength = (k & 0x04) ? 960 : 1024;
        }
        // At 44100 Hz, 1024 samples last about 23.2 ms, or some 232200 units. An unknown rate of 0
        // sets no duration.
        if (track->m_uiAacSamplingRate)
            track->m_llFrameDuration =
                FrameHns(static_cast<double>(track->m_uiAacFrameLength) / track->m_uiAacSamplingRate);
    } else if (track->m_iAudioCodec == 0 && length >= 4) {
        // For the header FF FB 90 00, the second byte gives version bits 3 (MPEG-1) and layer bits
        // 1 (Layer III), so a frame has 1152 samples, about 26.1 ms at 44100 Hz.
        track->m_uiMp3VersionBits = (c[1] >> 3) & 3;
        track->m_uiMp3LayerBits = (c[1] >> 1) & 3;
        // Only a channel mode of 3 is mono; stereo, joint stereo and dual channel all count as
        // two.
        track->m_uiMp3Channels = (c[3] & 0xC0) == 0xC0 ? 1 : 2;
        track->m_uiMp3SamplingRate = Mp3SamplingRate(static_cast<BYTE>(track->m_uiMp3VersionBits),
                                                     static_cast<BYTE>((c[2] >> 2) & 3));
        // The header is put together with its first byte highest, whatever the byte order of the
        // machine: FF FB 90 00 becomes 0xFFFB9000.
        track->m_uiMp3Bitrate =
            Mp3HeaderBitrate((DWORD{c[0]} << 24) | (DWORD{c[1]} << 16) | (DWORD{c[2]} << 8) | c[3]);
        std::uint32_t samples = Mp3SamplesPerFrame(track->m_uiMp3VersionBits, track->m_uiMp3LayerBits);
        if (track->m_uiMp3SamplingRate && samples)
            track->m_llFrameDuration = FrameHns(static_cast<double>(samples) / track->m_uiMp3SamplingRate);
    }
}

void CMp4Parser::ReadAudioConfiguration(Mp4Track& track, MP4TrackId id) {
    std::vector<std::uint8_t> config;
    bool read = false;
    if (MP4GetTrackESConfiguration(m_file.get(), id, &config)) {
        // A configuration that exists but is too long for the record is refused, and the MP3
        // fallback is not tried then, because it hangs on the library call and not on this copy.
        read = CopyUnit(config, track.m_ucEsConfig, track.m_uiEsConfigLen);
    } else if (track.m_iAudioCodec == 0) {
        // MP3 carries no decoder configuration: the first frame header stands in.
        std::uint32_t bytesRead = 0;
        // Sample numbers start at 1. The whole frame is read into the shared audio buffer, though
        // only its four header bytes are kept; a shorter frame gives no configuration.
        if (ReadSample(track, 1, m_audioBuffer, &bytesRead) && bytesRead >= 4) {
            std::memcpy(track.m_ucEsConfig, m_audioBuffer.data(), 4);
            track.m_uiEsConfigLen = 4;
            read = true;
        }
    }
    m_results.bAudioConfigRead = read;
}

// Reads one sample into the buffer without growing it. The byte count is written only on success,
// so a caller must test the result before using it.
bool CMp4Parser::ReadSample(const Mp4Track& track, std::uint32_t sampleId, std::vector<std::uint8_t>& buffer,
                            std::uint32_t* bytesRead) {
    if (!m_file || buffer.empty()) return false;
    std::uint8_t* data = buffer.data();
    // Goes in as the room in the buffer and comes back as the number of bytes read, which may be
    // less than the buffer's size.
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    if (!MP4ReadSample(m_file.get(), track.m_uiTrackId, sampleId, &data, &length)) return false;
    *bytesRead = length;
    return true;
}
