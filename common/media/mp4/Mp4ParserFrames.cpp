// Parse state 3 (frame tables, index, reference parameter sets, trace
// points) and state 5 (frame delivery).
#include <algorithm>
#include <cstring>

#include "h264/EmulationPrevention.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"
#include "log/FILELog.h"
#include "mp4/CMp4Parser.h"
#include "mp4/Mp4File.h"
#include "mp4/Mp4TrackRules.h"
#include "util/BitReader.h"
#include "util/SaturatingTime.h"

bool CMp4Parser::BuildFrameTables() {
    Mp4Track& video = *VideoTrack();
    BuildTrackFrames(video, MP4_VIDEO_TRACK);
    Mp4Track* audio = AudioTrack();
    if (audio) BuildTrackFrames(*audio, MP4_AUDIO_TRACK);

    const auto byOffset = [](const auto& a, const auto& b) { return a->offset < b->offset; };
    const bool fresh = m_vecFrames.empty();
    m_vecFrames.insert(m_vecFrames.end(), video.m_vecFrames.begin(), video.m_vecFrames.end());
    const auto audioFrom = m_vecFrames.end() - m_vecFrames.begin();
    if (audio) m_vecFrames.insert(m_vecFrames.end(), audio->m_vecFrames.begin(), audio->m_vecFrames.end());
    // Each track's samples nearly always lie in the file in the order they
    // are shown: the two lists are then merged (video first where offsets
    // tie, as the sort leaves them) instead of sorted whole.
    const auto middle = m_vecFrames.begin() + audioFrom;
    if (fresh && std::is_sorted(m_vecFrames.begin(), middle, byOffset) &&
        std::is_sorted(middle, m_vecFrames.end(), byOffset))
        std::inplace_merge(m_vecFrames.begin(), middle, m_vecFrames.end(), byOffset);
    else
        std::stable_sort(m_vecFrames.begin(), m_vecFrames.end(), byOffset);

    if (!m_vecFrames.empty() && m_vecFrames.front()->track == MP4_AUDIO_TRACK) {
        const MP4_FRAME& first = *m_vecFrames.front();
        m_mapIndexPoints.emplace(first.time,
                                 std::make_shared<IndexPoint>(IndexPoint{first.time, first.offset, MP4_AUDIO_TRACK,
                                                                         first.sampleId}));
    }
    IndexKeyFrames(video);
    // A track whose parameter sets fit no rule (the recording profile's
    // fixed-rate SPS, or an SPS in its key frames) still plays with the
    // sample description's own sets.
    if (!video.m_uiFixedH264SPSLen && video.m_uiH264SPSLen && video.m_uiH264PPSLen) {
        std::memcpy(video.m_ucFixedH264SPS, video.m_ucH264SPS, video.m_uiH264SPSLen);
        video.m_uiFixedH264SPSLen = video.m_uiH264SPSLen;
        std::memcpy(video.m_ucFixedH264PPS, video.m_ucH264PPS, video.m_uiH264PPSLen);
        video.m_uiFixedH264PPSLen = video.m_uiH264PPSLen;
    }
    BuildParameterSetBlobs();
    LoadVttFile();
    m_iState = 4;
    return false;
}

namespace {

// The sample count comes from the file: room is made ahead for at most this
// many frames of a track (over two hours of 30 fps video, an hour and a half
// of 48 kHz AAC), and a longer track's list grows as its samples are found.
constexpr std::size_t kMaxFramesReservedAhead = std::size_t{1} << 18;
// Frame records are made this many at a time in one allocation, each record
// sharing its block's ownership, instead of one allocation per sample; a
// block is freed with the last record taken from it.
constexpr std::size_t kFramesPerBlock = 4096;
// How far before the start a frame's lead reaches at most: well past any
// encoder's priming (AAC's 2,112 samples are 0.26 s at 8 kHz); an edit that
// cuts more (a copy cut at a picture inside a group) leaves the frames before
// it at this distance, where they are decoded and neither heard nor shown.
constexpr std::int64_t kMaxLead = 10'000'000;

const mp4::Mp4TrackBoxes* FindTrackBoxes(const mp4::CMp4File* file, MP4TrackId id) {
    if (!file || id == MP4_INVALID_TRACK_ID) return nullptr;
    for (const auto& boxes : file->Movie().tracks)
        if (boxes.trackId == id) return &boxes;
    return nullptr;
}

}  // namespace

