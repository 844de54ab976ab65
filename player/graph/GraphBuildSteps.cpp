// Steps every graph builder shares: the decoder walk of a video chain and
// the last steps that make a connected graph playable.
#include "GraphBuildContext.h"
#include "PlayerMessages.h"
#include "dshow/EventCodes.h"
#include "dshow/GraphClasses.h"
#include "win32/Strings.h"

namespace playergraph {

HRESULT CFilterGraphManager::ConnectVideoChain(BuildContext& ctx, IPin* splitterOut, IPin* transformIn,
                                               IBaseFilter* deinterlacer, const ChainTexts& texts,
                                               int* decoderId) {
    ComPtr<IPin> deinterlaceIn, deinterlaceOut;
    if (deinterlacer != nullptr) {
        ctx.FindPin(deinterlacer, PINDIR_INPUT, nullptr, 0, &deinterlaceIn);
        ctx.FindPin(deinterlacer, PINDIR_OUTPUT, nullptr, 0, &deinterlaceOut);
        if (!deinterlaceIn || !deinterlaceOut) deinterlacer = nullptr;
    }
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
            GRAPH_LOG(texts.addFilterLevel) << ctx.b << "AddFilter(" << name << ") FAILED";
            continue;
        }
        ComPtr<IPin> decoderIn, decoderOut;
        if (FAILED(ctx.FindPin(decoder.Get(), PINDIR_INPUT, nullptr, 0, &decoderIn))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(pDecoder" << texts.pinTag << "InputPin) FAILED";
            graph->RemoveFilter(decoder.Get());
            continue;
        }
        if (FAILED(ctx.FindPin(decoder.Get(), PINDIR_OUTPUT, nullptr, 0, &decoderOut))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(pDecoder" << texts.pinTag << "OutputPin) FAILED";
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
            failLink("ConnectDirect(Splitter -> " + name + texts.linkSuffix + ") FAILED", splitterOut,
                     "KVZSplitterFilter");
            continue;
        }
        if (deinterlacer != nullptr) {
            if (FAILED(graph->ConnectDirect(decoderOut.Get(), deinterlaceIn.Get(), nullptr))) {
                failLink("ConnectDirect(" + name + " -> Deinterlace" + texts.linkSuffix + ") FAILED",
                         decoderOut.Get(), name);
                continue;
            }
            if (FAILED(graph->ConnectDirect(deinterlaceOut.Get(), transformIn, nullptr))) {
                failLink("ConnectDirect(Deinterlace -> Transform" + texts.linkSuffix + ") FAILED",
                         deinterlaceOut.Get(), "Deinterlace");
                continue;
            }
            *decoderId = candidate.nId;
            GRAPH_LOG(LOG_INFO) << ctx.b << "Connected(Splitter -> " << name << " -> Deinterlace -> Transform"
                               << texts.linkSuffix << ") SUCCEEDED";
            return S_OK;
        }
        if (FAILED(graph->ConnectDirect(decoderOut.Get(), transformIn, nullptr))) {
            failLink("ConnectDirect(" + name + " -> Transform" + texts.linkSuffix + ") FAILED", decoderOut.Get(),
                     name);
            continue;
        }
        *decoderId = candidate.nId;
        GRAPH_LOG(LOG_INFO) << ctx.b << "Connected(Splitter -> " << name << " -> Transform" << texts.linkSuffix
                           << ") SUCCEEDED";
        return S_OK;
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraphManager::FinishGraph(BuildContext& ctx, HWND hwnd, IReferenceClock* audioClock) {
    // The KVZ builder words its texts in capitals, the others do not.
    const char* failed = ctx.kvz ? "FAILED" : "Failed";
    if (!ctx.kvz) {
        m_pIMediaControl.QueryFrom(m_pIGraphBuilder.Get(), IID_IMediaControl);
        if (!m_pIMediaControl) {
            GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaControl) FAILED";
            return E_NOINTERFACE;
        }
    }
    HRESULT hr = m_pIKVZSplitterFilter->Init();
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIKVZSplitterFilter->Init() " << failed;
        return hr;
    }
    m_pIMediaSeeking.QueryFrom(m_pIGraphBuilder.Get(), IID_IMediaSeeking);
    if (!m_pIMediaSeeking) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaSeeking) " << failed;
        return E_NOINTERFACE;
    }
    REFERENCE_TIME duration = 0;
    hr = m_pIMediaSeeking->GetDuration(&duration);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "GetDuration() Failed";
        return hr;
    }
    m_rtDuration = duration;

    m_pIMediaEventEx.QueryFrom(m_pIGraphBuilder.Get(), IID_IMediaEventEx);
    if (!m_pIMediaEventEx) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaEventEx) " << failed;
        return E_NOINTERFACE;
    }
    hr = m_pIMediaEventEx->SetNotifyWindow(reinterpret_cast<OAHWND>(hwnd), LONG(WM_GRAPH_NOTIFY), 0);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "SetNotifyWindow() " << failed;
        return hr;
    }
    if (FAILED(m_pIMediaEventEx->CancelDefaultHandling(EC_STATE_CHANGE)) && ctx.kvz)
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "CancelDefaultHandling(EC_STATE_CHANGE) FAILED";
    if (FAILED(m_pIMediaEventEx->CancelDefaultHandling(EC_DISPLAY_CHANGED)) && ctx.kvz)
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "CancelDefaultHandling(EC_DISPLAY_CHANGED) FAILED";

    if (!ctx.kvz) {
        m_pIBasicVideo.QueryFrom(m_pIGraphBuilder.Get(), IID_IBasicVideo);
        if (!m_pIBasicVideo) GRAPH_LOG(LOG_DEBUG) << ctx.b << "QI(IBasicVideo) Failed";
    }

    ComPtr<IMediaFilter> mediaFilter;
    mediaFilter.QueryFrom(m_pIGraphBuilder.Get(), IID_IMediaFilter);
    if (!mediaFilter) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaFilter) " << failed;
        return E_NOINTERFACE;
    }
    // The audio renderer's clock keeps pictures in step with the sound; when
    // it cannot be used the system clock serves, and only a graph without
    // any clock fails the open (a graph reported open must also play).
    ctx.reachedEnd = true;
    HRESULT clockResult = E_FAIL;
    if (audioClock != nullptr) {
        clockResult = mediaFilter->SetSyncSource(audioClock);
        if (FAILED(clockResult)) GRAPH_LOG(LOG_WARNING) << ctx.b << "SetSyncSource(spIReferenceClock) FAILED";
    }
    if (FAILED(clockResult)) {
        clockResult = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                       IID_IReferenceClock, m_pIReferenceClock.PutVoid());
        if (FAILED(clockResult) || !m_pIReferenceClock) {
            if (SUCCEEDED(clockResult)) clockResult = E_NOINTERFACE;
            GRAPH_LOG(LOG_WARNING) << ctx.x << "CoCreateInstance(CLSID_SystemClock) FAILED";
        } else {
            clockResult = mediaFilter->SetSyncSource(m_pIReferenceClock.Get());
            if (FAILED(clockResult)) GRAPH_LOG(LOG_WARNING) << ctx.b << "SetSyncSource(m_pIReferenceClock) FAILED";
        }
    }
    if (FAILED(clockResult)) return clockResult;

    SetVolume(m_nVolume);
    m_bOpen = TRUE;
    return clockResult;
}

}  // namespace playergraph
