// The camera chains of a graph: splitter video pin, an outside decoder (the
// first candidate of the video mode that connects) and, for an interlaced
// stream where the recipe has one, a deinterlacer, into one transform input.
#include "GraphBuildContext.h"
#include "dshowfilters/FilterIds.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// Builds the deinterlacer of one camera chain; failures only leave the
// chain without one. `fieldmix` keeps the interface even when the filter is dropped.
ComPtr<IBaseFilter> CreateDeinterlacer(CFilterGraphManager& manager, const CFilterGraphManager::BuildContext& ctx,
                                       IGraphBuilder* graph, bool second, ComPtr<IFieldmix>* fieldmix) {
    const std::string& b = ctx.b;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = ctx.app.installed ? CoCreateInstance(CLSID_Fieldmix, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                      filter.PutVoid())
                                   : manager.LoadFilterFromLibrary("Fieldmix.dll", filter.Put(), CLSID_Fieldmix);
    if (FAILED(hr) || !filter) {
        if (ctx.app.installed)
            GRAPH_LOG(LOG_WARNING) << b << (second ? "CoCreateInstance(DEINTERLACE 2) FAILED"
                                                   : "CoCreateInstance(DEINTERLACE) FAILED");
        else
            GRAPH_LOG(LOG_WARNING) << b << (second ? "Failed to load Deinterlace Filter 2"
                                                   : "Failed to load Deinterlace Filter");
        return nullptr;
    }
    // Which way the filter came is part of the record of the run.
    GRAPH_LOG(LOG_INFO) << b << (ctx.app.installed ? "CoCreateInstance(" : "LoadFilterFromLibrary(")
                        << (second ? "DEINTERLACE 2" : "DEINTERLACE") << ") SUCCEEDED";
    fieldmix->QueryFrom(filter.Get(), IID_IFieldmix);
    if (!*fieldmix) {
        GRAPH_LOG(LOG_WARNING) << b << "QI(DEINTERLACE) FAILED";
        return nullptr;
    }
    if (FAILED((*fieldmix)->InitializeLogging(ctx.logPath)) && second)
        GRAPH_LOG(LOG_WARNING) << b << "InitializeLogging(2) FAILED";
    const std::wstring name = second ? L"Deinterlace 2" : L"Deinterlace 1";
    if (FAILED(graph->AddFilter(filter.Get(), name.c_str()))) {
        GRAPH_LOG(LOG_WARNING) << b << (second ? "AddFilter(DEINTERLACE 2) FAILED" : "AddFilter(DEINTERLACE 1) FAILED");
        return nullptr;
    }
    ComPtr<IPin> in, out;
    if (FAILED(ctx.FindPin(filter.Get(), PINDIR_INPUT, nullptr, 0, &in))) {
        graph->RemoveFilter(filter.Get());
        GRAPH_LOG(LOG_WARNING) << b << (second ? "FindPin(DEINTERLACE 2 INPUT) FAILED" : "FindPin(DEINTERLACE INPUT 1) FAILED");
        return nullptr;
    }
    if (FAILED(ctx.FindPin(filter.Get(), PINDIR_OUTPUT, nullptr, 0, &out))) {
        graph->RemoveFilter(filter.Get());
        GRAPH_LOG(LOG_WARNING) << b
                               << (second ? "FindPin(DEINTERLACE 2 OUTPUT) FAILED" : "FindPin(DEINTERLACE OUTPUT 1) FAILED");
        return nullptr;
    }
    return filter;
}

}  // namespace

// Whether the chain's stream is interlaced, as the splitter says, and its
// deinterlacer when it is.
void CFilterGraphManager::AddDeinterlacer(BuildContext& ctx, size_t chain) {
    const bool second = chain == 1;
    int progressive = 99;
    if (SUCCEEDED(m_pIKVZSplitterFilter->GetStreamInterlacing(int(chain), &progressive))) {
        m_state.SetDeinterlace(chain, progressive != 1);
    } else {
        GRAPH_LOG(LOG_WARNING) << ctx.recipe.videoChains[chain].interlacingFailed;
    }
    if (m_state.Deinterlace(chain))
        ctx.deinterlacer[chain] =
            CreateDeinterlacer(*this, ctx, m_pIGraphBuilder.Get(), second, second ? &m_pIFieldmix2 : &m_pIFieldmix1);
}

