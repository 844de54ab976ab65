// transformprobe WIDTH HEIGHT INPUTS FRAMES
//
// Connects INPUTS (1 or 2) sources of WIDTHxHEIGHT I420 pictures to the
// transform filter with brightness and contrast set away from their defaults
// (so the adjustment runs), the second input shown as a picture in the
// picture, and its I420 output to a sink that keeps no data. Pushes FRAMES
// pictures through without a clock and prints the milliseconds per output
// frame. Used by bench/transform-frame.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KVZTransformFilter.h"
#include "dshow/FilterGraph.h"
#include "dshow/Guids.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/RawSampleSource.h"

namespace {

constexpr REFERENCE_TIME kFrame = 333333;

CMediaType I420Type(int width, int height) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_I420);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
    vih->AvgTimePerFrame = kFrame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 3 / 2);
    return mt;
}

// A picture with a gradient, so the adjustment has different values to work on.
std::vector<BYTE> Picture(int width, int height, int seed) {
    std::vector<BYTE> picture(static_cast<size_t>(width * height * 3 / 2), 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[static_cast<size_t>(y * width + x)] = static_cast<BYTE>((x + y + seed) & 0xFF);
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: transformprobe WIDTH HEIGHT INPUTS FRAMES\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int inputs = std::atoi(argv[3]), frames = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || inputs < 1 || inputs > 2 || frames <= 0) return 2;

    CFilterGraph* graph = nullptr;
    if (FAILED(CFilterGraph::Create(&graph))) return 1;
    HRESULT hr = S_OK;
    auto* filter = MakeObject<CKVZTransformFilter>(nullptr, &hr);
    auto* sink = MakeObject<CCaptureSink>();
    sink->keepData = false;
    CRawSampleSource* sources[2] = {MakeObject<CRawSampleSource>(), MakeObject<CRawSampleSource>()};
    // The mode whose output size is the input's own, so the work is what
    // the player asks of the filter for recordings of that size.
    filter->SetBrevantMode(width <= 720 ? KVZ_MODE : width <= 1280 ? KVZ_HD_MODE : NON_STREAMING_MP4_FHD_MODE);
    graph->AddFilter(filter, L"KVZ Transform");
    graph->AddFilter(sink, L"Sink");
    const CMediaType type = I420Type(width, height);
    for (int n = 0; n < inputs; ++n) {
        sources[n]->offered.push_back(type);
        graph->AddFilter(sources[n], n == 0 ? L"Source 1" : L"Source 2");
        // The source sizes its buffers from its samples when it connects: one of a whole picture.
        sources[n]->samples.push_back(RawSample{std::vector<BYTE>(size_t(width) * size_t(height) * 3 / 2)});
        if (FAILED(hr = graph->ConnectDirect(sources[n]->GetPin(0), filter->GetPin(n), nullptr))) {
            std::fprintf(stderr, "transformprobe: input %d does not connect: 0x%08X\n", n + 1, unsigned(hr));
            return 1;
        }
        sources[n]->samples.clear();
    }
    CMediaType wanted(&MEDIATYPE_Video);
    wanted.SetSubtype(&MEDIASUBTYPE_I420);
    sink->accepted.push_back(wanted);
    if (FAILED(hr = graph->ConnectDirect(filter->GetPin(2), sink->GetPin(0), nullptr))) {
        std::fprintf(stderr, "transformprobe: the output does not connect: 0x%08X\n", unsigned(hr));
        return 1;
    }
    filter->Set(VideoProcAmp_Brightness, 60, VideoProcAmp_Flags_Manual);
    filter->Set(VideoProcAmp_Contrast, 60, VideoProcAmp_Flags_Manual);
    if (inputs == 2) {
        filter->SetStreamTimeRange(1, 0, REFERENCE_TIME(frames + 1) * kFrame);
        filter->SetPictureInPictureMode(PIP_BOTTOM_RIGHT_SMALL);
    }
    // A few distinct pictures, repeated: the filter cannot tell.
    for (int n = 0; n < inputs; ++n) {
        const std::vector<BYTE> pictures[2] = {Picture(width, height, 17 * n), Picture(width, height, 17 * n + 5)};
        for (int i = 0; i < frames; ++i)
            sources[n]->samples.push_back(RawSample{pictures[i % 2], i * kFrame, (i + 1) * kFrame});
    }

    graph->SetSyncSource(nullptr);
    const auto start = std::chrono::steady_clock::now();
    if (FAILED(graph->Run())) return 1;
    const BOOL ended = sink->WaitUntil(
        [](const std::vector<CaptureEntry>& log) {
            for (const CaptureEntry& e : log)
                if (e.kind == CaptureEntry::EndOfStream) return true;
            return false;
        },
        600000);
    const auto end = std::chrono::steady_clock::now();
    graph->Stop();
    const size_t delivered = sink->Count(CaptureEntry::Sample);
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    std::printf("frames=%zu\n", delivered);
    std::printf("ms_per_frame=%.4f\n", delivered ? ms / double(delivered) : 0.0);
    for (CRawSampleSource* source : sources) {
        graph->RemoveFilter(source);
        source->Release();
    }
    graph->RemoveFilter(sink);
    graph->RemoveFilter(filter);
    sink->Release();
    filter->Release();
    graph->Release();
    return ended && delivered == size_t(frames) ? 0 : 1;
}
