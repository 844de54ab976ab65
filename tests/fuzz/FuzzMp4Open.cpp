// The MP4 parser over arbitrary bytes held in a memory file: the start-up
// probe, the indexing parse, a playback parse with the validation report,
// and the formatting of every video sample of the frame table.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4/CMp4Parser.h"
#include "mp4/Mp4Reader.h"

namespace {
std::uint64_t g_sink = 0;
// The parser builds a frame record per sample; inputs that claim more are
// not interesting to walk here (the reader's own limit is tested apart).
constexpr std::uint32_t kMaxSamples = 50000;

bool Small(const std::uint8_t* data, std::size_t size) {
    Mp4FileHolder file(MP4ReadFromBytes(data, size));
    if (!file) return true;
    for (std::uint32_t t = 0; t < MP4GetNumberOfTracks(file.get()); ++t)
        if (MP4GetTrackNumberOfSamples(file.get(), MP4FindTrackId(file.get(), static_cast<std::uint16_t>(t))) >
            kMaxSamples)
            return false;
    return true;
}

void Touch(const std::uint8_t* bytes, std::uint32_t length, std::uint64_t, std::int64_t, MP4_FRAME_TYPE, std::uint32_t) {
    for (std::uint32_t i = 0; i < length; ++i) g_sink += bytes[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !Small(data, size)) return 0;
    int fd = memfd_create("fuzz", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CMp4Parser probe(PARSING_FOR_STARTUP);
    probe.Open(path.c_str(), {.ppsOnKeyFrames = true}, static_cast<std::int64_t>(size) * 3);

    CMp4Parser parser(PARSING_FOR_INDEXING);
    parser.Open(path.c_str(), {.ppsOnKeyFrames = true, .analyze = true}, 0);
    std::vector<MP4_FRAME> frames;
    parser.GetFrames(&frames);
    for (const auto& f : frames) {
        if (f.track != MP4_VIDEO_TRACK || f.offset >= size || f.size > size - f.offset) continue;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(FormattedFrameCapacity(f.size)));
        for (int format : {0, 1}) {
            std::uint8_t* p = out.data();
            std::uint32_t length = 0;
            const bool key = f.frameType == MP4_KEY_FRAME;
            if (parser.FormatVideoFrame(data + f.offset, f.size, key, format, key, key, &p, &length))
                g_sink += length;
        }
    }
    parser.SetAudioFrameCallback(Touch);
    parser.SetVideoFrameCallback(Touch);
    parser.SetReportCallback([](std::string text) { g_sink += text.size(); });
    parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    parser.Open(path.c_str(),
                {.parseAudio = true,
                 .parseVideo = true,
                 .lengthPrefixes = true,
                 .ppsOnKeyFrames = true,
                 .analyze = true,
                 .reportAudioFrames = (size & 1) != 0,
                 .reportVideoFrames = (size & 2) != 0},
                0);
    close(fd);
    return 0;
}
