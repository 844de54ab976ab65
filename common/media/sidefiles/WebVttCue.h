// One cue of a WebVTT file as the trace-point reader delivers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct WebVttCue {
    double startTime = 0;    // seconds
    double endTime = 0;      // seconds
    std::int32_t vertical = 0;     // 0 horizontal, 1 "lr", 2 "rl"
    std::int32_t linePercent = 0;  // 1 when `line` was a percentage
    std::int32_t line = -1;        // -1: automatic
    std::int32_t position = 50;    // percent
    std::int32_t size = 100;       // percent
    std::int32_t align = 1;        // 0 start, 1 middle, 2 end
    std::optional<std::u16string> id;
    std::optional<std::u16string> text;  // each text line followed by a line feed
};