// Tries the decoder candidates of the video mode in order until one links the
// chain's splitter pin (through its deinterlacer, if any) to its transform input.
HRESULT CFilterGraphManager::ConnectVideoChain(BuildContext& ctx, size_t chain) {
    const VideoChainRecipe& texts = ctx.recipe.videoChains[chain];
    const bool second = chain == 1;
    IPin* splitterOut = ctx.videoOut[chain].Get();
    IPin* transformIn = ctx.transformIn[chain].Get();
    IBaseFilter* deinterlacer = nullptr;
    if (ctx.recipe.deinterlacer && m_state.Deinterlace(chain))
        deinterlacer = ctx.deinterlacer[chain].Get();
    ComPtr<IPin> deinterlaceIn, deinterlaceOut;
    if (deinterlacer != nullptr) {
        ctx.FindPin(deinterlacer, PINDIR_INPUT, nullptr, 0, &deinterlaceIn);
        ctx.FindPin(deinterlacer, PINDIR_OUTPUT, nullptr, 0, &deinterlaceOut);
        if (!deinterlaceIn || !deinterlaceOut) deinterlacer = nullptr;
    }
    const std::string suffix = texts.linkSuffix;
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    for (const VideoDecoderCandidate& candidate : m_vecVideoDecoders) {
        if (!candidate.IsTriedFor(ctx.videoMode)) continue;
        const std::string name = WideToUtf8(candidate.bstrFilterName);
        ComPtr<IBaseFilter> decoder;
        bool fromLibrary = false;
        const HRESULT created = CreateCandidate(candidate, decoder.Put(), &fromLibrary);
        const char* how = fromLibrary ? "LoadFilterFromLibrary(" : "CoCreateInstance(";
        if (FAILED(created) || !decoder) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << how << name << ") FAILED";
            continue;
        }
        GRAPH_LOG(LOG_INFO) << ctx.b << how << name << ") SUCCEEDED";
        if (FAILED(graph->AddFilter(decoder.Get(), candidate.bstrFilterName.c_str()))) {
            GRAPH_LOG(texts.addDecoderFailedLevel) << ctx.b << "AddFilter(" << name << ") FAILED";
            continue;
        }
        ComPtr<IPin> decoderIn, decoderOut;
        if (FAILED(ctx.FindPin(decoder.Get(), PINDIR_INPUT, nullptr, 0, &decoderIn))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(pDecoder" << texts.decoderPinTag << "InputPin) FAILED";
            graph->RemoveFilter(decoder.Get());
            continue;
        }
        if (FAILED(ctx.FindPin(decoder.Get(), PINDIR_OUTPUT, nullptr, 0, &decoderOut))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(pDecoder" << texts.decoderPinTag << "OutputPin) FAILED";
            graph->RemoveFilter(decoder.Get());
            continue;
        }
        // Each link names itself and the pin whose offers explain a refusal.
        const auto failLink = [&](const std::string& text, IPin* upstream, const std::string& upstreamName) {
            GRAPH_LOG(LOG_WARNING) << ctx.b << text;
            LogPinMediaTypes(upstream, upstreamName);
            graph->RemoveFilter(decoder.Get());
        };
        if (FAILED(graph->ConnectDirect(splitterOut, decoderIn.Get(), nullptr))) {
            failLink("ConnectDirect(Splitter -> " + name + suffix + ") FAILED", splitterOut, "KVZSplitterFilter");
            continue;
        }
        std::string path = "Splitter -> " + name;
        if (deinterlacer != nullptr) {
            if (FAILED(graph->ConnectDirect(decoderOut.Get(), deinterlaceIn.Get(), nullptr))) {
                failLink("ConnectDirect(" + name + " -> Deinterlace" + suffix + ") FAILED", decoderOut.Get(), name);
                continue;
            }
            if (FAILED(graph->ConnectDirect(deinterlaceOut.Get(), transformIn, nullptr))) {
                failLink("ConnectDirect(Deinterlace -> Transform" + suffix + ") FAILED", deinterlaceOut.Get(),
                         "Deinterlace");
                continue;
            }
            path += " -> Deinterlace";
        } else if (FAILED(graph->ConnectDirect(decoderOut.Get(), transformIn, nullptr))) {
            failLink("ConnectDirect(" + name + " -> Transform" + suffix + ") FAILED", decoderOut.Get(), name);
            continue;
        }
        (second ? m_nDecoderId2 : m_nDecoderId1) = candidate.nId;
        GRAPH_LOG(LOG_INFO) << ctx.b << "Connected(" << path << " -> Transform" << suffix << ") SUCCEEDED";
        return S_OK;
    }
    GRAPH_LOG(LOG_DEBUG) << ctx.x << texts.connectFailed;
    return VFW_E_CANNOT_CONNECT;
}

}  // namespace playergraph
