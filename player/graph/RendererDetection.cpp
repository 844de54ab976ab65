// Log-only diagnostics of a build: which video renderer the graph put behind
// the transform filter, and the media types a pin offers when a link failed.
#include "FilterGraphManager.h"
#include "GraphText.h"
#include "mediatype/MediaTypeDescription.h"
#include "GraphLog.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// Interfaces by which older renderers are recognised; no renderer of this
// platform exposes them, so detection falls back to the transform output's peer.
constexpr GUID IID_IVMRFilterConfig = {0x9E5530C5, 0x7034, 0x48B4, {0xBB, 0x46, 0x0B, 0x8A, 0x6E, 0xFC, 0x8E, 0x36}};
constexpr GUID IID_IVMRFilterConfig9 = {0x5A804648, 0x4F66, 0x4867, {0x9C, 0x43, 0x4F, 0x5C, 0x82, 0x2C, 0xF1, 0xB8}};
constexpr GUID IID_IDirectDrawVideo = {0x36D39EB0, 0xDD75, 0x11CE, {0xBF, 0x0E, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The type is used as an index, so the order of the names must follow the values of the
// VIDEO_RENDERER_ constants. A type outside 0-3 gives an empty string.
const char* RendererTypeName(int type) {
    static const char* const kNames[] = {"VIDEO_RENDERER_EVR", "VIDEO_RENDERER_VMR9", "VIDEO_RENDERER_VMR7",
                                         "VIDEO_RENDERER_OLD"};
    return type >= 0 && type < 4 ? kNames[type] : "";
}

// A null filter and a failed query both give an empty name, so callers need to test only for that.
std::string FilterName(IBaseFilter* filter) {
    if (filter == nullptr) return "";
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return "";
    // QueryFilterInfo() hands out a counted reference to the graph; without this release each name
    // lookup would keep the graph alive.
    if (info.pGraph != nullptr) info.pGraph->Release();
    return WideToUtf8(info.achName);
}

std::string PinFilterName(IPin* pin) {
    if (pin == nullptr) return "";
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return "";
    // The name is read before the release below, because the reference in the pin info may be the
    // last one on the filter.
    const std::string name = FilterName(info.pFilter);
    if (info.pFilter != nullptr) info.pFilter->Release();
    return name;
}

// The name of the filter at the other end of `pin`, or empty.
std::string PeerFilterName(IPin* pin) {
    ComPtr<IPin> peer;
    // ConnectedTo() fails on an unconnected pin, which ends here as an empty name and not as an
    // error.
    if (pin == nullptr || FAILED(pin->ConnectedTo(peer.Put())) || !peer) return "";
    return PinFilterName(peer.Get());
}

}  // namespace

// Probes downstream of the transform filter for known interfaces, and failing that takes the pin
// its output is connected to. The returned type comes from the probes alone: the fallback fills
// `rendererInput` but still returns VIDEO_RENDERER_UNDETECTED. A pin the caller already holds in
// `rendererInput` is kept, and then only its media type is logged.
int CFilterGraphManager::GetVideoRendererType(ICaptureGraphBuilder2* builder, IBaseFilter* transform,
                                              ComPtr<IPin>* rendererInput) {
    const std::string r = "CFilterGraphManager::GetVideoRendererType() - ";
    int type = VIDEO_RENDERER_UNDETECTED;
    if (builder == nullptr) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::GetVideoRendererType(EXITING) - pICaptureGraphBuilder2 is NULL";
        return type;
    }
    ComPtr<IBaseFilter> renderer;
    if (transform == nullptr) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::GetVideoRendererType(EXITING) - pBaseFilter is NULL";
    } else {
        const std::pair<GUID, int> probes[] = {{IID_IVMRFilterConfig, VIDEO_RENDERER_VMR7},
                                               {IID_IVMRFilterConfig9, VIDEO_RENDERER_VMR9},
                                               {IID_IDirectDrawVideo, VIDEO_RENDERER_OLD}};
        // The first interface found decides the type, so the order of the probes matters for a
        // renderer that exposes more than one.
        for (const auto& [iid, value] : probes) {
            ComPtr<IUnknown> found;
            if (FAILED(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, transform, iid, found.PutVoid())) || !found)
                continue;
            type = value;
            GRAPH_LOG(LOG_INFO) << r << RendererTypeName(type) << " Detected";
            // The interface found may belong to an object that is not a filter; `renderer` then
            // stays empty, which the branch below logs.
            renderer.QueryFrom(found.Get(), IID_IBaseFilter);
            break;
        }
    }
    if (type != VIDEO_RENDERER_UNDETECTED && !*rendererInput) {
        if (renderer) {
            // FALSE accepts pins that are already connected, as the renderer's input is in a built
            // graph; index 0 takes the first match.
            if (FAILED(builder->FindPin(renderer.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, rendererInput->Put())))
                GRAPH_LOG(LOG_DEBUG) << r << "FindPin FAILED";
            // If FindPin() failed the pin is null here, and PeerFilterName() answers that with an
            // empty name.
            const std::string upstream = PeerFilterName(rendererInput->Get());
            if (!upstream.empty())
                GRAPH_LOG(LOG_INFO) << r << RendererTypeName(type) << " Connected to Filter: " << upstream;
        } else {
            GRAPH_LOG(LOG_DEBUG) << r << "pVideoRendererFilter is NULL";
        }
    } else if (type == VIDEO_RENDERER_UNDETECTED && !*rendererInput && transform != nullptr) {
        // Whatever renderer is there sits at the transform output's other end.
        ComPtr<IPin> output;
        // The else-if chain calls ConnectedTo() only once FindPin() has succeeded, so a missing
        // output pin is not dereferenced.
        if (FAILED(builder->FindPin(transform, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, output.Put())))
            GRAPH_LOG(LOG_DEBUG) << r << "FindPin(pBaseOutputPin) FAILED";
        else if (FAILED(output->ConnectedTo(rendererInput->Put())))
            GRAPH_LOG(LOG_DEBUG) << r << "ConnectedTo() FAILED";
        if (*rendererInput) {
            const std::string name = PinFilterName(rendererInput->Get());
            if (!name.empty()) {
                GRAPH_LOG(LOG_WARNING) << r << "UNDETECTED VIDEO RENDERER, Name: " << name;
                const std::string upstream = PeerFilterName(rendererInput->Get());
                if (!upstream.empty()) GRAPH_LOG(LOG_INFO) << r << name << " Connected to Filter: " << upstream;
            }
        }
    }
    // Without an input pin there is no connection to describe, but a type found by a probe is
    // still returned.
    if (!*rendererInput) {
        GRAPH_LOG(LOG_DEBUG) << r << "UNDETECTED VIDEO RENDERER";
        return type;
    }
    GRAPH_LOG(LOG_INFO) << "VIDEO RENDERER INPUT MEDIA TYPE:";
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED((*rendererInput)->ConnectionMediaType(&mt))) {
        std::vector<std::string> lines;
        mediatype::DumpMediaType(mt, lines);
        for (const std::string& line : lines) GRAPH_LOG(LOG_INFO) << line;
        // ConnectionMediaType() fills the local structure but allocates its format block, so only
        // the block is freed here.
        FreeMediaType(mt);
    }
    return type;
}

