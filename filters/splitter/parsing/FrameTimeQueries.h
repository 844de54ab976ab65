// Frame times the player asks the splitter for, worked out from a stream's
// record: how long its frames last and where its last frame starts. Times
// in the record are 90 kHz ticks (CTS fields) or 100 ns (rt fields); the
// answers are 100 ns media times.
#pragma once

#include "IKVZIndexer.h"

namespace kvzparse {

// The frame duration of a present stream: its first frame's duration when
// known, else the distance of its last two frames; E_UNEXPECTED when neither
// is known.
HRESULT StreamFrameDuration(const STREAM_INFO& stream, LONGLONG& duration);

struct LastFrameTimes {
    LONGLONG start;
    LONGLONG duration;
};

// Whether the last frame's time is rebased on the media-time origin (with the
// recorded final frame duration) rather than measured from Video 1's start.
// The current-stream query rebases in the Matroska and MP4 modes; the
// per-stream query also in the KVZ modes.
bool CurrentStreamLastFrameRebased(int videoMode);
bool StreamLastFrameRebased(int videoMode);

// Before the last frame is known (its CTS not above 0) the answer is the
// stream's duration less one first-frame duration. A rebased last frame
// starts at `rebasedStart`, its 90 kHz time on the media clock: the
// container's to say, which alone knows how its pictures are timed.
LastFrameTimes GetLastFrameTimes(const STREAM_INFO& stream, const STREAM_INFO& video1, bool rebased,
                                 REFERENCE_TIME rebasedStart);

}  // namespace kvzparse
