// One trace point taken from the companion WebVTT file of an MP4 recording:
// a cue whose start and end times are equal marks the point.
#pragma once

#include <cstdint>

struct VttTracePoint {
    double time = 0.0;       // the cue's start, seconds
    std::int32_t index = 0;  // position the point took in the list it was added to
};