void CFilterGraphManager::LogPinMediaTypes(IPin* pin, const std::string& filterName) {
    ComPtr<IEnumMediaTypes> types;
    // A null pin becomes E_POINTER and so shares the failure path below with a failed enumeration.
    const HRESULT hr = pin != nullptr ? pin->EnumMediaTypes(types.Put()) : E_POINTER;
    if (FAILED(hr) || !types) {
        // A call that succeeds yet yields no enumerator is logged as E_POINTER, since its own code
        // would read as success.
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::LogPinMediaTypes(EXITING) - EnumMediaTypes() FAILED with hr: 0x"
                            << HexCode(FAILED(hr) ? hr : E_POINTER);
        return;
    }
    types->Reset();
    AM_MEDIA_TYPE* mt = nullptr;
    int count = 0;
    std::vector<std::string> lines;
    // Next() returns S_FALSE once the types run out; an error code ends the loop in the same way.
    while (types->Next(1, &mt, nullptr) == S_OK && mt != nullptr) {
        ++count;
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::LogPinMediaTypes() - " << filterName << " Acceptable Media Type "
                           << count << ":";
        mediatype::DumpMediaType(*mt, lines);
        for (const std::string& line : lines) GRAPH_LOG(LOG_INFO) << line;
        // Next() allocates the structure as well as its format block, so both are freed, unlike
        // the local one in GetVideoRendererType().
        DeleteMediaType(mt);
        // Cleared so that the loop's null test cannot see the pointer just freed if Next() leaves
        // it untouched.
        mt = nullptr;
    }
}

}  // namespace playergraph
