// Pushes arbitrary bytes through the Matroska parser as the splitter does:
// a start-up pass for the tracks, then playback in buffers of varying size,
// with the unconsumed bytes fed again in front of the next buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "matroska/CMkvParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t chunk = 1 + data[0] * 61u;
    const bool startCodes = data[1] & 1;
    data += 2;
    size -= 2;

    CMkvParser startup(PARSING_FOR_STARTUP);
    std::uint32_t consumed = 0;
    startup.ParseData(data, static_cast<std::uint32_t>(size), consumed, size, {.parseAudio = true, .parseVideo = true});

    CMkvParser playback(PARSING_FOR_PLAYBACK);
    playback.SetFileInfo(startup.GetFileInfo());
    std::uint64_t sink = 0;
    auto onFrame = [&sink](const std::uint8_t* bytes, std::uint32_t length, std::uint64_t, double, FRAME_TYPE,
                           KEY_FRAME_IDENT_METHOD, std::uint32_t) {
        // Touch every byte handed on: a size beyond the bytes held shows up here.
        for (std::uint32_t i = 0; i < length; ++i) sink += bytes[i];
    };
    playback.SetAudioFrameCallback(onFrame);
    playback.SetVideoFrameCallback(onFrame);

    std::vector<std::uint8_t> pending;
    std::size_t offset = 0;
    bool continuation = false;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        std::size_t take = std::min<std::size_t>(chunk, size - offset);
        pending.insert(pending.end(), data + offset, data + offset + take);
        offset += take;
        if (pending.empty()) break;
        std::uint32_t used = 0;
        bool done = playback.ParseData(pending.data(), static_cast<std::uint32_t>(pending.size()), used, size,
                                       {.parseAudio = true,
                                        .parseVideo = true,
                                        .startCodes = startCodes,
                                        .lengthPrefixes = !startCodes && (data[0] & 2),
                                        .continuation = continuation});
        continuation = true;
        if (done || used > pending.size()) break;
        pending.erase(pending.begin(), pending.begin() + used);
        if (offset == size && used == 0) break;
    }
    return sink == 0xFFFFFFFFFFFFFFFFull;
}
