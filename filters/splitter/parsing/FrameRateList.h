// Frame-rate segments of one video stream: from a start time on, frames are
// of a given frame-rate index (0 to 9 for 30, 25, 20, 15, 10, 5, 4, 3, 2, 1
// frames per second). The parse thread adds segments while the player's
// threads look times up, so both sides take the list's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kvzparse {

struct CFrameRateEntry {
    std::int32_t nRateIndex = -1;
    std::int64_t rtStart = 0;  // media time, 100 ns
};

class CFrameRateList {
public:
    CFrameRateList();

    // Index -1 is ignored. A known index only moves its segment's start
    // earlier; the list is kept in ascending start order either way, so
    // Lookup never meets segments out of order.
    void Add(std::int32_t rateIndex, std::int64_t start);

    // The index of the segment holding `time`; a single segment answers for
    // any time; -1 for an empty list or a time before the first segment.
    std::int32_t Lookup(std::int64_t time) const;

    void Clear();

    std::vector<CFrameRateEntry> Entries() const;

private:
    mutable std::mutex m_cs;
    std::vector<CFrameRateEntry> m_entries;
};

// The start of the next frame after `t` on the grid of frame durations `d`
// that begins at the key frame before t + d; `delta` is that key frame's time
// minus (t + d) (zero or negative). Frame steps land on this grid.
std::int64_t NextFrameStartOnGrid(std::int64_t t, std::int64_t d, std::int64_t delta);

}  // namespace kvzparse
