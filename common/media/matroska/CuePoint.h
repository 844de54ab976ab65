// One entry of a recording's seek index: a time and the Cluster that holds it.
#pragma once

#include <cstdint>

struct CuePoint {
    double time = 0.0;                     // seconds
    std::int32_t index = 0;                // 1-based position in the cue list
    std::int32_t track = 0;                // track number the point refers to
    std::int64_t clusterPosition = 0;      // absolute file position of the Cluster
    std::uint64_t relativePosition = 0;    // CueRelativePosition, 0 when not given
    std::int32_t blockNumber = 0;          // CueBlockNumber, 0 when not given
};
