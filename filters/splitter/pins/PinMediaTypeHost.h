// What an output pin sizes its buffers and times its frames by: the video
// mode and the container reader's facts and frame times. Threads: the
// graph's thread while the pin's own connection is negotiated; the player's
// thread for frame times. The mode and the facts are also read on the pull thread
// (delivery) and on the seeking caller's thread; they are fixed while a
// recording is open.
#pragma once

#include "ReaderTraits.h"
#include "VideoMode.h"
#include "win32/Types.h"

class IPinMediaTypeHost {
public:
    virtual VIDEO_MODE GetCurrentVideoMode() = 0;
    // With no recording open every fact is false.
    virtual ReaderTraits ContainerFacts() const = 0;
    // A video stream's frame time at frame-rate entry rateIndex; 0 where none is known.
    virtual REFERENCE_TIME FrameTime(int stream, int rateIndex, VIDEO_MODE mode) = 0;

protected:
    ~IPinMediaTypeHost() = default;
};
