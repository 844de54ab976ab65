/*
 * Makes test recordings with ffmpeg, reduces pictures to MD5 text and wires and runs filter graphs
 * for the rendering tests. FfmpegFrameMd5 and PictureMd5 yield the same text for the same picture,
 * so a test can compare filter output with ffmpeg's frame by frame. ConnectFilters joins two
 * filters already in a graph, and RunToEndOfStream builds on it to play a source through a decoder
 * into a capturing sink.
 */
#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "TestSupport.h"

namespace rendertest {

// Pictures come at 25 per second with a key frame at least every 25, so 2.0 seconds gives about 50
// pictures and a seek point each second.
std::filesystem::path H264Fixture(const std::string& name, int width, int height, double seconds, int bframes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string recipe = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                               " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf " + std::to_string(bframes) +
                               " -c:a aac -b:a 64k -shortest -f mp4 \"$OUT\"";
    return bptest::Fixture(name, recipe);
}

std::vector<std::string> FfmpegFrameMd5(const std::filesystem::path& file, const std::string& filter) {
    const std::string out = bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote(file.string()) +
                                              " -map 0:v " + (filter.empty() ? "" : "-vf " + filter + " ") + "-f framemd5 -");
    std::vector<std::string> md5s;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The digest is the last comma-separated field: "0, 0, 0, 1, 115200, ab12" yields " ab12",
        // and the erase below drops the space.
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

std::string PictureMd5(const CHeadlessSurface::Picture& picture) {
    const PictureLayout& l = picture.layout;
    const size_t luma = size_t(l.width) * size_t(l.height);
    // Chroma sizes round up for odd dimensions: 5x5 has 3x3 chroma planes. At 320x240 the total is
    // 76800 + 2 * 19200 = 115200 bytes.
    const size_t chroma = size_t((l.width + 1) / 2) * size_t((l.height + 1) / 2);
    // This text can't equal a digest, so a truncated picture fails the comparison instead of being
    // read past its end.
    if (picture.bytes.size() < luma + 2 * chroma) return "short picture";
    std::vector<uint8_t> planar(picture.bytes.begin(), picture.bytes.begin() + long(luma + 2 * chroma));
    // YV12 stores V before U while ffmpeg's yuv420p has U first; the planes are swapped so that
    // equal pictures hash equally.
    if (picture.subtype == MEDIASUBTYPE_YV12) {
        std::copy(picture.bytes.begin() + long(luma + chroma), picture.bytes.begin() + long(luma + 2 * chroma),
                  planar.begin() + long(luma));
        std::copy(picture.bytes.begin() + long(luma), picture.bytes.begin() + long(luma + chroma),
                  planar.begin() + long(luma + chroma));
    }
    uint8_t digest[16];
    av_md5_sum(digest, planar.data(), int(planar.size()));
    char text[33];
    // Each call writes two digits and a terminator, which the next call overwrites; 32 digits and
    // the final terminator fill the 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

GraphHolder::GraphHolder() { CFilterGraph::Create(&graph); }

// Stops streaming before the graph's reference is given up, also when a failed assertion leaves a
// test early.
GraphHolder::~GraphHolder() {
    if (graph != nullptr) {
        graph->Stop();
        graph->Release();
    }
}

namespace {

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, int skip) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        // The count drops only for pins of the wanted direction, so skip 1 finds the second output
        // whatever inputs lie between. The match keeps its reference for the caller to release.
        if (dir == wanted && skip-- == 0) {
            found = pin;
        } else {
            pin->Release();
        }
    }
    pins->Release();
    return found;
}

}  // namespace

HRESULT ConnectFilters(CFilterGraph* graph, IBaseFilter* up, IBaseFilter* down, int outputIndex) {
    IPin* out = FindPin(up, PINDIR_OUTPUT, outputIndex);
    IPin* in = FindPin(down, PINDIR_INPUT, 0);
    // ConnectDirect inserts no filters in between, and the null type leaves the format to the two
    // pins.
    HRESULT hr = out != nullptr && in != nullptr ? graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (out != nullptr) out->Release();
    if (in != nullptr) in->Release();
    return hr;
}

void RunToEndOfStream(CFilterGraph* graph, IBaseFilter* source, IBaseFilter* decoder, const wchar_t* decoderName,
                      CCaptureSink* sink) {
    graph->AddFilter(source, L"Source");
    graph->AddFilter(decoder, decoderName);
    graph->AddFilter(sink, L"Sink");
    ASSERT_EQ(S_OK, ConnectFilters(graph, source, decoder));
    ASSERT_EQ(S_OK, ConnectFilters(graph, decoder, sink));
    // Without a clock, samples aren't held back until their presentation time.
    ASSERT_EQ(S_OK, graph->SetSyncSource(nullptr));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // Returns with the graph still running; stopping it is left to the caller or GraphHolder.
    ASSERT_TRUE(sink->WaitUntil([](const auto& log) {
        return !log.empty() && log.back().kind == CaptureEntry::EndOfStream;
    }, 30000));
}

}  // namespace rendertest
