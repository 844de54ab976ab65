#include "Mp4FrameChecks.h"

#include <algorithm>
#include <map>

#include "util/FrameLimits.h"
#include "util/SaturatingTime.h"

namespace kvzparse {
namespace {

// The sound of an MP4 recording is AAC or MP3 (the reader takes no other).
std::uint32_t LargestFrame(MP4_TRACK_TYPE track) {
    return track == MP4_VIDEO_TRACK ? medialimits::kMaxVideoFrameBytes : medialimits::kMaxCodedAudioFrameBytes;
}

// Why `frame` cannot be played, given the last time kept on its track; empty
// when it can.
std::string DamageOf(const MP4_FRAME& frame, std::int64_t durationHns, const std::int64_t* lastKept) {
    if (frame.size > LargestFrame(frame.track))
        return "its size of " + std::to_string(frame.size) + " bytes is larger than any frame";
    if (durationHns > 0 && frame.time > sattime::Add(durationHns, kMp4TimeSlackHns))
        return "its time " + std::to_string(frame.time) + " lies past the recording's end at " +
               std::to_string(durationHns);
    if (lastKept != nullptr && frame.time < sattime::Sub(*lastKept, kMp4TimeSlackHns))
        return "its time " + std::to_string(frame.time) + " runs back from " + std::to_string(*lastKept);
    return {};
}

}  // namespace

std::vector<Mp4DamagedFrame> DropDamagedMp4Frames(std::vector<MP4_FRAME>& frames, std::int64_t durationHns) {
    std::vector<Mp4DamagedFrame> dropped;
    std::map<MP4_TRACK_TYPE, std::int64_t> lastKept;
    std::vector<MP4_FRAME> kept;
    kept.reserve(frames.size());
    for (const MP4_FRAME& frame : frames) {
        const auto last = lastKept.find(frame.track);
        std::string reason = DamageOf(frame, durationHns, last == lastKept.end() ? nullptr : &last->second);
        if (!reason.empty()) {
            dropped.push_back({frame, std::move(reason)});
            continue;
        }
        lastKept[frame.track] = frame.time;
        kept.push_back(frame);
    }
    if (dropped.empty()) return dropped;

    // A kept sample's duration ran to the next sample of its track, which
    // may be gone: it now runs to the next one kept, and never past the
    // recording's end (a renderer would hold the last picture that long).
    std::map<MP4_TRACK_TYPE, MP4_FRAME*> previous;
    for (MP4_FRAME& frame : kept) {
        MP4_FRAME*& before = previous[frame.track];
        if (before != nullptr && before->sampleId + 1 != frame.sampleId && frame.time >= before->time)
            before->duration = frame.time - before->time;
        before = &frame;
    }
    if (durationHns > 0) {
        for (MP4_FRAME& frame : kept) {
            if (sattime::Add(frame.time, frame.duration) > durationHns)
                frame.duration = std::max<std::int64_t>(sattime::Sub(durationHns, frame.time), 0);
        }
    }
    frames = std::move(kept);
    return dropped;
}

}  // namespace kvzparse
