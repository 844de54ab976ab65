#include "mp4/Mp4FrameChecks.h"

#include <algorithm>
#include <map>

#include "util/FrameLimits.h"
#include "util/SaturatingTime.h"

namespace mp4checks {
namespace {

// The sound of an MP4 recording is AAC or MP3 (the reader takes no other).
std::uint32_t LargestFrame(MP4_TRACK_TYPE track) {
    return track == MP4_VIDEO_TRACK ? medialimits::kMaxVideoFrameBytes : medialimits::kMaxCodedAudioFrameBytes;
}

bool TooLarge(const MP4_FRAME& frame) { return frame.size > LargestFrame(frame.track); }

bool PastTheEnd(const MP4_FRAME& frame, std::int64_t durationHns) {
    return durationHns > 0 && frame.time > sattime::Add(durationHns, kMp4TimeSlackHns);
}

// Whether a time read after `before` in its track falls back further than
// reordered pictures do: the two cannot stand in one run.
bool FallsBack(std::int64_t before, std::int64_t time) { return before > sattime::Add(time, kMp4TimeSlackHns); }

// Why `frame` cannot be played whatever its neighbours; empty when it can.
std::string DamageOf(const MP4_FRAME& frame, std::int64_t durationHns) {
    if (TooLarge(frame)) return "its size of " + std::to_string(frame.size) + " bytes is larger than any frame";
    if (PastTheEnd(frame, durationHns))
        return "its time " + std::to_string(frame.time) + " lies past the recording's end at " +
               std::to_string(durationHns);
    return {};
}

const MP4_FRAME& FrameOf(const MP4_FRAME& frame) { return frame; }
const MP4_FRAME& FrameOf(const MP4_FRAME* frame) { return *frame; }

// Whether the checks below leave every sample in: none is damaged by itself
// and no time of a track falls back from the one read before it, so each
// track is one run whole. A table is nearly always intact, and both the
// parser and the splitter's reader check the tables they are handed: this
// one walk, without a sort or an allocation, answers for those.
template <typename Frames>
bool NothingToDrop(const Frames& frames, std::int64_t durationHns) {
    std::int64_t before[2] = {0, 0};
    bool seen[2] = {false, false};
    for (const auto& entry : frames) {
        const MP4_FRAME& frame = FrameOf(entry);
        // A track of neither kind is left to the whole checks.
        if (frame.track != MP4_VIDEO_TRACK && frame.track != MP4_AUDIO_TRACK) return false;
        if (TooLarge(frame) || PastTheEnd(frame, durationHns)) return false;
        const std::size_t track = frame.track == MP4_VIDEO_TRACK ? 0 : 1;
        if (seen[track] && FallsBack(before[track], frame.time)) return false;
        seen[track] = true;
        before[track] = frame.time;
    }
    return true;
}

// Prefix maxima of (chain length, frame) over time ranks.
class ChainTree {
public:
    explicit ChainTree(std::size_t size) : m_nodes(size + 1, {0, -1}) {}
    // The longest chain ending at a rank below `end`.
    std::pair<std::int32_t, std::int32_t> Best(std::size_t end) const {
        std::pair<std::int32_t, std::int32_t> best{0, -1};
        for (; end > 0; end &= end - 1) best = std::max(best, m_nodes[end]);
        return best;
    }
    void Set(std::size_t rank, std::pair<std::int32_t, std::int32_t> chain) {
        for (++rank; rank < m_nodes.size(); rank += rank & (~rank + 1)) m_nodes[rank] = std::max(m_nodes[rank], chain);
    }

private:
    std::vector<std::pair<std::int32_t, std::int32_t>> m_nodes;
};

// Of one track's times in read order, those on the longest run in which no
// time falls back more than the slack from the one before it: a damaged
// time that jumps ahead or back leaves the run, however many frames follow
// it, and reordered pictures stay on it.
std::vector<bool> OnLongestRun(const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> ranks(times);
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    ChainTree tree(ranks.size());
    std::vector<std::int32_t> before(times.size(), -1);
    std::pair<std::int32_t, std::int32_t> longest{0, -1};
    for (std::size_t j = 0; j < times.size(); ++j) {
        const auto reach = std::upper_bound(ranks.begin(), ranks.end(), sattime::Add(times[j], kMp4TimeSlackHns));
        const auto [length, from] = tree.Best(std::size_t(reach - ranks.begin()));
        before[j] = from;
        const std::pair<std::int32_t, std::int32_t> chain{length + 1, std::int32_t(j)};
        tree.Set(std::size_t(std::lower_bound(ranks.begin(), ranks.end(), times[j]) - ranks.begin()), chain);
        longest = std::max(longest, chain);
    }
    std::vector<bool> on(times.size(), false);
    for (std::int32_t j = longest.second; j >= 0; j = before[std::size_t(j)]) on[std::size_t(j)] = true;
    return on;
}

}  // namespace

std::vector<Mp4DamagedFrame> DropDamagedMp4Frames(std::vector<MP4_FRAME*>& frames, std::int64_t durationHns) {
    std::vector<Mp4DamagedFrame> dropped;
    if (NothingToDrop(frames, durationHns)) return dropped;
    std::vector<MP4_FRAME*> kept;
    kept.reserve(frames.size());
    for (MP4_FRAME* frame : frames) {
        std::string reason = DamageOf(*frame, durationHns);
        if (reason.empty()) {
            kept.push_back(frame);
        } else {
            dropped.push_back({*frame, std::move(reason)});
        }
    }
    // Then the times each track runs through, in read order.
    std::map<MP4_TRACK_TYPE, std::vector<std::size_t>> tracks;
    for (std::size_t i = 0; i < kept.size(); ++i) tracks[kept[i]->track].push_back(i);
    std::vector<bool> keep(kept.size(), true);
    for (const auto& [track, members] : tracks) {
        std::vector<std::int64_t> times;
        times.reserve(members.size());
        for (std::size_t i : members) times.push_back(kept[i]->time);
        const std::vector<bool> on = OnLongestRun(times);
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (on[k]) continue;
            keep[members[k]] = false;
            dropped.push_back({*kept[members[k]], "its time " + std::to_string(times[k]) +
                                                      " is out of step with the track's times around it"});
        }
    }
    if (dropped.empty()) return dropped;
    std::vector<MP4_FRAME*> playable;
    playable.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (keep[i]) playable.push_back(kept[i]);
    }

    // A kept sample's duration ran to the next sample of its track, which
    // may be gone: it now runs to the next one kept, and never past the
    // recording's end (a renderer would hold the last picture that long).
    std::map<MP4_TRACK_TYPE, MP4_FRAME*> previous;
    for (MP4_FRAME* frame : playable) {
        MP4_FRAME*& before = previous[frame->track];
        if (before != nullptr && before->sampleId + 1 != frame->sampleId && frame->time >= before->time)
            before->duration = frame->time - before->time;
        before = frame;
    }
    if (durationHns > 0) {
        for (MP4_FRAME* frame : playable) {
            if (sattime::Add(frame->time, frame->duration) > durationHns)
                frame->duration = std::max<std::int64_t>(sattime::Sub(durationHns, frame->time), 0);
        }
    }
    frames = std::move(playable);
    return dropped;
}

std::vector<Mp4DamagedFrame> DropDamagedMp4Frames(std::vector<MP4_FRAME>& frames, std::int64_t durationHns) {
    if (NothingToDrop(frames, durationHns)) return {};
    std::vector<MP4_FRAME*> pointers;
    pointers.reserve(frames.size());
    for (MP4_FRAME& frame : frames) pointers.push_back(&frame);
    std::vector<Mp4DamagedFrame> dropped = DropDamagedMp4Frames(pointers, durationHns);
    if (dropped.empty()) return dropped;
    std::vector<MP4_FRAME> kept;
    kept.reserve(pointers.size());
    for (const MP4_FRAME* frame : pointers) kept.push_back(*frame);
    frames = std::move(kept);
    return dropped;
}

}  // namespace mp4checks
