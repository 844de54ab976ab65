#include "sidefiles/VttFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "win32/Files.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

namespace {

constexpr std::size_t kReadSize = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Share names go through the platform layer, which hands them to the
// registered share client; local names are opened without waiting and only
// as a regular file: a named pipe in the file's place would hold the open
// (and the opening of the recording) until a writer came.
std::FILE* OpenForReading(const std::string& fileName, std::string* why) {
    const auto failed = [why](const char* text) {
        *why = text;
        return nullptr;
    };
    if (win32::IsUncName(fileName)) {
        errno = 0;
        std::FILE* file = _wfopen(Utf8ToWide(fileName).c_str(), L"rb");
        return file != nullptr ? file : failed(std::strerror(errno != 0 ? errno : EIO));
    }
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed(std::strerror(errno));
    struct stat st {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else {
        file = ::fdopen(fd, "rb");
        if (file == nullptr) *why = std::strerror(errno);
    }
    if (file == nullptr) ::close(fd);
    return file;
}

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

bool ReadChunks(const std::string& fileName, WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData,
                std::string* why) {
    if (fileName.empty()) return false;
    std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(fileName, why));
    if (!file) return false;
    WebVttParser parser(onCue, onError, userData);
    unsigned char chunk[kReadSize];
    for (;;) {
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got == 0) break;
        if (parser.ParseChunk(chunk, got) == WebVttParser::kStopped) return false;
    }
    // A read that failed is no end of the file: the cues after it are missing.
    if (std::ferror(file.get())) {
        *why = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return parser.Finish() != WebVttParser::kStopped;
}

}  // namespace

int PrintVttError(const std::string& fileName, unsigned line, unsigned column, int code) {
    std::fprintf(stderr, "`%s' at %u:%u -- error: %s\n", fileName.c_str(), line, column, VttErrorText(code));
    return -1;
}

bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData,
                 std::string* whyNotRead) {
    std::string why;
    try {
        if (ReadChunks(fileName, onCue, onError, userData, &why)) return true;
    } catch (const std::bad_alloc&) {
        // Lines are capped, so this means the process itself is short of
        // memory: the file counts as not read.
        why = "the player ran short of memory reading it";
    }
    if (whyNotRead != nullptr) *whyNotRead = why;
    return false;
}

bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, void* userData) {
    PrintingSinks sinks{&fileName, onCue, userData};
    return ReadVttFile(fileName, ForwardCue, PrintError, &sinks);
}