void CMp4Parser::BuildTrackFrames(Mp4Track& track, MP4_TRACK_TYPE kind) {
    const MP4TrackId id = track.m_uiTrackId;
    auto& frames = track.m_vecFrames;
    const std::size_t first = frames.size();
    std::uint32_t bounded = 0;
    std::uint32_t missing = 0;
    // The track and its edit list's shift are looked up once, not for every
    // sample; the sample table's cursors then walk it in one pass.
    const mp4::Mp4TrackBoxes* boxes = FindTrackBoxes(m_file.get(), id);
    const std::uint32_t sampleCount = boxes ? track.m_uiNumberOfSamples : 0;
    const std::int64_t shift = boxes ? MP4GetTrackPresentationShift(m_file.get(), id) : 0;
    frames.reserve(first + std::min<std::size_t>(sampleCount, kMaxFramesReservedAhead));
    std::shared_ptr<MP4_FRAME[]> block;
    std::size_t blockSize = 0;
    std::size_t blockUsed = 0;
    for (std::uint32_t n = 1; n <= sampleCount; ++n) {
        const mp4::CMp4SampleTable& samples = boxes->samples;
        std::uint32_t size = 0;
        if (!samples.SampleSize(n, &size) || size == 0) continue;
        // The time the sample is shown: composition offset and edit list
        // applied, as the pictures must carry it. Decode times are sums of
        // 32-bit deltas over a bounded number of samples: far inside the
        // signed range.
        std::uint64_t decode = 0;
        std::int32_t composition = 0;
        const bool timed = samples.SampleTime(n, &decode) && samples.SampleCompositionOffset(n, &composition);
        const std::int64_t time = timed ? static_cast<std::int64_t>(decode) + composition + shift : 0;
        std::uint64_t offset = 0;
        if (!samples.SampleOffset(n, &offset)) offset = MP4_INVALID_OFFSET;
        if (!SampleInRecording(offset, size)) {
            ++missing;
            continue;
        }
        if (blockUsed == blockSize) {
            // No larger than the samples left, so a short track takes a short block.
            blockSize = std::min<std::size_t>(kFramesPerBlock, std::size_t{sampleCount} - n + 1);
            block = std::make_shared<MP4_FRAME[]>(blockSize);
            blockUsed = 0;
        }
        std::shared_ptr<MP4_FRAME> frame(block, &block[blockUsed++]);
        frame->time = timed ? Mp4ShownTimeToHns(time, track.m_uiTimeScale) : 0;
        // A frame the edit list puts before the start keeps how far before
        // it lies, up to a bound: held at the start, sound would be heard
        // there and push all the sound after it late by as much, and the
        // pictures from the group's key frame up to the edit would each be
        // shown at the start.
        if (timed && time < 0)
            frame->lead = std::min(Mp4TimeToHns(static_cast<std::uint64_t>(-time), track.m_uiTimeScale), kMaxLead);
        if (frame->time == sattime::kLongestRecordingHns) ++bounded;
        frame->offset = offset == MP4_INVALID_OFFSET ? 0 : offset;
        frame->size = size;
        frame->sampleId = n;
        frame->track = kind;
        bool sync = false;
        frame->frameType = samples.SampleSync(n, &sync) && sync ? MP4_KEY_FRAME : MP4_DELTA_FRAME;
        frames.push_back(std::move(frame));
    }
    if (bounded) {
        FILE_LOG(LOG_WARNING) << "CMp4Parser: " << bounded << " sample times of track " << id
                              << " lie beyond a year; they are held at a year";
    }
    ReportMissingSamples(track, missing);
    if (missing) m_status = ParseStatus::Partial;
    m_results.nMissingSamples += missing;
    m_results.nDamagedSamples += static_cast<std::uint32_t>(DropDamagedSamples(track, first));
    if (frames.size() == first) return;
    // The track's list is in the order its samples are shown (with B-frames
    // not the file's), and each lasts until the next one shown; the parser's
    // own list, in file order, is what playback reads.
    // Without reordered pictures they are in that order already.
    // Frames the edit list puts before the start are all held there: their
    // order and spacing are those of their own times, so that the pictures
    // of a group cut by the edit keep theirs and the first one shown lasts
    // until the next.
    const auto shown = frames.begin() + static_cast<std::ptrdiff_t>(first);
    const auto own = [](const auto& f) { return f->time - f->lead; };
    const auto byTime = [&own](const auto& a, const auto& b) { return own(a) < own(b); };
    if (!std::is_sorted(shown, frames.end(), byTime)) std::stable_sort(shown, frames.end(), byTime);

    // Times are bounded, so these sums cannot overflow; they saturate all
    // the same, as the duration they end on comes from another box.
    std::int64_t total = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < frames.size(); ++i) {
        std::int64_t next = i + 1 < frames.size() ? own(frames[i + 1]) : m_fileInfo.m_llDuration;
        frames[i]->duration = sattime::Sub(next, own(frames[i]));
        total = sattime::Add(total, frames[i]->duration);
        bytes += frames[i]->size;
    }
    track.m_llTotalFrameDuration = total;
    track.m_ullTotalFrameBytes = bytes;
    const std::size_t count = frames.size() - first;
    // One frame has no spacing to average.
    track.m_llAverageFrameDuration =
        count < 2 ? 0
                  : sattime::FromDouble<std::int64_t>(
                        static_cast<double>(sattime::Sub(total, frames.back()->duration)) /
                            static_cast<double>(count - 1) +
                        0.5);
}

