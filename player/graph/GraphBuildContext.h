// What one graph build keeps while it runs: the log prefixes of the builder,
// the application settings read once at its start, and the graph's
// IFilterGraph2 and capture graph builder. Shared by the builders only.
#pragma once

#include <string>

#include "ComPtr.h"
#include "FilterGraphManager.h"
#include "GraphLog.h"
#include "dshow/ReaderInterfaces.h"
#include "dshow/VfwErrors.h"
#include "com/Library.h"

namespace playergraph {

struct CFilterGraphManager::BuildContext {
    std::string x;  // "CFilterGraphManager::<Builder>(EXITING) - "
    std::string b;  // "CFilterGraphManager::<Builder>() - "
    bool kvz = false;
    GraphAppSettings app;
    ComPtr<IFilterGraph2> graph2;
    ComPtr<ICaptureGraphBuilder2> capture;
    int videoMode = UNDEF_VIDEO_MODE;  // the dialog's mode, which selects the decoder candidates
    bool reachedEnd = false;           // the build got to its clock step (its result is the build's)

    explicit BuildContext(const char* builder)
        : x(std::string("CFilterGraphManager::") + builder + "(EXITING) - "),
          b(std::string("CFilterGraphManager::") + builder + "() - ") {}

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

// Texts of one video chain: the chain's suffix in the link texts (" 1",
// " 2" or none) and in the decoder pin texts ("1", "2" or none), and the
// level of a failed AddFilter of a decoder.
struct CFilterGraphManager::ChainTexts {
    std::string linkSuffix;
    std::string pinTag;
    LogLevel addFilterLevel = LOG_WARNING;
};

}  // namespace playergraph
