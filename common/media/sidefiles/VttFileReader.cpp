#include "sidefiles/VttFileReader.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kReadSize = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Routes the cues to the caller and the errors to the standard-error line,
// which needs the file name.
struct PrintingSinks {
    const std::string* fileName;
    WebVttCueCallback onCue;
    void* userData;
};

void ForwardCue(void* context, std::unique_ptr<WebVttCue> cue) {
    auto* sinks = static_cast<PrintingSinks*>(context);
    if (sinks->onCue != nullptr) sinks->onCue(sinks->userData, std::move(cue));
}

int PrintError(void* context, unsigned line, unsigned column, VTT_ERROR code) {
    return PrintVttError(*static_cast<PrintingSinks*>(context)->fileName, line, column, code);
}

bool ReadChunks(const std::string& fileName, WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData) {
    if (fileName.empty()) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return false;
    WebVttParser parser(onCue, onError, userData);
    unsigned char chunk[kReadSize];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got == 0) break;
        if (parser.ParseChunk(chunk, got) == WebVttParser::kStopped) return false;
    }
    return parser.Finish() != WebVttParser::kStopped;
}

}  // namespace

int PrintVttError(const std::string& fileName, unsigned line, unsigned column, int code) {
    std::fprintf(stderr, "`%s' at %u:%u -- error: %s\n", fileName.c_str(), line, column, VttErrorText(code));
    return -1;
}

bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData) {
    try {
        return ReadChunks(fileName, onCue, onError, userData);
    } catch (const std::bad_alloc&) {
        // Lines are capped, so this means the process itself is short of
        // memory: the file counts as not read.
        return false;
    }
}

bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, void* userData) {
    PrintingSinks sinks{&fileName, onCue, userData};
    return ReadVttFile(fileName, ForwardCue, PrintError, &sinks);
}
