// Which transport buttons a user may press, from the state of the open
// recording. Re-evaluated whenever the dialog goes idle.
#pragma once

#include "PlaybackState.h"

namespace playerui {

constexpr int kPlayStateStopped = playergraph::kPlayStopped;
constexpr int kPlayStatePaused = playergraph::kPlayPaused;
constexpr int kPlayStatePlaying = playergraph::kPlayPlaying;

struct TransportState {
    bool graphOpen = false;
    int playState = kPlayStateStopped;
    bool indexComplete = false;
    bool hasTracePoints = false;
    bool traceAhead = false;  // a trace point lies after the current media time
    bool multiFile = false;
    int currentFile = 0;
    int fileCount = 1;
};

struct TransportEnabling {
    bool beg = false, rAdv = false, pause = false, play = false, stop = false, fAdv = false, trace = false,
         end = false, prev = false, next = false;
    bool prevNextVisible = false;
    bool operator==(const TransportEnabling&) const = default;
};

TransportEnabling ComputeTransportEnabling(const TransportState& s);

}  // namespace playerui