void CMp4Parser::IndexKeyFrames(Mp4Track& video) {
    for (const auto& frame : video.m_vecFrames) {
        if (frame->frameType != MP4_KEY_FRAME) continue;
        if (!m_bInBandChecked) {
            std::uint32_t bytesRead = 0;
            if (ReadSample(video, frame->sampleId, m_videoBuffer, &bytesRead)) {
                m_bInBandChecked = CaptureStreamParameterSets(bytesRead);
                if (!m_bReferenceChosen && m_bInBandChecked && video.m_bStreamH264SPSHasVui)
                    ChooseReferenceParameterSets(video);
            }
        }
        if (m_mapIndexPoints.count(frame->time)) continue;
        m_mapIndexPoints.emplace(frame->time, std::make_shared<IndexPoint>(IndexPoint{
                                                  frame->time, frame->offset, MP4_VIDEO_TRACK, frame->sampleId}));
        video.m_llLastKeyFrameTime = frame->time;
        video.m_llLastKeyFramePosition = static_cast<std::int64_t>(frame->offset);
    }
}

void CMp4Parser::ChooseReferenceParameterSets(Mp4Track& video) {
    m_bReferenceChosen = true;
    if (StreamSpsMatchesTrack(video)) {
        std::memcpy(video.m_ucFixedH264SPS, video.m_ucStreamH264SPS, video.m_uiStreamH264SPSLen);
        video.m_uiFixedH264SPSLen = video.m_uiStreamH264SPSLen;
        std::memcpy(video.m_ucFixedH264PPS, video.m_ucStreamH264PPS, video.m_uiStreamH264PPSLen);
        video.m_uiFixedH264PPSLen = video.m_uiStreamH264PPSLen;
        return;
    }
    if (!video.m_bH264SPSHasVui || video.m_uiH264SPSLen < 2) return;
    // The sample description's SPS, given the timing of its own VUI and its
    // coded size, so that decoders downstream see a fixed frame rate.
    std::unique_ptr<RewrittenSps> rewritten;
    try {
        rewritten = RewriteSpsWithTiming(video.m_ucH264SPS + 1, static_cast<std::uint8_t>(video.m_uiH264SPSLen - 1),
                                         m_sampleDescriptionSps.vui.time_scale,
                                         m_sampleDescriptionSps.vui.num_units_in_tick,
                                         static_cast<std::uint32_t>(video.m_iH264SPSWidth),
                                         static_cast<std::uint32_t>(video.m_iH264SPSHeight), nullptr, SPS_FOR_MP4);
    } catch (BitstreamErr_t) {
        rewritten.reset();
    }
    // Without a rewritten SPS only the reference is missing; indexing goes on.
    if (!rewritten || rewritten->length + 1 > sizeof video.m_ucFixedH264SPS ||
        rewritten->length > rewritten->buffer.size())
        return;
    video.m_ucFixedH264SPS[0] = 0x67;
    std::memcpy(video.m_ucFixedH264SPS + 1, rewritten->buffer.data(), rewritten->length);
    video.m_uiFixedH264SPSLen = rewritten->length + 1;
    std::memcpy(video.m_ucFixedH264PPS, video.m_ucH264PPS, video.m_uiH264PPSLen);
    video.m_uiFixedH264PPSLen = video.m_uiH264PPSLen;
}

