// The sound of a graph: the KVZ recording's microphones, each through the
// player's decoder to a renderer of its own, or the one sound stream of a
// body camera. A sound track the decoder cannot take costs the sound, not
// the pictures.
#include <algorithm>

#include "GraphBuildContext.h"
#include "GraphText.h"
#include "IKVZSoundReport.h"
#include "dshow/Guids.h"
#include "dshowfilters/FilterIds.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// Puts `filter` in the graph under `name` and finds its input pin; either
// failure is logged with its own text.
HRESULT AddWithInput(const CFilterGraphManager::BuildContext& ctx, IGraphBuilder* graph, IBaseFilter* filter,
                     const wchar_t* name, const std::string& addFailed, const std::string& inputFailed, ComPtr<IPin>* in) {
    HRESULT r = graph->AddFilter(filter, name);
    if (FAILED(r)) {
        GRAPH_LOG(LOG_DEBUG) << addFailed;
        return r;
    }
    if (FAILED(r = ctx.FindPin(filter, PINDIR_INPUT, nullptr, 0, in))) GRAPH_LOG(LOG_DEBUG) << inputFailed;
    return r;
}

// Why the build stopped at the machine's sound output.
std::wstring SoundOutputFailure(HRESULT hr) { return L"the sound output could not be opened: " + FailureWords(hr); }

// Why a sound track is left out: the player's sound decoder refused its
// format, or nothing the graph knows decodes its coding. The file itself is
// whole; another player may play the sound.
std::wstring DecoderRefusedText(HRESULT hr) {
    return L"the player's sound decoder does not take its format (" + FailureWords(hr) + L")";
}
std::wstring NoDecoderText(HRESULT hr) {
    return L"no decoder the player has takes its sound coding (" + FailureWords(hr) + L")";
}

// The channel count of the sound a connected pin carries; 0 when its
// format does not say.
int ConnectedChannelCount(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(pin->ConnectionMediaType(&mt))) return 0;
    int channels = 0;
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat != nullptr && mt.cbFormat >= sizeof(WAVEFORMATEX))
        channels = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nChannels;
    FreeMediaType(mt);
    return channels;
}

}  // namespace

HRESULT CFilterGraphManager::CreateAudioRenderer(ComPtr<IBaseFilter>* renderer) {
    if (const std::unique_ptr<CAudioRendererAhead> ahead = std::move(m_audioRendererAhead)) return ahead->Take(renderer);
    return CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer->PutVoid());
}

void CFilterGraphManager::ReleaseUnusedAudioRenderer(bool wait) {
    if (m_audioRendererAhead && (wait || m_audioRendererAhead->Done())) m_audioRendererAhead.reset();
}

HRESULT CFilterGraphManager::ConnectAudioChain(BuildContext& ctx) {
    NoteSoundTheSplitterLeftOut(ctx);
    if (ctx.recipe.audio != AudioChainKind::PerMicrophone) return ConnectBodyCameraAudio(ctx);
    HRESULT hr = ConnectMicrophoneChain(ctx, 1, &ctx.audioClock);
    if (FAILED(hr) || !m_state.AudioStream2()) return hr;
    return ConnectMicrophoneChain(ctx, 2, nullptr);
}

// The splitter leaves out sound its stream check finds out of step with the
// pictures: it has no pin, so without its words the sound would go unheard
// as if the recording had none.
void CFilterGraphManager::NoteSoundTheSplitterLeftOut(const BuildContext& ctx) {
    ComPtr<IKVZSoundReport> report;
    if (FAILED(report.QueryFrom(ctx.splitter.Get(), IID_IKVZSoundReport))) return;
    const bool microphones = ctx.recipe.audio == AudioChainKind::PerMicrophone;
    for (int track = 0; track < 2; ++track) {
        BSTR text = nullptr;
        if (report->GetLeftOutSound(track, &text) != S_OK || text == nullptr) continue;
        const std::wstring reason = text;
        SysFreeString(text);
        GRAPH_LOG(LOG_WARNING) << ctx.b << "the splitter leaves out sound track " << track + 1 << ": "
                               << WideToUtf8(reason);
        NoteSoundLeftOut(microphones ? L" (microphone " + std::to_wstring(track + 1) + L")" : std::wstring(), reason);
    }
    // A second camera or sound track of a body camera's file is not played:
    // the reviewer must know it is there.
    BSTR tracks = nullptr;
    if (report->GetLeftOutTracks(&tracks) == S_OK && tracks != nullptr) {
        const std::wstring text = tracks;
        SysFreeString(tracks);
        GRAPH_LOG(LOG_WARNING) << ctx.b << WideToUtf8(text);
        NoteTracksLeftOut(text);
    }
}

