// The checks an MP4 frame table passes before playback reads it. The table
// comes from the file's sample tables, which damage can leave with a sample
// larger than any frame, or with times far past the recording's end or out
// of step with the rest of their track (jumping ahead or back); read as they
// stand, such samples stall playback (a renderer waits minutes for a time, a
// buffer cannot take the sample). They are left out, each told, and the
// neighbours' durations are mended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4/Mp4Frame.h"

namespace mp4checks {

struct Mp4DamagedFrame {
    MP4_FRAME frame;     // as the table gave it
    std::string reason;  // for the log
};

// Times may lie this far past the recording's duration (a track may end a
// little after the movie's stated end) and fall back this far from the frame
// read before (presentation order runs back over reordered pictures).
constexpr std::int64_t kMp4TimeSlackHns = 20'000'000;
// The damaged samples whose reasons are logged one by one; the rest are counted.
constexpr std::size_t kDamageLinesTold = 10;

// Leaves the damaged samples out of `frames` (of one or more tracks, each
// in the order it is read) and returns them; the neighbours' durations are
// mended through the pointers. `durationHns` is the recording's duration;
// 0 when unknown, which leaves the times unchecked.
std::vector<Mp4DamagedFrame> DropDamagedMp4Frames(std::vector<MP4_FRAME*>& frames, std::int64_t durationHns);
// The same over a frame table held by value.
std::vector<Mp4DamagedFrame> DropDamagedMp4Frames(std::vector<MP4_FRAME>& frames, std::int64_t durationHns);

}  // namespace mp4checks
