// An instant the camera marked in a recording.
#pragma once

#include <cstdint>

struct TracePoint {
    double time = 0.0;        // seconds
    std::int32_t index = 0;
};