// One microphone's stream: its decoder and renderer of its own (or a null
// renderer without an audio device); the first one's renderer gives the clock.
HRESULT CFilterGraphManager::ConnectMicrophoneChain(BuildContext& ctx, int chain, ComPtr<IReferenceClock>* clock) {
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    IBaseFilter* splitter = ctx.splitter.Get();
    const std::string n = std::to_string(chain);
    const bool first = chain == 1;
    ComPtr<IPin> audioOut;
    if (first) {
        m_state.SetAudioStream1(FALSE);
        m_bFirstSoundMono = false;
    }
    // The first unconnected sound pin, past any whose sound was left out:
    // the second microphone's pin is not the first one's again.
    const HRESULT found = ctx.FindPin(splitter, PINDIR_OUTPUT, &MEDIATYPE_Audio, ctx.soundPinsLeftOut, &audioOut);
    if (FAILED(found)) {
        if (first)
            GRAPH_LOG(LOG_WARNING) << ctx.b << "FindPin(SPLITTER AUDIO OUTPUT 1) FAILED";
        else
            m_state.SetAudioStream2(FALSE);
        return S_OK;
    }
    if (first) m_state.SetAudioStream1(TRUE);
    HRESULT r;
    if (!AudioDevice()) {
        const std::string tag = first ? "NULL RENDERER 1" : "NULL RENDERER 2";
        ComPtr<IBaseFilter> nullRenderer;
        if (FAILED(r = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        nullRenderer.PutVoid()))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "CoCreateInstance(" << tag << ") FAILED";
            return r;
        }
        ComPtr<IPin> in;
        if (FAILED(r = AddWithInput(ctx, graph, nullRenderer.Get(), first ? L"Null Renderer" : L"Null Renderer 2",
                                    ctx.b + "AddFilter(" + tag + ") FAILED", ctx.b + "FindPin(" + tag + " INPUT) FAILED",
                                    &in)))
            return r;
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), in.Get(), nullptr))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - " << tag << ") FAILED";
            return r;
        }
        return S_OK;
    }

    ComPtr<IBaseFilter> decoder;
    bool fromLibrary = false;
    if (FAILED(r = CreateSystemFilter(CLSID_QHAudioDecoder, "QHAudioDecoder.dll", decoder.Put(), &fromLibrary))) {
        GRAPH_LOG(LOG_DEBUG) << (fromLibrary || first ? ctx.x : ctx.b)
                            << (fromLibrary ? "LoadFilterFromLibrary(AUDIO DECODER " : "CoCreateInstance(AUDIO DECODER ")
                            << n << ") FAILED";
        NoteBuildFailure(MissingPartText("QHAudioDecoder.dll", fromLibrary, r));
        return r;
    }
    ComPtr<IPin> decoderIn, decoderOut;
    if (FAILED(r = AddWithInput(ctx, graph, decoder.Get(), first ? L"QH Audio Decoder 1" : L"QH Audio Decoder 2",
                                ctx.x + "AddFilter(AUDIO DECODER) FAILED",
                                ctx.b + "FindPin(AUDIO DECODER " + n + " INPUT) FAILED", &decoderIn)))
        return r;
    if (FAILED(r = ctx.FindPin(decoder.Get(), PINDIR_OUTPUT, nullptr, 0, &decoderOut))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO DECODER " << n << " OUTPUT) FAILED";
        return r;
    }
    if (FAILED(r = graph->ConnectDirect(audioOut.Get(), decoderIn.Get(), nullptr))) {
        // A sound track the decoder cannot take costs the sound, not the pictures.
        GRAPH_LOG(LOG_WARNING) << ctx.b << "ConnectDirect(SPLITTER - AUDIO DECODER " << n
                               << ") FAILED with Error: " << ErrorMessageText(r)
                               << ", the recording plays without this sound";
        LogPinMediaTypes(audioOut.Get(), "KVZSplitterFilter");
        graph->RemoveFilter(decoder.Get());
        ++ctx.soundPinsLeftOut;
        NoteSoundLeftOut(L" (microphone " + std::to_wstring(chain) + L")", DecoderRefusedText(r));
        if (first)
            m_state.SetAudioStream1(FALSE);
        else
            m_state.SetAudioStream2(FALSE);
        return S_OK;
    }
    if (first) m_bFirstSoundMono = ConnectedChannelCount(audioOut.Get()) == 1;
    ComPtr<IBaseFilter> renderer;
    if (FAILED(r = CreateAudioRenderer(&renderer))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(AUDIO RENDERER " << n << ") FAILED";
        NoteBuildFailure(SoundOutputFailure(r));
        return r;
    }
    ComPtr<IAMClockSlave> slave;
    slave.QueryFrom(renderer.Get(), IID_IAMClockSlave);
    if (!slave) {
        if (!first) GRAPH_LOG(LOG_WARNING) << ctx.b << "QI(IAMClockSlave) FAILED";
    } else if (FAILED(slave->SetErrorTolerance(1000)) && !first) {
        GRAPH_LOG(LOG_WARNING) << ctx.b << "SetErrorTolerance() FAILED";
    }
    if (FAILED(r = graph->AddFilter(renderer.Get(), first ? L"Audio Renderer 1" : L"Audio Renderer 2"))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(AUDIO RENDERER " << n << ") FAILED";
        return r;
    }
    if (FAILED(r = ctx.graph2->RenderEx(decoderOut.Get(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << (first ? "RenderEx(AUDIO RENDERER 1) FAILED" : "RenderEx(AUDIO DECODER 2 OUTPUT) FAILED");
        return r;
    }
    ComPtr<IBasicAudio>& basicAudio = first ? m_pIBasicAudio1 : m_pIBasicAudio2;
    basicAudio.QueryFrom(renderer.Get(), IID_IBasicAudio);
    if (!basicAudio) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IBasicAudio) FAILED";
        return E_NOINTERFACE;
    }
    if (clock != nullptr) clock->QueryFrom(renderer.Get(), IID_IReferenceClock);
    return S_OK;
}

