#include "matroska/MkvSetTimes.h"

#include <cmath>

#include "records/MatroskaTrack.h"

namespace {

// The played video track, as the set's index takes it, else the audio track.
const MatroskaTrack* TimingTrack(const MkvFileInfo& info) {
    const MatroskaTrack* video = PlayedMkvTrack(info, MKV_TRACK_VIDEO).get();
    return video != nullptr ? video : PlayedMkvTrack(info, MKV_TRACK_AUDIO).get();
}

}  // namespace

std::vector<double> MkvSetTimeShifts(const std::vector<const MkvFileInfo*>& files) {
    std::vector<double> shifts(files.size(), 0.0);
    const MatroskaTrack* previous = nullptr;
    double previousTick = 0.0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) shifts[i] = shifts[i - 1];
        const MatroskaTrack* track = files[i] != nullptr ? TimingTrack(*files[i]) : nullptr;
        if (track == nullptr || track->m_dFirstFrameTime < 0.0 || track->m_dLastFrameTime < 0.0) continue;
        if (previous != nullptr) {
            const double frame = previous->m_uiDefaultDuration / 1e9;
            // Time stamps lie on the file's tick: so does the end of its last frame.
            double previousEnd = previous->m_dLastFrameTime + frame;
            if (previousTick > 0.0) previousEnd = std::round(previousEnd / previousTick) * previousTick;
            // Linked files meet within a frame (time stamps are rounded).
            if (track->m_dFirstFrameTime < previousEnd - frame) shifts[i] += previousEnd - track->m_dFirstFrameTime;
        }
        previous = track;
        previousTick = files[i]->m_uiTimecodeScale / 1e9;
    }
    return shifts;
}
