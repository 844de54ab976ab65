// Clock conversions between the recorders' 90 kHz clock and 100 ns units.
#pragma once

#include <cstdint>

namespace kvzparse {

// A 32-bit 90 kHz time below the time it is compared with has wrapped; the
// recordings' own convention adds 2^32 - 1, not 2^32.
constexpr std::uint64_t kKVZClockWrap = 4294967295ULL;

inline std::int64_t Kvz90kHzTo100ns(double ticks) { return std::int64_t(ticks / 9.0 * 1000.0 + 0.5); }
// A time on the clock counted from `originTicks`, in 100 ns. The span is
// taken in ticks and rounded once: rounding the time and the origin each
// apart can put a picture 100 ns after the time the indexer gives it (and a
// step asks for), and a seek there then shows the picture before it.
inline std::int64_t Kvz90kHzSince(std::uint64_t ticks, std::uint64_t originTicks) {
    return Kvz90kHzTo100ns(double(ticks) - double(originTicks));
}
inline std::int64_t Kvz100nsTo90kHz(double rt) { return std::int64_t(rt / 1000.0 * 9.0); }
inline std::int64_t Kvz100nsTo90kHzRounded(double rt) { return std::int64_t(rt / 1000.0 * 9.0 + 0.5); }

}  // namespace kvzparse
