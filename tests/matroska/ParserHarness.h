// Runs the Matroska parser over in-memory files and records what it hands on.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MkvBuilder.h"
#include "matroska/CMkvParser.h"

namespace mkvtest {

// Runs one Matroska parser over bytes held in memory in two ways and collects the frames it hands
// to its callbacks. Capture::Bind has to come before the run whose frames are wanted. RunModes
// then lets the parser read through a CMkvFile, after a start-up parse on the same object, while
// Push feeds it growing buffers through ParseData and keeps what it did not consume.
struct Frame {
    bool video;
    std::string bytes;
    std::uint64_t position;
    double time;
    FRAME_TYPE type;
    KEY_FRAME_IDENT_METHOD method;
    std::uint32_t number;
};

struct Capture {
    std::vector<Frame> frames;
    // The callbacks hold `this`, so the Capture must stay at the same address for as long as the
    // parser may call them.
    void Bind(MkvParser& parser) {
        auto make = [this](bool video) {
            return [this, video](const std::uint8_t* data, std::uint32_t size, std::uint64_t pos, double time,
                                 FRAME_TYPE type, KEY_FRAME_IDENT_METHOD method, std::uint32_t number) {
                // Copies the bytes, so a Frame stays valid whatever becomes of the parser's buffer
                // after the call.
                frames.push_back({video, std::string(reinterpret_cast<const char*>(data), size), pos, time, type,
                                  method, number});
            };
        };
        parser.SetVideoFrameCallback(make(true));
        parser.SetAudioFrameCallback(make(false));
    }
    std::vector<Frame> Of(bool video) const {
        std::vector<Frame> out;
        for (const auto& f : frames)
            if (f.video == video) out.push_back(f);
        return out;
    }
};

// A CMkvFile over bytes held in memory.
inline std::unique_ptr<CMkvFile> MemoryFile(const Bytes& bytes) {
    // The stream reads the caller's bytes in place, so they must outlive the file. The cast is
    // sound because "rb" never writes to them.
    FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    return std::make_unique<CMkvFile>(stream);
}

// Start-up parse, then the given mode from `start` on the same parser, as the indexer does.
inline bool RunModes(CMkvParser& parser, const Bytes& file, PARSING_MODE mode, std::uint64_t start = 0,
                     bool startCodes = true) {
    auto f = MemoryFile(file);
    parser.ProcessFile(f.get(), {});
    if (mode == PARSING_FOR_STARTUP) return !parser.GetFileInfo().m_mapTracks.empty();
    parser.SetParsingMode(mode);
    // The start-up parse has moved the read position, so it is set anew before the second pass.
    f->Seek(static_cast<LONGLONG>(start));
    return parser.ProcessFile(f.get(), {.parseAudio = true,
                                        .parseVideo = true,
                                        .startCodes = startCodes,
                                        .reportAudioFrames = true,
                                        .reportVideoFrames = true});
}

// Pushes `file` from `start` in buffers of `chunk` bytes, refeeding what was not consumed.
inline bool Push(CMkvParser& parser, const Bytes& file, std::uint64_t start, std::size_t chunk,
                 bool startCodes = true) {
    parser.Seek(start);
    Bytes pending;
    std::size_t offset = static_cast<std::size_t>(start);
    bool continuation = false;
    // The bound ends the test, instead of hanging it, when the parser neither finishes nor runs
    // out of input.
    for (int guard = 0; guard < 100000; ++guard) {
        std::size_t take = std::min(chunk, file.size() - offset);
        pending += file.substr(offset, take);
        offset += take;
        std::uint32_t consumed = 0;
        bool done = parser.ParseData(
            U8(pending), static_cast<std::uint32_t>(pending.size()), consumed, file.size(),
            {.parseAudio = true, .parseVideo = true, .startCodes = startCodes, .continuation = continuation});
        continuation = true;
        if (done) return true;
        // The unconsumed tail stays in front of the next chunk: with chunks of 10 and 4 bytes
        // consumed, the next call sees 6 + 10 = 16. An element larger than a chunk thus fits in
        // the end.
        pending.erase(0, consumed);
        // With no bytes left to add, a call that consumed nothing would only repeat itself.
        if (offset == file.size() && (consumed == 0 || pending.empty())) return false;
    }
    return false;
}

}  // namespace mkvtest
