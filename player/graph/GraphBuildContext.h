// What one graph build keeps while it runs: its recipe, the log prefixes of
// the builder, the application settings read once at its start, the graph's
// IFilterGraph2 and capture graph builder, and the filters, pins and modes
// one step leaves for the next. Shared by the build steps only.
#pragma once

#include <array>
#include <string>

#include "ComPtr.h"
#include "FilterGraphManager.h"
#include "GraphLog.h"
#include "GraphRecipe.h"
#include "dshow/ReaderInterfaces.h"
#include "dshow/VfwErrors.h"
#include "com/Library.h"

namespace playergraph {

// The most camera chains a recipe has.
constexpr size_t kMaxVideoChains = 2;

struct CFilterGraphManager::BuildContext {
    const GraphRecipe& recipe;
    const BuildWording& words;
    std::string x;  // "CFilterGraphManager::<Builder>(EXITING) - "
    std::string b;  // "CFilterGraphManager::<Builder>() - "
    GraphAppSettings app;
    LPCWSTR logPath = nullptr;  // the filters' log, app.logName or none
    ComPtr<IFilterGraph2> graph2;
    ComPtr<ICaptureGraphBuilder2> capture;
    bool reachedEnd = false;  // the build got to its clock step (its result is the build's)

    // Left by one step for the next.
    ComPtr<IBaseFilter> source, splitter, transform;
    ComPtr<IPin> sourceOut;
    std::array<ComPtr<IPin>, kMaxVideoChains> videoOut;      // the splitter's video pins
    std::array<ComPtr<IPin>, kMaxVideoChains> transformIn;   // the transform filter's inputs
    std::array<ComPtr<IBaseFilter>, kMaxVideoChains> deinterlacer;
    ComPtr<IReferenceClock> audioClock;
    // Splitter sound pins left unconnected because their sound is left out:
    // the next microphone's pin comes after them.
    int soundPinsLeftOut = 0;
    BOOL local = FALSE;
    BOOL streaming = FALSE;
    VIDEO_MODE mode = UNDEF_VIDEO_MODE;  // the recording's, as the source (or the splitter) says
    BREVANT_MODE playerMode = BREVANT_MODE_UNDEF;
    int videoMode = UNDEF_VIDEO_MODE;  // the dialog's mode, which selects the decoder candidates

    explicit BuildContext(const GraphRecipe& r)
        : recipe(r),
          words(*r.wording),
          x(std::string("CFilterGraphManager::") + r.builderName + "(EXITING) - "),
          b(std::string("CFilterGraphManager::") + r.builderName + "() - ") {}

    // Takes the graph's IFilterGraph2 and a capture graph builder working on
    // the graph, which every build starts with; logs the failing step.
    HRESULT AttachGraph(IGraphBuilder* graph) {
        graph2.QueryFrom(graph, IID_IFilterGraph2);
        if (!graph2) {
            GRAPH_LOG(LOG_DEBUG) << x << "CoCreateInstance(IFilterGraph2) FAILED";
            return E_NOINTERFACE;
        }
        HRESULT r = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                     IID_ICaptureGraphBuilder2, capture.PutVoid());
        if (FAILED(r)) {
            GRAPH_LOG(LOG_DEBUG) << x << "CoCreateInstance(ICaptureGraphBuilder2) FAILED";
            return r;
        }
        r = capture->SetFiltergraph(graph);
        if (FAILED(r)) GRAPH_LOG(LOG_DEBUG) << x << "SetFiltergraph() FAILED";
        return r;
    }

    // The index-th unconnected pin of `filter` in that direction (and major type).
    HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION dir, const GUID* type, int index, ComPtr<IPin>* pin) const {
        return capture->FindPin(filter, dir, nullptr, type, TRUE, index, pin->Put());
    }
};

}  // namespace playergraph
