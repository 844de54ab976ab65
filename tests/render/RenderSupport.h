// Fixtures and graph plumbing shared by the render tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dshow/FilterGraph.h"
#include "dshowtest/CaptureSink.h"
#include "dshowfilters/VideoSurface.h"

namespace rendertest {

// H.264 test pictures (frame counter in the picture) with AAC audio.
std::filesystem::path H264Fixture(const std::string& name, int width, int height, double seconds, int bframes);
// The per-frame MD5s ffmpeg gives for the file's video stream, through `filter` when given.
std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file, const std::string& filter = "");
// MD5 of a presented picture in the layout ffmpeg hashes (planar 4:2:0, U before V).
std::string PictureMd5(const CHeadlessSurface::Picture& picture);

// A graph with one reference; released by the holder.
struct GraphHolder {
    GraphHolder();
    ~GraphHolder();
    CFilterGraph* graph = nullptr;
};

// Connects the first output pin of `up` that has no peer to the first input of `down`.
HRESULT ConnectFilters(CFilterGraph* graph, IBaseFilter* up, IBaseFilter* down, int outputIndex = 0);

// Connects source -> decoder -> sink in `graph` and runs it with no clock
// (as fast as decoding goes) until the sink takes the end of the stream.
// Fails the test when a step fails (call it in ASSERT_NO_FATAL_FAILURE).
void RunToEndOfStream(CFilterGraph* graph, IBaseFilter* source, IBaseFilter* decoder, const wchar_t* decoderName,
                      CCaptureSink* sink);

}  // namespace rendertest
