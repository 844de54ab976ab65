// Arithmetic on times read from recordings. A damaged or hostile file can
// give any 64-bit count or any double, so every sum, difference, product and
// conversion from floating point made from one saturates at the limits of its
// type instead of overflowing; range checks then see an absurd value rather
// than a wrapped, plausible one.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace sattime {

// A recording longer than a year is damage, not evidence: durations and
// times beyond it are refused or bounded by the parsers.
constexpr std::int64_t kHnsPerSecond = 10000000;
constexpr std::int64_t kLongestRecordingSeconds = 366LL * 24 * 3600;
constexpr std::int64_t kLongestRecordingHns = kLongestRecordingSeconds * kHnsPerSecond;

constexpr std::int64_t Add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t Sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t Mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// |v|, with the one value that has no positive counterpart held at the maximum.
constexpr std::int64_t Abs(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return v < 0 ? -v : v;
}

// A double into an integer type: truncated toward zero like a cast, held at
// the type's limits outside its range, and 0 for NaN.
template <typename T>
T FromDouble(double v) {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(v)) return 0;
    // The limits as doubles: the largest is rounded up to a power of two, so
    // a value must be strictly below it to fit.
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (v <= lowest) return std::numeric_limits<T>::lowest();
    if (v >= above) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Seconds as 100-ns units, rounded half up as the parsers always have,
// saturated at the int64 limits.
inline std::int64_t SecondsToHns(double seconds) { return FromDouble<std::int64_t>(seconds * 1e7 + 0.5); }

}  // namespace sattime
