// Hostile WebVTT trace-point files through the incremental parser, fed in
// chunks whose sizes the input chooses, once stopping at the first error as
// the player does and once letting every error go so the recovery paths run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sidefiles/WebVttParser.h"

namespace {

struct Sink {
    bool stopOnError = true;
    std::size_t cues = 0;
    std::size_t errors = 0;
};

void OnCue(void* context, std::unique_ptr<WebVttCue> cue) {
    // A delivered cue never runs backwards.
    if (cue->startTime > cue->endTime) __builtin_trap();
    ++static_cast<Sink*>(context)->cues;
}

int OnError(void* context, unsigned, unsigned, VTT_ERROR code) {
    const int value = static_cast<int>(code);
    if (value < 0 || value >= kVttErrorCount) __builtin_trap();
    auto* sink = static_cast<Sink*>(context);
    ++sink->errors;
    return sink->stopOnError ? -1 : 0;
}

void Run(const std::uint8_t* data, std::size_t size, std::size_t chunk, bool stopOnError) {
    Sink sink;
    sink.stopOnError = stopOnError;
    WebVttParser parser(OnCue, OnError, &sink);
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t length = size - at < chunk ? size - at : chunk;
        const int result = parser.ParseChunk(data + at, length);
        if (result == WebVttParser::kStopped) {
            if (!stopOnError || sink.errors != 1) __builtin_trap();
            return;
        }
        if (result != WebVttParser::kOk && result != WebVttParser::kUnfinished) __builtin_trap();
    }
    const int finished = parser.Finish();
    if (finished != WebVttParser::kOk && finished != WebVttParser::kStopped) __builtin_trap();
    if (!stopOnError && finished != WebVttParser::kOk) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size: 1 to 255 bytes, or 0 for 4,096
    // as the file reader uses.
    const std::size_t chunk = data[0] == 0 ? 4096 : data[0];
    Run(data + 1, size - 1, chunk, true);
    Run(data + 1, size - 1, chunk, false);
    return 0;
}
