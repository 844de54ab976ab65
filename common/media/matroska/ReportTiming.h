// Frame timing measures of the validation reports: per-frame durations and
// timestamp skews of one stream against a constant frame time, and the
// checks made of them. Shared by the container parsers' reports.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/FormatString.h"
#include "util/SaturatingTime.h"

namespace report_timing {

constexpr double kMaxSkew = 0.25;  // seconds

// The millisecond value of a duration: integer part of x * 1000 + 0.5, held
// at the int64 limits (a last frame runs to a duration read from the file).
inline std::int64_t Ms(double seconds) { return sattime::FromDouble<std::int64_t>(seconds * 1000 + 0.5); }
inline std::int64_t AbsMs(double seconds) { return sattime::Abs(Ms(seconds)); }
inline bool InRange(std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; }

// fixed_frame_rate_flag: 1 set, 2 not known (-1), 3 clear.
inline int FixedRateCode(std::int32_t flag) { return flag == 1 ? 1 : flag == -1 ? 2 : 3; }
// Frame rate: 1 exactly 30, 2 not known (not above 0), 3 any other.
inline int FrameRateCode(double rate) { return rate == 30.0 ? 1 : rate <= 0 ? 2 : 3; }

struct Timing {
    std::uint32_t skewsOver = 0, outOfRange = 0;
    double maxSkew = 0.0;
    std::uint32_t maxSkewFrame = 0;
    double minDuration = 1.7976931348623157e308, maxDuration = 2.2250738585072014e-308, avgDuration = 0.0;
    std::uint32_t minFrame = 0, maxFrame = 0;
};

// Frame n (from 1) is expected at first + (n - 1) * frameTime; its duration
// runs to the next frame, the last one's to first + duration. Durations
// outside lowMs..highMs and skews above kMaxSkew are counted (the last frame
// only takes part in the minimum). `times` must not be empty. With `report`
// each frame gives one line: "<label> Frame: ...".
template <typename ReportFn>
Timing MeasureTiming(const std::vector<double>& times, double frameTime, double duration, std::int64_t lowMs,
                     std::int64_t highMs, bool report, const char* label, ReportFn reportLine) {
    Timing t;
    const double first = times.front();
    double sum = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::uint32_t n = static_cast<std::uint32_t>(i + 1);
        const double time = times[i];
        const double expected = first + static_cast<double>(i) * frameTime;
        const double skew = time - expected;
        const bool last = i + 1 == times.size();
        double frameDuration;
        if (!last) {
            if (std::fabs(skew) > kMaxSkew) ++t.skewsOver;
            if (std::fabs(skew) > std::fabs(t.maxSkew)) t.maxSkew = skew, t.maxSkewFrame = n;
            frameDuration = times[i + 1] - time;
            sum += frameDuration;
            if (!InRange(Ms(frameDuration), lowMs, highMs)) ++t.outOfRange;
        } else {
            frameDuration = first + duration - time;
        }
        if (frameDuration < t.minDuration) t.minDuration = frameDuration, t.minFrame = n;
        if (!last && frameDuration > t.maxDuration) t.maxDuration = frameDuration, t.maxFrame = n;
        if (report)
            reportLine(FormatString("%s Frame: %05u, Duration: %.3f sec, Actual Timestamp: %.3f sec, Expected "
                                    "Timestamp: %.3f sec, Timestamp Skew: %.3f sec",
                                    label, n, frameDuration, time, expected, skew));
    }
    if (times.size() > 1) t.avgDuration = sum / static_cast<double>(times.size() - 1);
    return t;
}

// A duration statistic within the allowed range; a single out-of-range
// duration at the very last frame (a short last frame) passes below `limit`.
inline bool DurationOk(std::int64_t ms, std::int64_t low, std::int64_t high, bool single, std::uint32_t frame,
                       std::uint32_t frames, std::int64_t limit) {
    return InRange(ms, low, high) || (single && frame == frames && ms < limit);
}

}  // namespace report_timing
