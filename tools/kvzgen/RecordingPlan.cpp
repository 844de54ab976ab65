/*
 * Merges the loaded tracks, the metadata and the trace points into one time-ordered plan.
 * Configuration boxes go to a list of their own in the order the streams are added, so they stay
 * ahead of the media whatever their time. The other boxes are appended stream by stream and put in
 * order by a single sort at the end of BuildPlan. Times stay 64-bit and unwrapped throughout,
 * because sorting wrapped clock values would misplace boxes; ClockTime does the wrapping when a
 * header is made.
 */
#include "RecordingPlan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kvz/BoxHeader.h"
#include "kvz/MetadataRecord.h"

namespace kvzgen {

namespace {

using namespace kvz;

// Order of boxes that share a time: a trace box right before the frame it
// marks, the metadata right after its Video 1 frame.
int Rank(uint16_t streamId) {
    switch (streamId) {
        case kTraceOnly:
        case kTraceVideo1: return 0;
        case kVideo1: return 1;
        case kMetadata: return 2;
        case kTraceVideo2: return 3;
        case kVideo2: return 4;
        case kAudio1: return 5;
        // The second audio stream takes this rank, after the first.
        default: return 6;
    }
}

// Rounds to the nearest tick, so a decimal fraction that binary holds slightly too low does not
// lose one: 1.5 s gives 135000.
int64_t Ticks(double seconds) { return static_cast<int64_t>(std::llround(seconds * 90000.0)); }

// Packets carry no duration, so the gap between the last two stands in for the length of the last
// frame. A single frame uses the frame rate, 3600 ticks at 25 fps, or 3000 ticks (30 fps) when the
// rate is unknown.
int64_t FrameDuration(const VideoTrack& v) {
    const auto& p = v.packets;
    if (p.size() >= 2) return p.back().time - p[p.size() - 2].time;
    return v.frameRate > 0 ? static_cast<int64_t>(std::llround(90000.0 / v.frameRate)) : 3000;
}

WriteItem Box(uint16_t id, uint32_t flags, int64_t time, Bytes payload) {
    WriteItem item;
    item.streamId = id;
    item.flags = flags;
    item.time = time;
    item.payload = std::move(payload);
    return item;
}

void AddVideo(RecordingPlan& plan, const VideoTrack& v, uint16_t id, int64_t offset) {
    // The configuration carries the stream's start time too, so a Video 2 that starts late has its
    // configuration stamped with that start.
    plan.config.push_back(Box(id, kFlagConfig, offset, v.config));
    for (const MediaPacket& p : v.packets) {
        plan.media.push_back(Box(id, p.key ? kFlagSample | kFlagSync : kFlagSample, offset + p.time, p.data));
    }
}

// Every AAC frame can start playback, and the first one must be flagged so.
void AddAudio(RecordingPlan& plan, const AudioTrack& a, uint16_t id) {
    plan.config.push_back(Box(id, kFlagConfig, 0, a.config));
    for (const MediaPacket& p : a.packets) plan.media.push_back(Box(id, kFlagSample | kFlagSync, p.time, p.data));
}

void AddMetadata(RecordingPlan& plan, const GeneratorOptions& o, const VideoTrack& v1) {
    const int64_t from = Ticks(o.metadataFrom);
    const int64_t gapFrom = Ticks(o.metadataGap.first), gapTo = Ticks(o.metadataGap.second);
    uint32_t frame = 0;
    for (const MediaPacket& p : v1.packets) {
        // A frame keeps its own number when earlier frames go without a record.
        const uint32_t n = frame++;
        // The gap is half-open: a frame exactly at its start gets no record, one exactly at its
        // end does. Equal ends therefore leave no gap.
        if (p.time < from || (p.time >= gapFrom && p.time < gapTo)) continue;
        MetadataValues values = MakeMetadataValues(o.seed, n, static_cast<uint32_t>(p.time / 90000));
        if (o.heading) values.heading = *o.heading;
        plan.media.push_back(Box(kMetadata, kFlagSample, p.time, EncodeMetadata(values, o.metadataSize)));
    }
}

// The time of the first frame at or after `at`, or of the last frame.
int64_t FrameTimeAtOrAfter(const VideoTrack& v, int64_t offset, int64_t at) {
    // `at` is on the recording's clock while packet times count from the stream's start, so the
    // offset is added before comparing. The first match is the earliest because packets are in
    // time order.
    for (const MediaPacket& p : v.packets) {
        if (offset + p.time >= at) return offset + p.time;
    }
    // Needs a track with at least one packet.
    return offset + v.packets.back().time;
}

void AddTraces(RecordingPlan& plan, const GeneratorOptions& o, const Inputs& in, int64_t video2Offset) {
    for (const TraceSpec& t : o.traces) {
        int64_t at = Ticks(t.seconds);
        int64_t time = 0;
        if (t.streamId == kTraceVideo2) {
            if (!in.video2) throw std::runtime_error("--trace 18 needs --video2");
            time = FrameTimeAtOrAfter(*in.video2, video2Offset, at);
        } else {
            time = FrameTimeAtOrAfter(in.video1, 0, at);
        }
        // The trace box takes the time of a real frame, not the time asked for, so that Rank can
        // place it directly before that frame. It has no payload, and the sync flag without the
        // sample flag keeps it from counting as a frame.
        plan.media.push_back(Box(t.streamId, kFlagSync, time, {}));
    }
}

kvz::ChannelProps Channel(const VideoTrack& v, int64_t duration) {
    kvz::ChannelProps ch;
    ch.fps = static_cast<int>(std::lround(v.frameRate));
    ch.width = v.width;
    ch.height = v.height;
    uint64_t bytes = 0;
    for (const MediaPacket& p : v.packets) bytes += p.data.size();
    // Bits per second from ticks: 1,000,000 bytes over 900,000 ticks (10 s) give 800,000.
    // Multiplying first keeps the precision, and a zero duration leaves the default.
    if (duration > 0) ch.bitrate = static_cast<int64_t>(bytes * 8 * 90000 / static_cast<uint64_t>(duration));
    return ch;
}

}  // namespace

RecordingPlan BuildPlan(const GeneratorOptions& o, const Inputs& in) {
    RecordingPlan plan;
    const int64_t video2Offset = Ticks(o.video2Start);
    AddVideo(plan, in.video1, kVideo1, 0);
    if (in.video2) AddVideo(plan, *in.video2, kVideo2, video2Offset);
    if (in.audio1) AddAudio(plan, *in.audio1, kAudio1);
    if (in.audio2) AddAudio(plan, *in.audio2, kAudio2);
    if (o.metadata) AddMetadata(plan, o, in.video1);
    AddTraces(plan, o, in, video2Offset);
    // Stable, so boxes of equal time and rank, such as two trace points on one frame, keep the
    // order in which they were added.
    std::stable_sort(plan.media.begin(), plan.media.end(), [](const WriteItem& a, const WriteItem& b) {
        if (a.time != b.time) return a.time < b.time;
        return Rank(a.streamId) < Rank(b.streamId);
    });

    // Video 1 alone sets the end; longer audio or a later Video 2 does not move it.
    plan.endTime = in.video1.packets.back().time + FrameDuration(in.video1);
    plan.channels.push_back(Channel(in.video1, plan.endTime));
    if (in.video2) {
        const auto& v2 = *in.video2;
        // Measured from Video 2's own first frame, without its offset, so a late start does not
        // lower its bitrate.
        plan.channels.push_back(Channel(v2, v2.packets.back().time + FrameDuration(v2)));
    }
    return plan;
}

// The sum is cut to its low 32 bits, so the clock wraps to zero: a start of 4294967290 plus 10
// ticks gives 4.
uint32_t ClockTime(uint32_t startPts, int64_t time) {
    return static_cast<uint32_t>(static_cast<uint64_t>(startPts) + static_cast<uint64_t>(time));
}

}  // namespace kvzgen
