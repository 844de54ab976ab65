// decodebench FILE: decodes the file's H.264 video through the video decoder
// filter into a video renderer without a surface or a clock (a null sink),
// as fast as it goes, and prints the frame count and the seconds it took.
#include <chrono>
#include <cstdio>

#include "dshow/EventCodes.h"
#include "dshow/FilterGraph.h"
#include "dshowfilters/FilterIds.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilters/VideoRenderer.h"
#include "dshowfilterstest/AvPacketSource.h"

namespace {

// Counts the pictures the renderer presents and keeps none of them.
class CountingSurface final : public IVideoSurface {
public:
    void Present(const VideoPicture&) override { ++frames; }
    long frames = 0;
};

// A new filter starts with no references. This takes the one that main gives back through Release,
// so the filter outlives its removal from the graph.
template <typename T>
T* Hold(T* object) {
    object->NonDelegatingAddRef();
    return object;
}

IPin* Pin(CBaseFilter* filter, int n) { return filter->GetPin(n); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decodebench FILE\n");
        return 2;
    }
    CFilterGraph* graph = nullptr;
    CFilterGraph::Create(&graph);
    auto* source = Hold(new CAvPacketSource());
    auto* decoder = Hold(new CVideoDecoderFilter(nullptr, CLSID_QHVideoDecoder, kQHVideoDecoderName));
    auto* renderer = Hold(new CVideoRenderer(nullptr, CLSID_VideoRendererDefault));
    CountingSurface surface;
    renderer->SetSurface(&surface);
    int status = 1;
    // Mp4 framing sends packets as stored, so no start-code conversion adds to the measured time.
    if (source->Load(argv[1], VideoFraming::Mp4, false) == S_OK) {
        graph->AddFilter(source, L"Source");
        graph->AddFilter(decoder, kQHVideoDecoderName);
        graph->AddFilter(renderer, kVideoRendererName);
        // Links run from source to renderer, because the decoder's output depends on its input.
        // Without a sync source, no clock holds frames back to their display times.
        if (graph->ConnectDirect(source->VideoPin(), Pin(decoder, 0), nullptr) == S_OK &&
            graph->ConnectDirect(Pin(decoder, 1), Pin(renderer, 0), nullptr) == S_OK &&
            graph->SetSyncSource(nullptr) == S_OK) {
            // Taken before Run, so starting the graph counts as well.
            const auto begin = std::chrono::steady_clock::now();
            graph->Run();
            // The wait is limited to 3,600,000 ms, one hour; running out leaves status at 1.
            if (graph->WaitForEvent(EC_COMPLETE, 3600 * 1000)) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                std::printf("frames %ld\nseconds %.3f\n", surface.frames, seconds);
                status = 0;
            }
            graph->Stop();
        }
    }
    if (status != 0) std::fprintf(stderr, "decodebench: cannot decode %s\n", argv[1]);
    // surface is a local of main, so the renderer drops its pointer before the filters are
    // released.
    renderer->SetSurface(nullptr);
    graph->Release();
    renderer->Release();
    decoder->Release();
    source->Release();
    return status;
}