// The one sound stream of a body camera: through the player's decoder (where
// the recipe's modes want it) to the audio renderer, whose clock the graph takes.
HRESULT CFilterGraphManager::ConnectBodyCameraAudio(BuildContext& ctx) {
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    IBaseFilter* splitter = ctx.splitter.Get();
    // The graph completes the link of a RurOv recording's sound, whose texts
    // number its one stream.
    const bool rurov = ctx.recipe.audio == AudioChainKind::RenderedByGraph;
    m_state.SetAudioStream1(FALSE);
    ComPtr<IPin> audioOut;
    if (FAILED(ctx.FindPin(splitter, PINDIR_OUTPUT, &MEDIATYPE_Audio, 0, &audioOut))) {
        GRAPH_LOG(LOG_WARNING) << ctx.b
                              << (rurov ? "FindPin(SPLITTER AUDIO OUTPUT 1) FAILED" : "FindPin(SPLITTER AUDIO OUTPUT) FAILED");
        return S_OK;
    }
    m_state.SetAudioStream1(TRUE);
    HRESULT r;
    if (!AudioDevice()) {
        ComPtr<IBaseFilter> nullRenderer;
        if (FAILED(r = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        nullRenderer.PutVoid()))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "CoCreateInstance(NULL RENDERER) FAILED";
            return r;
        }
        ComPtr<IPin> in;
        if (FAILED(r = AddWithInput(ctx, graph, nullRenderer.Get(), L"Null Renderer", ctx.b + "AddFilter(NULL RENDERER) FAILED",
                                    ctx.b + "FindPin(NULL RENDERER INPUT) FAILED", &in)))
            return r;
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), in.Get(), nullptr))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - NULL RENDERER) FAILED";
            return r;
        }
        return S_OK;
    }

    const std::span<const VIDEO_MODE> decoderModes = ctx.recipe.audioDecoderModes;
    const bool withDecoder =
        !rurov || std::find(decoderModes.begin(), decoderModes.end(), ctx.mode) != decoderModes.end();
    ComPtr<IPin> decoderOut;
    ComPtr<IBaseFilter> decoder;
    if (withDecoder) {
        bool fromLibrary = false;
        if (FAILED(r = CreateSystemFilter(CLSID_QHAudioDecoder, "QHAudioDecoder.dll", decoder.Put(), &fromLibrary))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.x << (fromLibrary ? "LoadFilterFromLibrary(AUDIO DECODER" : "CoCreateInstance(AUDIO DECODER")
                                << (rurov ? " 1) FAILED" : ") FAILED");
            NoteBuildFailure(MissingPartText("QHAudioDecoder.dll", fromLibrary, r));
            return r;
        }
        ComPtr<IPin> decoderIn;
        if (FAILED(r = AddWithInput(ctx, graph, decoder.Get(), L"QH Audio Decoder", ctx.x + "AddFilter(AUDIO DECODER) FAILED",
                                    ctx.b + "FindPin(AUDIO DECODER INPUT) FAILED", &decoderIn)))
            return r;
        if (FAILED(r = ctx.FindPin(decoder.Get(), PINDIR_OUTPUT, nullptr, 0, &decoderOut))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO DECODER OUTPUT) FAILED";
            return r;
        }
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), decoderIn.Get(), nullptr))) {
            // A sound track the decoder cannot take (a channel count beyond
            // it, a damaged header) costs the sound, not the pictures.
            GRAPH_LOG(LOG_WARNING) << ctx.b << "ConnectDirect(SPLITTER - AUDIO DECODER) FAILED with Error: "
                                   << ErrorMessageText(r) << ", the recording plays without its sound";
            LogPinMediaTypes(audioOut.Get(), "KVZSplitterFilter");
            graph->RemoveFilter(decoder.Get());
            NoteSoundLeftOut(std::wstring(), DecoderRefusedText(r));
            m_state.SetAudioStream1(FALSE);
            return S_OK;
        }
    }
    ComPtr<IBaseFilter> renderer;
    if (FAILED(r = CreateAudioRenderer(&renderer))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(AUDIO RENDERER) FAILED";
        NoteBuildFailure(SoundOutputFailure(r));
        return r;
    }
    ComPtr<IPin> rendererIn;
    if (!rurov && FAILED(r = ctx.FindPin(renderer.Get(), PINDIR_INPUT, nullptr, 0, &rendererIn))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO RENDERER INPUT) FAILED";
        return r;
    }
    if (FAILED(r = graph->AddFilter(renderer.Get(), L"Audio Renderer"))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(Audio Renderer) FAILED";
        return r;
    }
    m_pIBasicAudio1.QueryFrom(renderer.Get(), IID_IBasicAudio);
    if (!m_pIBasicAudio1) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IBasicAudio) FAILED";
        return E_NOINTERFACE;
    }
    if (rurov) {
        IPin* from = withDecoder ? decoderOut.Get() : audioOut.Get();
        if (FAILED(r = ctx.graph2->RenderEx(from, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr))) {
            // No decoder the graph knows takes the sound (a coding whose
            // format block the mode cuts short): as above, that costs the
            // sound, not the pictures.
            GRAPH_LOG(LOG_WARNING) << ctx.b
                                   << (withDecoder ? "RenderEx(pAudioDecoderOutputPin) FAILED"
                                                   : "RenderEx(pSplitterAudioOutputPin) FAILED")
                                   << " with Error: " << ErrorMessageText(r)
                                   << ", the recording plays without its sound";
            LogPinMediaTypes(audioOut.Get(), "KVZSplitterFilter");
            graph->RemoveFilter(renderer.Get());
            if (decoder) graph->RemoveFilter(decoder.Get());
            m_pIBasicAudio1.Reset();
            NoteSoundLeftOut(std::wstring(), NoDecoderText(r));
            m_state.SetAudioStream1(FALSE);
            return S_OK;
        }
    } else if (FAILED(r = graph->ConnectDirect(decoderOut.Get(), rendererIn.Get(), nullptr))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - AUDIO DECODER) FAILED";
        return r;
    }
    m_state.SetAudioStream1(TRUE);
    ctx.audioClock.QueryFrom(renderer.Get(), IID_IReferenceClock);
    return S_OK;
}

}  // namespace playergraph
