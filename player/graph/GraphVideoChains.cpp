// The camera chains of a graph: splitter video pin, an outside decoder (the
// first candidate of the video mode that connects) and, for an interlaced
// stream where the recipe has one, a deinterlacer, into one transform input.
#include "GraphBuildContext.h"
#include "dshowfilters/FilterIds.h"
#include "mediatype/MediaTypeDescription.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// Builds the deinterlacer of one camera chain; failures only leave the
// chain without one. `fieldmix` keeps the interface even when the filter is
// dropped. `*created` is the creation's result; `*why` says why a filter
// made was not kept.
ComPtr<IBaseFilter> CreateDeinterlacer(CFilterGraphManager& manager, const CFilterGraphManager::BuildContext& ctx,
                                       IGraphBuilder* graph, bool second, const std::string& library,
                                       ComPtr<IFieldmix>* fieldmix, HRESULT* created, std::wstring* why) {
    const std::string& b = ctx.b;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = ctx.app.installed ? CoCreateInstance(CLSID_Fieldmix, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                      filter.PutVoid())
                                   : manager.LoadFilterFromLibrary(library.c_str(), filter.Put(), CLSID_Fieldmix);
    *created = SUCCEEDED(hr) && !filter ? E_NOINTERFACE : hr;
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
        *why = L"the deinterlacer offers no deinterlacing control";
        return nullptr;
    }
    if (FAILED((*fieldmix)->InitializeLogging(ctx.logPath)) && second)
        GRAPH_LOG(LOG_WARNING) << b << "InitializeLogging(2) FAILED";
    const std::wstring name = second ? L"Deinterlace 2" : L"Deinterlace 1";
    if (FAILED(graph->AddFilter(filter.Get(), name.c_str()))) {
        GRAPH_LOG(LOG_WARNING) << b << (second ? "AddFilter(DEINTERLACE 2) FAILED" : "AddFilter(DEINTERLACE 1) FAILED");
        *why = L"the deinterlacer could not be added to the graph";
        return nullptr;
    }
    ComPtr<IPin> in, out;
    if (FAILED(ctx.FindPin(filter.Get(), PINDIR_INPUT, nullptr, 0, &in))) {
        graph->RemoveFilter(filter.Get());
        GRAPH_LOG(LOG_WARNING) << b << (second ? "FindPin(DEINTERLACE 2 INPUT) FAILED" : "FindPin(DEINTERLACE INPUT 1) FAILED");
        *why = L"the deinterlacer has no input pin to take the pictures";
        return nullptr;
    }
    if (FAILED(ctx.FindPin(filter.Get(), PINDIR_OUTPUT, nullptr, 0, &out))) {
        graph->RemoveFilter(filter.Get());
        GRAPH_LOG(LOG_WARNING) << b
                               << (second ? "FindPin(DEINTERLACE 2 OUTPUT) FAILED" : "FindPin(DEINTERLACE OUTPUT 1) FAILED");
        *why = L"the deinterlacer has no output pin to give the pictures";
        return nullptr;
    }
    return filter;
}

// "H264, 640x480": the codec and picture size of the first type `pin`
// offers, for the reason an open failed; "" when it offers none.
std::wstring VideoFormatOf(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* mt = nullptr;
    if (pin == nullptr || FAILED(pin->EnumMediaTypes(types.Put())) || !types || types->Next(1, &mt, nullptr) != S_OK ||
        mt == nullptr)
        return std::wstring();
    BITMAPINFOHEADER bih{};
    mediatype::GetBitmapInfoHeader(*mt, &bih);
    std::string text = mediatype::VideoCodecName(mt->subtype, bih.biCompression);
    DWORD width = 0, height = 0, aspectX = 0, aspectY = 0;
    if (mediatype::GetVideoDimensions(*mt, &width, &height, &aspectX, &aspectY))
        text += (text.empty() ? "" : ", ") + std::to_string(width) + "x" + std::to_string(height);
    DeleteMediaType(mt);
    return Utf8ToWide(text);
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
    if (!m_state.Deinterlace(chain)) return;
    HRESULT created = S_OK;
    std::wstring why;
    m_strLibraryFailure.clear();
    ctx.deinterlacer[chain] = CreateDeinterlacer(*this, ctx, m_pIGraphBuilder.Get(), second, m_strDeinterlacerLibrary,
                                                 second ? &m_pIFieldmix2 : &m_pIFieldmix1, &created, &why);
    if (ctx.deinterlacer[chain]) return;
    if (FAILED(created)) {
        if (ctx.app.installed) NoteRegisteredLibraryFailure(CLSID_Fieldmix);
        why = MissingPartText(m_strDeinterlacerLibrary, !ctx.app.installed, created);
    }
    DropDeinterlacer(ctx, chain, why);
}

// The camera plays on without a deinterlacer, its pictures combed wherever
// they move: the reviewer must know that is the player's doing, not the
// recording's, and why. A deinterlacer made but not in the chain is let go,
// so that the deinterlacing command offers nothing the graph does not do.
void CFilterGraphManager::DropDeinterlacer(BuildContext& ctx, size_t chain, const std::wstring& why) {
    const bool second = chain == 1;
    if (ctx.deinterlacer[chain]) m_pIGraphBuilder->RemoveFilter(ctx.deinterlacer[chain].Get());
    ctx.deinterlacer[chain] = nullptr;
    (second ? m_pIFieldmix2 : m_pIFieldmix1) = nullptr;
    const bool twoCameras = second || ctx.videoOut[1];
    NoteTracksLeftOut(L"The recording's pictures" +
                      (twoCameras ? L" of camera " + std::to_wstring(chain + 1) : std::wstring()) +
                      L" are interlaced but are shown without deinterlacing, so moving edges look combed: " + why +
                      L".");
}

