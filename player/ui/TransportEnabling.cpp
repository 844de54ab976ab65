/*
 * Derives each button's state from one snapshot and keeps nothing between calls; with no graph
 * open every button is off, though the previous and next pair can still be visible.
 */
#include "TransportEnabling.h"

namespace playerui {

TransportEnabling ComputeTransportEnabling(const TransportState& s) {
    TransportEnabling e;
    const bool open = s.graphOpen;
    const int p = s.playState;
    const bool pausedOrPlaying = p == kPlayStatePaused || p == kPlayStatePlaying;
    e.beg = open;
    e.rAdv = e.fAdv = open && s.indexComplete && pausedOrPlaying;
    e.pause = open && p == kPlayStatePlaying;
    e.play = open && (p == kPlayStateStopped || p == kPlayStatePaused);
    e.stop = open && pausedOrPlaying;
    e.end = open && s.indexComplete;
    e.trace = open && s.hasTracePoints && s.indexComplete &&
              (p == kPlayStateStopped || pausedOrPlaying) && s.traceAhead;
    e.prevNextVisible = s.multiFile;
    if (s.multiFile) {
        e.prev = open && s.currentFile > 0;
        // currentFile counts from 0: with a fileCount of 3, index 2 is the last and disables next.
        e.next = open && s.currentFile < s.fileCount - 1;
    }
    return e;
}

}  // namespace playerui
