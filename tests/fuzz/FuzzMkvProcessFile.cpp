// Runs every whole-file parsing mode of the Matroska parser over arbitrary
// bytes, each from the position a real caller would start at.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "matroska/CMkvParser.h"

namespace {
// One parser object goes through all the passes over the same bytes, so each pass meets whatever
// state the ones before it left. The start-up pass has to come first: its file info supplies the
// cue position for the indexing pass and is the record given back, altered, for the frame-times
// pass. Results of the passes are ignored, so a rejected pass does not keep the later ones from
// running.
std::uint64_t g_sink = 0;

void Touch(const std::uint8_t* bytes, std::uint32_t length, std::uint64_t, double, FRAME_TYPE, KEY_FRAME_IDENT_METHOD,
           std::uint32_t) {
    for (std::uint32_t i = 0; i < length; ++i) g_sink += bytes[i];
}

bool Run(CMkvParser& parser, const std::uint8_t* data, std::size_t size, PARSING_MODE mode, std::uint64_t start,
         bool analyze) {
    FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!stream) return false;
    CMkvFile file(stream);
    // The parser is constructed in start-up mode, so that pass needs no switch; every later pass
    // sets its own mode before the seek and the parse.
    if (mode != PARSING_FOR_STARTUP) parser.SetParsingMode(mode);
    file.Seek(static_cast<LONGLONG>(start));
    return parser.ProcessFile(&file, {.parseAudio = true,
                                      .parseVideo = true,
                                      .startCodes = true,
                                      .analyze = analyze,
                                      .checkMp3Frames = analyze,
                                      .reportAudioFrames = analyze,
                                      .reportVideoFrames = analyze});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CMkvParser parser(PARSING_FOR_STARTUP);
    parser.SetAudioFrameCallback(Touch);
    parser.SetVideoFrameCallback(Touch);
    parser.SetReportCallback([](std::string text) { g_sink += text.size(); });
    parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
    Run(parser, data, size, PARSING_FOR_STARTUP, 0, false);
    MkvFileInfo info = parser.GetFileInfo();
    // Analysis and its per-frame reports are switched on for inputs of odd length only, so the
    // corpus covers playback both with and without them.
    Run(parser, data, size, PARSING_FOR_PLAYBACK, 0, (size & 1) != 0);
    Run(parser, data, size, PARSING_FOR_INDEX_GENERATION, 0, false);
    // The cue position comes from the input and may point past its end; then the pass starts at 0.
    // With 500 bytes, 499 is kept and 800 becomes 0.
    Run(parser, data, size, PARSING_FOR_INDEXING, info.m_ullCuesPosition < size ? info.m_ullCuesPosition : 0, false);
    Run(parser, data, size, PARSING_FOR_DURATION, size / 2, false);
    info.m_dFrameTimeBase = 0.0;
    info.m_llTargetTime = 90000;
    parser.SetFileInfo(info);
    Run(parser, data, size, PARSING_FOR_FRAME_TIMES, 0, false);
    MkvIndexData index;
    parser.GetIndexData(index);
    parser.GetAnalysisResults();
    return 0;
}