bool CMp4Parser::CaptureStreamParameterSets(std::uint32_t bytesRead) {
    if (m_bSpsCaptured && m_bPpsCaptured) return true;
    Mp4Track& video = *VideoTrack();
    const std::uint8_t* data = m_videoBuffer.data();
    const bool startCodes = bytesRead >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
    video.m_iNalFormat = startCodes ? 0 : 1;
    m_results.nSampleNalFormat = video.m_iNalFormat;

    std::vector<NalEntry> entries;
    KeyFrameNals found;
    const std::uint32_t lengthSize = startCodes ? 0 : static_cast<std::uint32_t>(m_results.nNalLengthSize);
    if (ScanKeyFrameNals(data, bytesRead, lengthSize, entries, found) == 0) return false;
    if (found.sps < 0 && found.pps < 0) return false;

    if (!m_bSpsCaptured && found.sps >= 0) {
        const NalEntry& sps = entries[static_cast<std::size_t>(found.sps)];
        if (sps.length >= 2 && sps.length <= sizeof video.m_ucStreamH264SPS) {
            std::memcpy(video.m_ucStreamH264SPS, data + sps.offset, sps.length);
            video.m_uiStreamH264SPSLen = sps.length;
            m_bSpsCaptured = true;
            SpsSummary summary;
            try {
                ReadSpsSummary(data + sps.offset + 1, sps.length - 1, summary, SPS_FOR_MP4);
            } catch (BitstreamErr_t) {
            }
            video.m_iStreamH264SPSProfile = summary.profile_idc;
            video.m_iStreamH264SPSLevel = summary.level_idc;
            video.m_iStreamH264SPSWidth = summary.width;
            video.m_iStreamH264SPSHeight = summary.height;
            video.m_iStreamH264SPSCropping = summary.cropping;
            video.m_iStreamH264SPSCropLeft = summary.crop_left;
            video.m_iStreamH264SPSCropRight = summary.crop_right;
            video.m_iStreamH264SPSCropTop = summary.crop_top;
            video.m_iStreamH264SPSCropBottom = summary.crop_bottom;
            video.m_iStreamH264SPSInterlaced = summary.interlaced;
            video.m_iStreamH264SPSFixedFrameRate = summary.fixed_frame_rate_flag;
            video.m_dStreamH264SPSFrameRate = summary.frame_rate;
            try {
                ReadSpsRecord(data + sps.offset + 1, sps.length - 1, m_streamSps, SPS_FOR_MP4);
            } catch (BitstreamErr_t) {
                m_streamSps = SpsRecord{};
            }
            video.m_bStreamH264SPSHasVui = m_streamSps.vui_parameters_present_flag != 0;
        }
    }
    if (!m_bPpsCaptured && found.pps >= 0) {
        const NalEntry& pps = entries[static_cast<std::size_t>(found.pps)];
        if (pps.length >= 1 && pps.length <= sizeof video.m_ucStreamH264PPS) {
            std::memcpy(video.m_ucStreamH264PPS, data + pps.offset, pps.length);
            video.m_uiStreamH264PPSLen = pps.length;
            m_bPpsCaptured = true;
        }
    }
    return m_bSpsCaptured && m_bPpsCaptured;
}