// Tries the decoder candidates of the video mode in order until one links the
// chain's splitter pin (through its deinterlacer, if any) to its transform
// input. When the decoders link to the splitter but not through the
// deinterlacer, the camera is shown without one (and the reviewer told)
// rather than not at all.
HRESULT CFilterGraphManager::ConnectVideoChain(BuildContext& ctx, size_t chain) {
    IBaseFilter* deinterlacer = nullptr;
    if (ctx.recipe.deinterlacer && m_state.Deinterlace(chain)) deinterlacer = ctx.deinterlacer[chain].Get();
    ComPtr<IPin> deinterlaceIn, deinterlaceOut;
    if (deinterlacer != nullptr) {
        ctx.FindPin(deinterlacer, PINDIR_INPUT, nullptr, 0, &deinterlaceIn);
        ctx.FindPin(deinterlacer, PINDIR_OUTPUT, nullptr, 0, &deinterlaceOut);
        if (!deinterlaceIn || !deinterlaceOut) {
            DropDeinterlacer(ctx, chain, L"the deinterlacer has no free pins to take and give the pictures");
            deinterlaceIn = nullptr;
            deinterlaceOut = nullptr;
        }
    }
    std::wstring refused;
    const HRESULT hr = ConnectDecoders(ctx, chain, deinterlaceIn.Get(), deinterlaceOut.Get(), &refused);
    if (SUCCEEDED(hr) || refused.empty()) return hr;
    DropDeinterlacer(ctx, chain, refused);
    return ConnectDecoders(ctx, chain, nullptr, nullptr, &refused);
}

// One pass over the decoder candidates; with `deinterlaceIn` the chain goes
// through the deinterlacer. `*refused` says why, when a decoder linked to the
// splitter but the deinterlacer would not take its pictures or the
// transform filter the deinterlacer's.
HRESULT CFilterGraphManager::ConnectDecoders(BuildContext& ctx, size_t chain, IPin* deinterlaceIn,
                                             IPin* deinterlaceOut, std::wstring* refused) {
    const VideoChainRecipe& texts = ctx.recipe.videoChains[chain];
    const bool second = chain == 1;
    IPin* splitterOut = ctx.videoOut[chain].Get();
    IPin* transformIn = ctx.transformIn[chain].Get();
    const bool deinterlacer = deinterlaceIn != nullptr && deinterlaceOut != nullptr;
    refused->clear();
    const std::string suffix = texts.linkSuffix;
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    // For the reason the open failed: the decoders tried, and why the last
    // one that could not be made was not.
    std::wstring tried, notMade;
    bool made = false;
    for (const VideoDecoderCandidate& candidate : m_vecVideoDecoders) {
        if (!candidate.IsTriedFor(ctx.videoMode)) continue;
        const std::string name = WideToUtf8(candidate.bstrFilterName);
        tried += (tried.empty() ? L"" : L", ") + candidate.bstrFilterName;
        ComPtr<IBaseFilter> decoder;
        bool fromLibrary = false;
        const HRESULT created = CreateCandidate(candidate, decoder.Put(), &fromLibrary);
        const char* how = fromLibrary ? "LoadFilterFromLibrary(" : "CoCreateInstance(";
        if (FAILED(created) || !decoder) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << how << name << ") FAILED"
                                 << (fromLibrary || m_strLibraryFailure.empty() ? "" : ": " + m_strLibraryFailure);
            notMade = MissingPartText(candidate.bstrDllName.empty() ? name : candidate.bstrDllName, fromLibrary,
                                      FAILED(created) ? created : E_NOINTERFACE);
            continue;
        }
        made = true;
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
        if (deinterlacer) {
            if (FAILED(graph->ConnectDirect(decoderOut.Get(), deinterlaceIn, nullptr))) {
                const std::wstring format = VideoFormatOf(decoderOut.Get());
                *refused = L"the deinterlacer does not take the decoded pictures" +
                           (format.empty() ? L"" : L" (" + format + L")");
                failLink("ConnectDirect(" + name + " -> Deinterlace" + suffix + ") FAILED", decoderOut.Get(), name);
                continue;
            }
            if (FAILED(graph->ConnectDirect(deinterlaceOut, transformIn, nullptr))) {
                const std::wstring format = VideoFormatOf(deinterlaceOut);
                *refused = L"the picture filter does not take the deinterlacer's pictures" +
                           (format.empty() ? L"" : L" (" + format + L")");
                failLink("ConnectDirect(Deinterlace -> Transform" + suffix + ") FAILED", deinterlaceOut,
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
    // The caller tries again without the deinterlacer.
    if (!refused->empty()) return VFW_E_CANNOT_CONNECT;
    GRAPH_LOG(LOG_DEBUG) << ctx.x << texts.connectFailed;
    // A decoder that would not link says the codec is not one it takes; none
    // made says the player's decoders are not there to try.
    const std::wstring camera = ctx.recipe.videoChains.size() > 1 ? L" of camera " + std::to_wstring(chain + 1) : L"";
    const std::wstring format = VideoFormatOf(splitterOut);
    if (tried.empty()) {
        NoteBuildFailure(L"the player has no video decoder for its video" + camera +
                         (format.empty() ? L"" : L" (" + format + L")"));
    } else {
        const std::wstring what = L"its video" + camera + L" (" + (format.empty() ? L"" : format + L"; ") + L"tried " +
                                  tried + L")";
        NoteBuildFailure(made ? L"no video decoder of the player takes " + what
                              : L"no video decoder could be made for " + what + L": " + notMade);
    }
    return VFW_E_CANNOT_CONNECT;
}

}  // namespace playergraph
