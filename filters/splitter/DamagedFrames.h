// Frames the splitter skips as damage (a size beyond any real frame, a
// sample outside the file, a time far outside the recording): each one is
// logged where it is found and counted here once, however often playback
// passes it again, so the player can tell the user how many were left out.
#pragma once

#include "win32/Types.h"

class IDamagedFrames {
public:
    // `where` tells the frame apart from the stream's others: its byte
    // position, sample number or time, whatever the finder knows.
    virtual void CountDamagedFrame(int stream, LONGLONG where) = 0;

protected:
    ~IDamagedFrames() = default;
};
