#include "matroska/MkvSetTimes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "records/MatroskaTrack.h"

namespace {

// The played video track, as the set's index takes it, else the audio track.
const MatroskaTrack* TimingTrack(const MkvFileInfo& info) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    return video != nullptr ? video : PlayedMkvTrack(info, MKV_TRACK_AUDIO).get();
}

// A stated end within this of the end of the frames found is the same end:
// time stamps are rounded to the tick, and a sound track without a stated
// frame length ends one frame short.
constexpr double kWholeFileSlackSeconds = 0.1;

// A camera's set files are far shorter than this; a stated length further
// beyond the frames found is damage, not a lost end, and is not believed.
constexpr double kLongestLostEndSeconds = 3600.0;

// Where the file's stated length ends, on its own clock, when that lies
// beyond the end of the frames found in it (it lost its last Clusters, or was
// cut); -1 when it states none, states no more than was found, or states more
// than can be believed. The stated length counts from the earliest frame of
// the played tracks.
double StatedEndOfCutFile(const MkvFileInfo& info) {
    if (!(info.m_dDeclaredDuration > 0.0)) return -1.0;
    double first = -1.0, end = -1.0;
    for (const std::uint64_t kind : {MKV_TRACK_VIDEO, MKV_TRACK_AUDIO}) {
        const MatroskaTrack* track = PlayedMkvTrack(info, kind).get();
        if (track == nullptr || track->m_dFirstFrameTime < 0.0 || track->m_dLastFrameTime < 0.0) continue;
        if (first < 0.0 || track->m_dFirstFrameTime < first) first = track->m_dFirstFrameTime;
        end = std::max(end, track->m_dLastFrameTime + track->m_uiDefaultDuration / 1e9);
    }
    if (first < 0.0) return -1.0;
    const double stated = first + info.m_dDeclaredDuration;
    const double lost = stated - end;
    return lost > kWholeFileSlackSeconds && lost <= kLongestLostEndSeconds ? stated : -1.0;
}

}  // namespace

std::vector<double> MkvSetTimeShifts(const std::vector<const MkvFileInfo*>& files) {
    std::vector<double> shifts(files.size(), 0.0);
    const MatroskaTrack* previous = nullptr;
    double previousTick = 0.0;
    double previousStatedEnd = -1.0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) shifts[i] = shifts[i - 1];
        const MatroskaTrack* track = files[i] != nullptr ? TimingTrack(*files[i]) : nullptr;
        if (track == nullptr || track->m_dFirstFrameTime < 0.0 || track->m_dLastFrameTime < 0.0) continue;
        if (previous != nullptr) {
            const double frame = previous->m_uiDefaultDuration / 1e9;
            // Time stamps lie on the file's tick: so does the end of its last frame.
            double previousEnd = previous->m_dLastFrameTime + frame;
            // A file that lost its end still took its stated length of the
            // recording: the next one follows that, not the frames left.
            previousEnd = std::max(previousEnd, previousStatedEnd);
            if (previousTick > 0.0) previousEnd = std::round(previousEnd / previousTick) * previousTick;
            // Linked files meet within a frame (time stamps are rounded).
            if (track->m_dFirstFrameTime < previousEnd - frame) shifts[i] += previousEnd - track->m_dFirstFrameTime;
        }
        previous = track;
        previousStatedEnd = StatedEndOfCutFile(*files[i]);
        previousTick = files[i]->m_uiTimecodeScale / 1e9;
    }
    return shifts;
}