namespace {

constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;

// The id a parameter set gives itself (seq_parameter_set_id of an SPS,
// pic_parameter_set_id of a PPS); -1 when the unit is of another type or
// too short or damaged to say.
std::int64_t ParameterSetId(const std::uint8_t* unit, std::size_t length, std::uint8_t type) {
    if (length < 2 || (unit[0] & 0x1F) != type) return -1;
    // The id lies within the first few bytes after the header; an id of
    // 0 to 255 takes at most 17 bits.
    std::uint8_t payload[16];
    std::size_t count = 0;
    StripEmulationPrevention(unit + 1, std::min<std::size_t>(length - 1, sizeof payload), payload, &count);
    try {
        CBitReader reader(payload, count);
        if (type == kNalSps) reader.ReadBits(24);  // profile, constraint flags, level
        return reader.ReadExpGolomb();
    } catch (BitstreamErr_t) {
        return -1;
    }
}

}  // namespace

// The sample description may hold several SPS and PPS, and pictures may
// refer to any of them: the reference pair goes first, and every set of the
// avcC whose id differs from the reference set's of its kind is kept to go
// with it. A set with the reference's id is left out, as the reference
// (which may be the stream's or a rewritten one) stands for it.
void CMp4Parser::KeepOtherParameterSets(Mp4Track& video) const {
    video.m_vecOtherParameterSets.clear();
    std::size_t dropped = 0;
    const auto keep = [&](const std::vector<std::vector<std::uint8_t>>& sets, std::uint8_t type,
                          const std::uint8_t* reference, std::uint32_t referenceLength) {
        const std::int64_t referenceId = ParameterSetId(reference, referenceLength, type);
        std::vector<std::int64_t> kept;
        for (const auto& set : sets) {
            const std::int64_t id = ParameterSetId(set.data(), set.size(), type);
            if (id < 0 || id == referenceId || std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
            if (video.m_vecOtherParameterSets.size() + 4 + set.size() > kMaxOtherParameterSets) {
                ++dropped;
                continue;
            }
            const auto n = static_cast<std::uint32_t>(set.size());
            video.m_vecOtherParameterSets.insert(
                video.m_vecOtherParameterSets.end(),
                {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
            video.m_vecOtherParameterSets.insert(video.m_vecOtherParameterSets.end(), set.begin(), set.end());
            kept.push_back(id);
        }
    };
    keep(m_avcCSps, kNalSps, video.m_ucFixedH264SPS, video.m_uiFixedH264SPSLen);
    keep(m_avcCPps, kNalPps, video.m_ucFixedH264PPS, video.m_uiFixedH264PPSLen);
    if (dropped) {
        FILE_LOG(LOG_WARNING) << "CMp4Parser: " << dropped << " parameter sets of the sample description of "
                              << m_strFileName << " are left out: together they exceed " << kMaxOtherParameterSets
                              << " bytes; pictures that refer to them may not decode";
    }
}

bool CMp4Parser::BuildParameterSetBlobs() {
    Mp4Track* video = VideoTrack();
    if (!video || video->m_uiFixedH264SPSLen == 0 || video->m_uiFixedH264PPSLen == 0) return false;
    KeepOtherParameterSets(*video);
    const std::uint8_t* sps = video->m_ucFixedH264SPS;
    const std::uint8_t* pps = video->m_ucFixedH264PPS;
    const std::uint32_t spsLen = video->m_uiFixedH264SPSLen;
    const std::uint32_t ppsLen = video->m_uiFixedH264PPSLen;
    auto putLength = [](std::vector<std::uint8_t>& v, std::uint32_t n) {
        v.insert(v.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    };
    const std::uint8_t startCode[] = {0, 0, 0, 1};
    video->m_vecAnnexBPPS.assign(startCode, startCode + 4);
    video->m_vecAnnexBPPS.insert(video->m_vecAnnexBPPS.end(), pps, pps + ppsLen);
    video->m_vecAnnexBSPS.assign(startCode, startCode + 4);
    video->m_vecAnnexBSPS.insert(video->m_vecAnnexBSPS.end(), sps, sps + spsLen);
    video->m_vecAnnexBSPS.insert(video->m_vecAnnexBSPS.end(), startCode, startCode + 4);
    video->m_vecAnnexBSPS.insert(video->m_vecAnnexBSPS.end(), pps, pps + ppsLen);
    video->m_vecLengthPrefixedPPS.clear();
    putLength(video->m_vecLengthPrefixedPPS, ppsLen);
    video->m_vecLengthPrefixedPPS.insert(video->m_vecLengthPrefixedPPS.end(), pps, pps + ppsLen);
    video->m_vecLengthPrefixedSPS.clear();
    putLength(video->m_vecLengthPrefixedSPS, spsLen);
    video->m_vecLengthPrefixedSPS.insert(video->m_vecLengthPrefixedSPS.end(), sps, sps + spsLen);
    putLength(video->m_vecLengthPrefixedSPS, ppsLen);
    video->m_vecLengthPrefixedSPS.insert(video->m_vecLengthPrefixedSPS.end(), pps, pps + ppsLen);
    // The other sets follow the reference pair in every block: a key frame
    // that carries the block gives the decoder all the sets its group may
    // refer to, after a seek too.
    const std::vector<std::uint8_t>& others = video->m_vecOtherParameterSets;
    for (auto* block : {&video->m_vecLengthPrefixedSPS, &video->m_vecLengthPrefixedPPS})
        block->insert(block->end(), others.begin(), others.end());
    for (std::size_t at = 0; at + 4 <= others.size();) {
        const std::size_t n = (std::size_t{others[at]} << 24) | (std::size_t{others[at + 1]} << 16) |
                              (std::size_t{others[at + 2]} << 8) | others[at + 3];
        at += 4;
        if (n > others.size() - at) break;
        for (auto* block : {&video->m_vecAnnexBSPS, &video->m_vecAnnexBPPS}) {
            block->insert(block->end(), startCode, startCode + 4);
            block->insert(block->end(), others.begin() + std::ptrdiff_t(at), others.begin() + std::ptrdiff_t(at + n));
        }
        at += n;
    }
    return true;
}

bool CMp4Parser::DeliverFrames() {
    std::uint32_t videoCount = 0, audioCount = 0;
    Mp4Track* video = VideoTrack();
    Mp4Track* audio = AudioTrack();
    // Frames with nowhere to go would be lost without a trace.
    if ((video && !m_videoCallback) || (audio && !m_audioCallback)) {
        FILE_LOG(LOG_WARNING) << "CMp4Parser::Open() - no frame callback for the frames of " << m_strFileName;
        m_status = ParseStatus::Failed;
        return true;
    }
    for (const auto& frame : m_vecFrames) {
        std::uint32_t bytesRead = 0;
        if (frame->track == MP4_VIDEO_TRACK) {
            if (!video || !ReadSample(*video, frame->sampleId, m_videoBuffer, &bytesRead)) continue;
            if (m_bAnalyze) TakeVideoStatistics(m_videoBuffer.data(), bytesRead, frame->frameType == MP4_KEY_FRAME);
            m_videoCallback(m_videoBuffer.data(), bytesRead, frame->offset, frame->time, frame->frameType, ++videoCount);
        } else {
            if (!audio || !ReadSample(*audio, frame->sampleId, m_audioBuffer, &bytesRead)) continue;
            ++m_results.nAudioFrames;
            m_audioCallback(m_audioBuffer.data(), bytesRead, frame->offset, frame->time, frame->frameType, ++audioCount);
            if (audio->m_iAudioCodec == 0 && m_bAnalyze && m_bCheckMp3Frames)
                CheckMp3Frames(m_audioBuffer.data(), bytesRead, frame->sampleId);
        }
    }
    return true;
}
