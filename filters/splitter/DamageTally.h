// The damaged frames a splitter skipped, each counted once, and when the
// player was last told the count. The player hears it at most every few
// hundred milliseconds (a damaged table can leave out millions of samples
// at once), and once more after a burst and at the end of the stream. The
// reader, the pull reader and the pins count from their own threads, so
// the tally keeps a lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "win32/Types.h"

class CDamageTally {
public:
    // A frame met again (a second pass after a seek) is not counted again.
    // The count to tell the player now, if any: a new frame's, unless the
    // count was told a moment ago.
    std::optional<std::size_t> Count(int stream, LONGLONG where);
    // The count not yet told (after a burst of damage); with `onlyWhenDue`,
    // not within a moment of the last time it was told.
    std::optional<std::size_t> Untold(bool onlyWhenDue);

private:
    static constexpr auto kReportGap = std::chrono::milliseconds(250);

    std::mutex m_lock;
    std::set<std::pair<int, LONGLONG>> m_frames;
    std::size_t m_reported = 0;
    std::chrono::steady_clock::time_point m_reportedAt;
};
