// Time conversions and the stream-record arithmetic of the indexer set-up:
// copying the indexer's stream records, the plausibility check of a KVZ
// recording's streams, the end times and the media-time origin.
#pragma once

#include <array>
#include <string>

#include "IKVZIndexer.h"
#include "IndexerHost.h"

namespace splitterindexing {

// 90 kHz to 100 ns and back, in double precision, rounded (0.5 added, then
// truncated toward zero).
LONGLONG CtsToRefTime(LONGLONG cts);
LONGLONG RefTimeToCts(LONGLONG rt);

// Copies of the four indexed stream records (VIDEO_STREAM1 .. AUDIO_STREAM2);
// the functions below work on them, and the caller stores them back.
using StreamRecords = std::array<IndexedStreamRecord, 4>;

// Copies each record of `info` whose streamType equals its index over the
// leading part of that stream record; the others keep their contents.
void CopyStreamInfo(const STREAM_INFO (&info)[4], StreamRecords& streams);

// Invalidates a second video stream or an audio stream that ends implausibly
// far from the first video stream's end (more than a frame or 4 s), which
// is a KVZ camera's: its last picture lasts its own last step, as in
// UpdateStreamEndTimes with `ownFinalStep`. E_FAIL without
// a first video stream; S_FALSE when no audio stream is left, else S_OK.
// `leftOut` (Audio 1, Audio 2) gets why each invalidated audio stream is not
// played, for the reviewer, and keeps its text for the others.
// `picturesLeftOut` gets, for the reviewer, why a second video stream is
// left out, else stays as it is.
using LeftOutSound = std::array<std::wstring, 2>;
HRESULT ValidateStreams(StreamRecords& streams, LeftOutSound* leftOut = nullptr,
                        std::wstring* picturesLeftOut = nullptr);

// The recording's duration to the later end of the two video streams (100 ns,
// truncated), and per present stream its last frame's media time and the
// rest of the duration after it. A video's last picture lasts its first
// pictures' step, or with `ownFinalStep` (KVZ, whose rate may drop) the step
// between its own last two pictures where that is under a second.
struct StreamEndTimes {
    LONGLONG llDuration = 0;
    std::array<REFERENCE_TIME, 4> rtLastFrameTime{};
    std::array<REFERENCE_TIME, 4> rtLastFrameDuration{};
};
LONGLONG UpdateStreamEndTimes(const StreamRecords& streams, REFERENCE_TIME rtOrigin, StreamEndTimes* ends,
                              bool ownFinalStep = false);

// The origin of a Matroska or MP4 recording: the earlier start of the first
// video and the first audio stream, where present. Sets rtStreamStart of both.
struct MediaOrigin {
    STREAM_TYPE stream = VIDEO_STREAM1;
    REFERENCE_TIME rtOrigin = 0;
};
MediaOrigin SetOriginAndStartTimes(StreamRecords& streams);

}  // namespace splitterindexing
