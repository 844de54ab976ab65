// The largest frames the player takes from any container. A frame table,
// a block header or a box may claim any size; what lies above these is
// damage, and the frame is skipped (and counted) rather than buffered.
#pragma once

#include <cstdint>

namespace medialimits {

// A picture: far above any camera's (a 1920x1080 key frame at the highest
// quality is a few megabytes).
constexpr std::uint32_t kMaxVideoFrameBytes = 32u << 20;
// A sound frame: far above any compressed one (AAC's largest is 6 KiB for
// eight channels) and above the PCM blocks recorders write (one second of
// 48 kHz stereo is 192,000 bytes).
constexpr std::uint32_t kMaxAudioFrameBytes = 1u << 20;
// A compressed sound frame (AAC, MP3), where the container holds only those.
constexpr std::uint32_t kMaxCodedAudioFrameBytes = 64u << 10;

}  // namespace medialimits
