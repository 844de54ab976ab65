// Runs the WebVTT parser over a text and collects what it reported.
#pragma once

#include "sidefiles/WebVttParser.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vtttest {

// The defaulted comparison lets a test hold a whole vector of errors against an expected one, so
// line, column and code must all agree.
struct Error {
    unsigned line;
    unsigned column;
    int code;
    bool operator==(const Error&) const = default;
};

struct Collected {
    std::vector<WebVttCue> cues;
    std::vector<Error> errors;
    int lastResult = 0;
    bool stopOnError = true;  // as the player does
};

// Stores a copy; the parser's cue is freed when the unique_ptr goes out of scope here.
inline void OnCue(void* context, std::unique_ptr<WebVttCue> cue) { static_cast<Collected*>(context)->cues.push_back(*cue); }

// A negative return asks the parser to stop, zero to carry on past the error.
inline int OnError(void* context, unsigned line, unsigned column, VTT_ERROR code) {
    auto* collected = static_cast<Collected*>(context);
    collected->errors.push_back({line, column, code});
    return collected->stopOnError ? -1 : 0;
}

// Feeds `text` in chunks of `chunkSize` bytes (0: all at once), then finishes.
inline Collected Parse(const std::string& text, std::size_t chunkSize = 0, bool stopOnError = true) {
    Collected collected;
    collected.stopOnError = stopOnError;
    WebVttParser parser(OnCue, OnError, &collected);
    // The step is at least 1 even for an empty text, whose loop body does not run at all. Ten
    // bytes with a chunkSize of 4 go in as 4, 4 and 2.
    const std::size_t step = chunkSize == 0 ? std::max<std::size_t>(text.size(), 1) : chunkSize;
    for (std::size_t at = 0; at < text.size(); at += step) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + at;
        collected.lastResult = parser.ParseChunk(bytes, std::min(step, text.size() - at));
        // Finish is not called after a stop, so lastResult stays kStopped.
        if (collected.lastResult == WebVttParser::kStopped) return collected;
    }
    collected.lastResult = parser.Finish();
    return collected;
}

// A missing text and an empty one both give an empty string; a test that must tell them apart asks
// has_value.
inline std::string Utf8(const std::optional<std::u16string>& text) {
    std::string out;
    if (text) {
        for (char16_t c : *text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace vtttest
