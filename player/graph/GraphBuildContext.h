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
