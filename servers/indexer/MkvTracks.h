// What the indexer reads of a Matroska file's record: the played video and
// audio track (`PlayedMkvTrack`, null when there is none), and their frame
// times in the units of the stream records.
#pragma once

#include <algorithm>

#include "IKVZIndexer.h"
#include "records/MatroskaTrack.h"
#include "records/MkvFileInfo.h"
#include "util/SaturatingTime.h"

struct MkvTracks {
    MatroskaTrack* video = nullptr;
    MatroskaTrack* audio = nullptr;
};

inline MkvTracks FindMkvTracks(const MkvFileInfo& info) {
    return {PlayedMkvTrack(info, MKV_TRACK_VIDEO).get(), PlayedMkvTrack(info, MKV_TRACK_AUDIO).get()};
}

// Seconds from a file (cue and frame times) in 90 kHz ticks, saturating
// rather than overflowing: a damaged or hostile file can give any double.
// Rounded to the nearest tick, as the frame lists and the parser count their
// frame times: a millisecond time such as 1.025 s lies a hair below its tick
// as a double. Cut down, a key frame's entry lay a tick before the frame (a
// step back from it listed only its own group and was refused), and a first
// picture at such a time moved every picture's time by a tick.
inline LONGLONG MkvTicks(double seconds) { return sattime::FromDouble<LONGLONG>(seconds * 90000.0 + 0.5); }

// A stream record's frame times: the first frame's from `first`, the last
// frames' from `last`, whose own clock is `shift` seconds behind the
// record's (a later file of a set; 0 for a single recording).
inline void FillRecordTimes(STREAM_INFO& record, const MatroskaTrack& first, const MatroskaTrack& last,
                            double shift) {
    record.llFirstCTS = MkvTicks(first.m_dFirstFrameTime);
    record.ulFirstCTS = static_cast<ULONG>(record.llFirstCTS);
    record.llLastMinus1CTS = MkvTicks(last.m_dPreviousFrameTime + shift);
    record.ulLastMinus1CTS = static_cast<ULONG>(record.llLastMinus1CTS);
    record.llLastCTS = MkvTicks(last.m_dLastFrameTime + shift);
    record.ulLastCTS = static_cast<ULONG>(record.llLastCTS);
    record.llLastIFrameCTS = MkvTicks(last.m_dLastKeyFrameTime + shift);
    record.ulLastIFrameCTS = static_cast<ULONG>(record.llLastIFrameCTS);
}

// Seconds from the first picture to the end of the last frame, picture or
// sound, of a recording (`firstVideo` and `lastVideo` the same track) or a
// set; `shift` as above. Its clock starts at the first picture, as the
// splitter's times do, so sound that starts earlier does not lengthen it.
// A track whose last frame is unknown (-1) ends nothing; 0 (unknown) when no
// track's end is known or the span would not be positive.
inline double PlayedSpanSeconds(const MatroskaTrack& firstVideo, const MatroskaTrack& lastVideo,
                                const MatroskaTrack* lastAudio, double shift) {
    double end = -1.0;
    bool known = false;
    for (const MatroskaTrack* track : {&lastVideo, lastAudio}) {
        if (track == nullptr || track->m_dLastFrameTime < 0.0) continue;
        const double trackEnd = track->m_dLastFrameTime + shift + track->m_uiDefaultDuration / 1e9;
        end = known ? std::max(end, trackEnd) : trackEnd;
        known = true;
    }
    const double span = end - firstVideo.m_dFirstFrameTime;
    return known && span > 0.0 ? span : 0.0;
}
