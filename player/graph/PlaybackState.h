// What the player knows of the open recording and its playback, as one value.
// The graph manager owns it under one lock and hands out copies: the open
// worker writes it while it builds, the transport commands and the graph's
// reports as they come, the end-of-stream thread at the end of a recording;
// a reader never sees half of one writer's change.
#pragma once

#include "IKVZTransformFilter.h"
#include "VideoMode.h"
#include "win32/Types.h"

namespace playergraph {

// The play state: where the last transport command or graph report left
// playback, or the command still running.
constexpr int kPlayStopping = 0;
constexpr int kPlayStopped = 1;
constexpr int kPlayPaused = 2;
constexpr int kPlayPausing = 3;
constexpr int kPlayStarting = 4;
constexpr int kPlayPlaying = 5;

struct PlaybackState {
    // The recording's mode: the one expected from its name or the command
    // line until the build reads the recording's own.
    VIDEO_MODE videoMode = UNDEF_VIDEO_MODE;
    BREVANT_MODE playerMode = BREVANT_MODE_UNDEF;  // from the mode and whether it streams
    BOOL localFile = FALSE;                        // played from a local copy
    BOOL streaming = FALSE;                        // still arriving from a network or share location
    BOOL indexComplete = FALSE;                    // seeks and steps may use the whole index
    BOOL audioStream1 = FALSE, audioStream2 = FALSE;
    // Per camera: its pictures are interlaced and pass a deinterlacer.
    BOOL deinterlace1 = TRUE, deinterlace2 = TRUE;
    int startCts = 0;   // the first picture's time stamp of a KVZ recording
    int playState = kPlayStopped;
    BOOL autoPaused = FALSE;  // paused for want of downloaded data
};

}  // namespace playergraph
