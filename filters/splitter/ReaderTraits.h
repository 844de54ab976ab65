// What differs between the containers as plain facts, fixed for each
// container reader when it is made. The filter, the pull reader and the
// output pins read them; with no recording open every fact is false.
#pragma once

#include "IKVZIndexer.h"

struct ReaderTraits {
    // Second audio tracks exist only in KVZ and RurOv recordings.
    int lastAudioStream = AUDIO_STREAM1;
    // Whether a camera's first frame duration is one of the recorders' frame rates.
    bool usesFrameRateTable = false;
    // Buffers sized by the stream's largest packet, else the pins' fixed sizes.
    bool videoBuffersByPacket = false;
    bool audioBuffersByPacket = false;
    // The parameter sets go in-band at each new segment.
    bool parameterSetsInBand = false;
    // Whole list entries (an AVI chunk, an MP4 sample) one per block, in
    // list order, each waited for while a download has not brought it whole
    // yet; otherwise the recording is read front to back and parsed from a
    // buffer, so a box cut by a block boundary is parsed whole.
    bool readsListEntries = false;
    // Holds each frame until the next begins, so it must hear of the end.
    bool holdsLastFrame = false;
    // A picture past the sound's last frame ends the sound's segment, and
    // one before its first frame begins it with an empty frame, so a pause
    // or a paused seek there completes although the sound track ends first
    // or starts later.
    bool picturesEndTheSoundSegment = false;
    // Index times count from the origin stream rather than each camera's own.
    bool indexesFromOrigin = false;
    // Each camera has its own index and may start later than the other.
    bool camerasStartApart = false;
    // Each picture's metadata record lies among camera 1's boxes, right after
    // its frame and before camera 2's frame of the same time: a seek that
    // shows camera 2 alone must read from camera 1's entry when that comes
    // first, or the record of the picture it shows is passed over.
    bool metadataAmongCamera1 = false;
};
