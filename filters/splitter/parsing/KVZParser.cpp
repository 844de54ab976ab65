#include "KVZParser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "KVZMetaDataReader.h"
#include "KVZTime.h"
#include "kvz/KvzBoxReader.h"

namespace kvzparse {
namespace {

constexpr std::uint32_t kConfigFlag = 0x1;
constexpr std::uint32_t kMediaFlag = 0x2;
constexpr std::uint32_t kSyncFlag = 0x4;
constexpr std::int64_t kMetaDataWindow = 40000000;  // 4 s either side of the picture shown
// 29.97 fps recordings alternate 333,666 and 333,667; one value keeps the
// frame-rate list from growing a segment per frame.
constexpr std::int64_t kNtscOddDuration = 333667;
// How far the recording may be read past a camera's picture while the
// picture waits for the camera's next to learn its duration: beyond it the
// camera has paused (or ended unannounced) and the picture goes with the
// duration of the gap before it. Short, as the other camera's pictures and
// the sound go on meanwhile, and a picture-in-picture waits for this one.
constexpr std::int64_t kMostReadAheadOfAHeldPicture = 5000000;  // half a second
// The most pictures one stretch of damage is told as (an hour at 30 a
// second): the player keeps each one it is told of.
constexpr std::int64_t kMostPicturesPerStretch = 108000;
// How far past the recording's end a picture's time may lie and still be
// taken as it stands: a second camera may end up to this much after the
// first, whose end the duration is.
constexpr std::int64_t kMostPastTheEnd = 40000000;  // 4 s

bool IsKnownStreamId(int streamId) { return streamId >= 1 && streamId <= kKVZStreamCount; }
// Box stream ids 3 and 4: the sound streams 2 and 3.
bool IsSoundStreamId(int streamId) { return streamId == 3 || streamId == 4; }
bool IsVideoStreamId(int streamId) { return streamId == 1 || streamId == 2; }

}  // namespace

void CKVZParser::SetStartCts(std::uint64_t llStartCTS) {
    m_ulStartCts = std::uint32_t(llStartCTS);
    m_startTicks = llStartCTS;
    m_rtStart = Kvz90kHzTo100ns(double(llStartCTS));
}

std::int32_t CKVZParser::ParseData(const std::uint8_t* data, std::size_t length, std::size_t* consumed,
                                   std::span<const std::size_t> fileEnds) {
    *consumed = 0;
    std::size_t nextEnd = 0;
    while (!m_host.IsFlushing()) {
        // Up to a file's end in the block, the boxes are read as at the end
        // of the stream: the next file's bytes are neither a box's rest nor
        // its look-ahead. No box read reaches across an end, so none lies
        // behind the bytes read.
        while (nextEnd < fileEnds.size() && fileEnds[nextEnd] < *consumed) ++nextEnd;
        const std::size_t fileEnd = nextEnd < fileEnds.size() ? fileEnds[nextEnd] - *consumed : kNoFileEnd;
        const bool endInBlock = fileEnd <= length;
        const std::size_t window = endInBlock ? fileEnd : length;
        const kvz::BoxRead box = kvz::ReadBox(data, window, m_bEndOfStream || endInBlock);
        if (box.status == kvz::ReadStatus::NeedMore) {
            if (!endInBlock) {
                *consumed += box.consumed;
                m_passedOverSinceLastBox += box.consumed;
                break;
            }
            // The file was cut: the box its last bytes start declares a size
            // that runs into the next file, or the file ends on a whole box
            // where it is known to have gone on.
            if (window > 0 || m_host.FileCutBetweenBoxes(fileEnds[nextEnd])) {
                NoteDamage();
                m_cutBeforeNextPicture.fill(true);
                m_host.FileCutPassedOver(fileEnds[nextEnd]);
            }
            *consumed += window;
            data += window;
            length -= window;
            ++nextEnd;
            m_passedOverSinceLastBox = 0;
            continue;
        }
        // Bytes before a box are no box: damage, like a box that is unusable.
        const bool passedOver = box.status == kvz::ReadStatus::Damaged ||
                                (box.status == kvz::ReadStatus::Ok && box.consumed > box.header.size);
        if (passedOver) NoteDamage();
        m_passedOverSinceLastBox = box.status == kvz::ReadStatus::Ok ? 0 : m_passedOverSinceLastBox + box.consumed;
        if (box.status == kvz::ReadStatus::Ok) {
            const int streamId = box.header.streamId;
            // A configuration holds for the stream's frames after it: each
            // file of a set starts with its own.
            if (box.header.flags & kConfigFlag) {
                if (IsSoundStreamId(streamId)) SetSoundConfig(streamId - 1, {box.payload, box.payloadSize});
                if (IsVideoStreamId(streamId)) SetVideoConfig(streamId - 1, {box.payload, box.payloadSize});
            }
            const std::size_t boxInBlock = *consumed + box.consumed - box.header.size;
            const BoxTiming timing = TimeBox(streamId, box.header.flags, box.header.time, boxInBlock);
            if (Accepts(streamId, timing.flags, timing.time)) {
                auto sample =
                    std::make_shared<CKVZSample>(box.payload, box.payloadSize, timing.time, timing.flags, streamId);
                if (IsSoundStreamId(streamId) || IsVideoStreamId(streamId))
                    sample->m_config = m_config[std::size_t(streamId - 1)];
                m_samples.push_back(std::move(sample));
                m_streams[std::size_t(streamId - 1)].started = true;
            }
        }
        *consumed += box.consumed;
        data += box.consumed;
        length -= box.consumed;
    }
    return Deliver();
}

CKVZParser::BoxTiming CKVZParser::TimeBox(int streamId, std::uint32_t flags, std::uint32_t time90,
                                           std::size_t boxInBlock) {
    BoxTiming timing{0, flags};
    if (!IsKnownStreamId(streamId)) {
        timing.flags &= ~kMediaFlag;
        return timing;
    }
    KVZStreamState& stream = m_streams[std::size_t(streamId - 1)];
    if (streamId - 1 == kKVZMetadataStream && !stream.present) {
        stream.present = true;
        stream.ulFirstCTS = time90;
    }

    if ((flags & kMediaFlag) && !(flags & kConfigFlag)) {
        std::uint64_t t = time90;
        if (time90 < stream.ulFirstCTS) t += kKVZClockWrap;
        timing.time = Kvz90kHzSince(t, m_startTicks);
        if (timing.time < 0) timing.flags &= ~kMediaFlag;
        if (IsVideoStreamId(streamId) && (timing.flags & kMediaFlag) && HasDamagedTime(streamId - 1, timing.time))
            PlaceDamagedPicture(streamId - 1, time90, boxInBlock, timing);
    }
    if (flags > 6) timing.flags &= ~kMediaFlag;
    if (!m_bAudioEnabled && (streamId == 3 || streamId == 4)) timing.flags &= ~kMediaFlag;

    if ((streamId == 1 || streamId == 2) && timing.time > 0 && stream.present) TrackFrameDuration(streamId - 1, timing.time);
    if (streamId >= 2 && streamId <= 4 && timing.time >= m_rtDuration) timing.flags &= ~kMediaFlag;
    return timing;
}

// Far past the recording's end, and far from where the camera's pictures
// were (its last one, or the position the parse starts from): pictures that
// follow on from each other keep their times past an end known too short.
bool CKVZParser::HasDamagedTime(int stream, std::int64_t time) const {
    const auto farPast = [time](std::int64_t from) {
        return time > from + std::min(kMostPastTheEnd, kNoTime - std::max<std::int64_t>(from, 0));
    };
    if (m_rtDuration <= 0 || m_rtDuration == kNoTime || !farPast(m_rtDuration)) return false;
    const std::int64_t prev = m_streams[std::size_t(stream)].rtPrevFrameTime;
    return farPast(prev >= 0 ? prev : m_rtCurrentPosition);
}

// A picture far past the recording's end has a damaged time (a time field
// of 0 or all ones reads as 13 hours on): shown with it, the renderer would
// wait those hours and the recording never end. Its bytes are whole and in
// their place among its camera's pictures, which the next ones are decoded
// from, so it goes there, one frame after the picture before it; with none
// read before it there is no place for it and it is left out.
void CKVZParser::PlaceDamagedPicture(int stream, std::uint32_t time90, std::size_t boxInBlock, BoxTiming& timing) {
    const KVZStreamState& state = m_streams[std::size_t(stream)];
    if (state.rtPrevFrameTime >= 0 && state.rtLastFrameDuration > 0) {
        // On the recording's 90 kHz clock, as the pictures around it are.
        const std::int64_t prev90 = Kvz100nsTo90kHzRounded(double(state.rtPrevFrameTime));
        const std::int64_t frame90 = Kvz100nsTo90kHzRounded(double(state.rtLastFrameDuration));
        timing.time = Kvz90kHzTo100ns(double(prev90 + frame90));
        m_host.PictureTimeDamaged(stream, time90, boxInBlock, timing.time);
        return;
    }
    // Nor does it count as the camera's latest picture.
    timing.flags &= ~kMediaFlag;
    timing.time = 0;
    m_host.PictureTimeDamaged(stream, time90, boxInBlock, -1);
}

void CKVZParser::NoteDamage() { m_damageBeforeNextPicture.fill(true); }

// The camera's pictures come one frame duration apart: those missing between
// its last picture before the damage and its first after it were in the
// damage. Each is told by its share of the gap between the two, which a
// later pass over the same damage gives again (the duration kept may then
// differ by the odd 100 ns).
std::int64_t CKVZParser::TellLostPictures(int streamIndex, std::int64_t time) {
    const KVZStreamState& stream = m_streams[std::size_t(streamIndex)];
    const std::int64_t prev = stream.rtPrevFrameTime;
    const std::int64_t frame = stream.rtLastFrameDuration;
    if (prev < 0 || frame <= 0 || time <= prev) return 0;
    const std::int64_t gap = time - prev;
    const std::int64_t lost = std::min(kMostPicturesPerStretch, (gap + frame / 2) / frame - 1);
    for (std::int64_t i = 1; i <= lost; ++i) m_host.PictureLost(streamIndex, prev + gap * i / (lost + 1));
    return std::max<std::int64_t>(lost, 0);
}

void CKVZParser::TrackFrameDuration(int streamIndex, std::int64_t time) {
    KVZStreamState& stream = m_streams[std::size_t(streamIndex)];
    const bool afterCut = std::exchange(m_cutBeforeNextPicture[std::size_t(streamIndex)], false);
    if (m_damageBeforeNextPicture[std::size_t(streamIndex)]) {
        m_damageBeforeNextPicture[std::size_t(streamIndex)] = false;
        // The pictures a cut file's lost tail held are these: the file's own
        // count of its cut would count them again.
        if (TellLostPictures(streamIndex, time) > 0 && afterCut) m_host.PicturesLostToTheCut();
    }
    const std::int64_t prev = stream.rtPrevFrameTime;
    if (prev >= 0) {
        std::int64_t d = time - prev;
        if (d == kNtscOddDuration) d = kNtscOddDuration - 1;
        if (d > 0 && std::llabs(d - stream.rtLastFrameDuration) > 1) {
            stream.rtLastFrameDuration = d;
            m_host.AddFrameRateSegment(streamIndex, Kvz100nsTo90kHz(double(d)), prev);
        }
    }
    stream.rtPrevFrameTime = time;
}

bool CKVZParser::Accepts(int streamId, std::uint32_t flags, std::int64_t time) const {
    if (!IsKnownStreamId(streamId)) return false;
    if (time < m_rtCurrentPosition) return false;
    if (!(flags & kMediaFlag) || (flags & kConfigFlag)) return false;
    const KVZStreamState& stream = m_streams[std::size_t(streamId - 1)];
    if (!stream.present) return false;
    return stream.started || (flags & kSyncFlag) || streamId == kKVZMetadataStream + 1;
}

std::int32_t CKVZParser::Deliver() {
    std::sort(m_samples.begin(), m_samples.end(), [](const auto& a, const auto& b) {
        if (a->m_rtTime != b->m_rtTime) return a->m_rtTime < b->m_rtTime;
        return a->m_nStreamId < b->m_nStreamId;
    });
    const std::int64_t newest = m_samples.empty() ? 0 : m_samples.back()->m_rtTime;
    while (!m_host.IsFlushing() && !m_samples.empty()) {
        const std::shared_ptr<CKVZSample> sample = m_samples.front();
        // It and what follows it stay queued, so the samples still go out in
        // time order.
        if (WaitsForNextPicture(*sample, newest)) break;
        m_samples.erase(m_samples.begin());
        const std::int32_t result = DeliverSample(*sample);
        if (result != 0) return result;
    }
    return 0;
}

// A picture lasts until its camera's next one, which for the last picture of
// a block is not read yet. The gap before it is no guide where the camera
// lowered its rate or dropped pictures, and the pin marks a picture that ends
// before a seek's time as one not to show: given the shorter duration, the
// picture of a time in its second half was passed over for the next one.
bool CKVZParser::WaitsForNextPicture(const CKVZSample& sample, std::int64_t newest) const {
    if (m_bEndOfStream || !IsVideoStreamId(sample.m_nStreamId)) return false;
    if (!m_host.HasConnectedPin(sample.m_nStreamId - 1)) return false;
    const KVZStreamState& stream = m_streams[std::size_t(sample.m_nStreamId - 1)];
    // The stream's last picture has its final duration.
    if (stream.rtLastFrameTime != kNoTime && sample.m_rtTime >= stream.rtLastFrameTime - 1) return false;
    if (newest - sample.m_rtTime > kMostReadAheadOfAHeldPicture) return false;
    return std::none_of(m_samples.begin(), m_samples.end(), [&](const auto& next) {
        return next->m_nStreamId == sample.m_nStreamId && next->m_rtTime > sample.m_rtTime;
    });
}

std::int32_t CKVZParser::DeliverSample(const CKVZSample& sample) {
    const int id = sample.m_nStreamId;
    if (id == kKVZMetadataStream + 1) {
        DeliverMetaData(sample);
        return 0;
    }
    const int stream = id - 1;
    if (!IsKnownStreamId(id) || !m_host.HasConnectedPin(stream)) return 0;
    if (IsSoundStreamId(id) || IsVideoStreamId(id)) TellConfigOf(sample);
    std::int64_t duration = 0;
    if (id == 1 || id == 2) {
        if (id == 2 && !m_bSecondStreamStarted) {
            m_host.SecondStreamStarted(m_streams[1].rtStreamStart);
            m_bSecondStreamStarted = true;
        }
        duration = VideoDuration(sample);
    }
    const std::int32_t result = m_host.DeliverData(sample.m_data.data(), std::uint32_t(sample.m_data.size()),
                                                   sample.m_rtTime, sample.m_dwFlags, stream, duration);
    if (result == 0 && (id == 1 || id == 2) && EndsBeforeTheOtherCamera(stream, sample.m_rtTime))
        m_host.CameraPicturesEnded(stream);
    return result;
}

// The camera's last picture, and the other camera's pictures go on past it:
// nothing more of this camera comes until the reading reaches the end of
// the file, which may lie seconds of the other camera's pictures ahead.
bool CKVZParser::EndsBeforeTheOtherCamera(int stream, std::int64_t time) const {
    const KVZStreamState& own = m_streams[std::size_t(stream)];
    const KVZStreamState& other = m_streams[std::size_t(1 - stream)];
    if (own.rtLastFrameTime == kNoTime || time < own.rtLastFrameTime - 1) return false;
    return other.present && other.rtLastFrameTime != kNoTime && other.rtLastFrameTime > own.rtLastFrameTime;
}

// Called with the sample already taken off the queue: its successor is the
// first queued sample of its stream with a later time.
std::int64_t CKVZParser::VideoDuration(const CKVZSample& sample) const {
    for (const auto& next : m_samples) {
        if (next->m_nStreamId == sample.m_nStreamId && next->m_rtTime > sample.m_rtTime)
            return next->m_rtTime - sample.m_rtTime;
    }
    const KVZStreamState& stream = m_streams[std::size_t(sample.m_nStreamId - 1)];
    // A camera that ends after the recording does (a second camera stopped
    // later than the first) has no rest of the recording for its last frame.
    if (stream.rtLastFrameTime != kNoTime && sample.m_rtTime >= stream.rtLastFrameTime - 1)
        return std::max<std::int64_t>(stream.rtFinalFrameDuration, 0);
    return 0;
}

void CKVZParser::DeliverMetaData(const CKVZSample& sample) {
    std::int64_t video1Time = 0;
    if (!m_host.LastVideo1Time(video1Time)) return;
    if (sample.m_rtTime < video1Time - kMetaDataWindow || sample.m_rtTime > video1Time + kMetaDataWindow) return;
    const CKVZMetaData record = ReadKVZMetaData(sample.m_data.data(), sample.m_data.size());
    const auto pts = std::uint32_t(std::uint32_t(Kvz100nsTo90kHzRounded(double(sample.m_rtTime))) + m_ulStartCts);
    m_host.AddMetaData(record, sample.m_rtTime, pts);
}

void CKVZParser::TellConfigOf(const CKVZSample& sample) {
    const int stream = sample.m_nStreamId - 1;
    StreamConfig& told = m_toldConfig[std::size_t(stream)];
    if (sample.m_config == told) return;
    told = sample.m_config;
    const std::span<const std::uint8_t> config = told ? std::span<const std::uint8_t>(*told)
                                                      : std::span<const std::uint8_t>();
    if (IsVideoStreamId(sample.m_nStreamId))
        m_host.VideoConfigInForce(stream, config);
    else
        m_host.SoundConfigInForce(stream, config);
}

void CKVZParser::SetSoundConfig(int stream, std::span<const std::uint8_t> config) {
    if (stream < 2 || stream > 3) return;
    SetConfig(stream, config, kMaxSoundConfigBytes);
}

void CKVZParser::SetVideoConfig(int stream, std::span<const std::uint8_t> config) {
    if (stream < 0 || stream > 1) return;
    SetConfig(stream, config, kMaxVideoConfigBytes);
}

void CKVZParser::SetConfig(int stream, std::span<const std::uint8_t> config, std::size_t most) {
    StreamConfig& inForce = m_config[std::size_t(stream)];
    if (config.empty()) {
        inForce.reset();
        return;
    }
    const std::span<const std::uint8_t> kept = config.first(std::min(config.size(), most));
    // The same bytes again (the head of the file a seek lands in, then its
    // box) keep the one in force, so the host is not told again.
    if (inForce && std::equal(kept.begin(), kept.end(), inForce->begin(), inForce->end())) return;
    inForce = std::make_shared<const std::vector<std::uint8_t>>(kept.begin(), kept.end());
}

void CKVZParser::Reset() {
    m_samples.clear();
    m_damageBeforeNextPicture.fill(false);
    m_cutBeforeNextPicture.fill(false);
    m_passedOverSinceLastBox = 0;
    m_streams[0].started = false;
    m_streams[1].started = false;
}

int GetFrameRateIndex(std::int64_t ticks90) {
    struct Range {
        std::int64_t low, high;
    };
    static constexpr Range kRanges[] = {{2700, 3300},   {3240, 3960},   {4050, 4950},   {5400, 6600},
                                        {8100, 9900},   {16200, 19800}, {20250, 24750}, {27000, 33000},
                                        {40500, 49500}, {81000, 99000}};
    for (int index = 9; index >= 0; --index) {
        if (ticks90 >= kRanges[index].low && ticks90 <= kRanges[index].high) return index;
    }
    return -1;
}

}  // namespace kvzparse
