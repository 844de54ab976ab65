// The graphs of the body-camera containers: RurOv AVI, ZRT3 Matroska and
// MP4. One camera stream through an outside decoder into the transform
// filter, and at most one audio stream.
#include "GraphBuildContext.h"
#include "GraphText.h"
#include "com/Library.h"
#include "dshow/Guids.h"
#include "dshowfilters/FilterIds.h"
#include "VideoModeNames.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// The test leans on the numbering of BREVANT_MODE: inside the RurOv range an even value counts as
// streaming and an odd one as local. A mode added to that range or renumbered must keep this
// parity, or the build refuses it with E_UNEXPECTED.
bool IsStreamingRurOvMode(int m) { return m >= STREAMING_RUROV2_MODE && m <= STREAMING_RUROV4_SD_MODE && m % 2 == 0; }
bool IsLocalRurOvMode(int m) {
    return m >= NON_STREAMING_RUROV2_MODE && m <= NON_STREAMING_RUROV4_SD_MODE && m % 2 == 1;
}

}  // namespace

HRESULT CFilterGraphManager::BuildRurOvGraph(const std::wstring& url, HWND hwnd) {
    return BuildContainerGraph(Family::RurOv, url, hwnd);
}
HRESULT CFilterGraphManager::BuildMKVGraph(const std::wstring& url, HWND hwnd) {
    return BuildContainerGraph(Family::Matroska, url, hwnd);
}
HRESULT CFilterGraphManager::BuildMP4Graph(const std::wstring& url, HWND hwnd) {
    return BuildContainerGraph(Family::Mp4, url, hwnd);
}

// Builds from the source towards the renderers: source, splitter, decoder and transform, video
// renderer, then the sound and FinishGraph. The filters' interfaces go into members as soon as
// they are known, so after a failure the caller can still ask them what went wrong. The family
// decides which interfaces, settings and player modes apply on the way.
HRESULT CFilterGraphManager::BuildContainerGraph(Family family, const std::wstring& url, HWND hwnd) {
    const char* builder = family == Family::RurOv ? "BuildRurOvGraph"
                          : family == Family::Matroska ? "BuildMKVGraph"
                                                       : "BuildMP4Graph";
    BuildContext ctx(builder);
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::" << builder << "(ENTERING) - Filename: " << RedactOpenString(url);
    // Cleared at the start because the connection of source and splitter below reads it: a failure
    // there ends the build only while no close is under way.
    m_bClosing = FALSE;
    m_hNotifyWnd = hwnd;
    HRESULT hr = S_OK;
    try {
        // The steps run in a lambda so that a failed one can return its code from the middle,
        // while the catch and the common ending stay in one place.
        hr = [&]() -> HRESULT {
            ctx.app = m_host->AppSettings();
            // Borrows the string inside ctx.app, which lives as long as ctx, so ctx.app must not
            // be filled again while the pointer is in use. An empty log name is passed on as null.
            const LPCWSTR logPath = ctx.app.logName.empty() ? nullptr : ctx.app.logName.c_str();
            if (!m_pIGraphBuilder) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIGraphBuilder is NULL";
                return E_NOINTERFACE;
            }
            IGraphBuilder* graph = m_pIGraphBuilder.Get();
            HRESULT r = ctx.AttachGraph(graph);
            if (FAILED(r)) return r;

            // Source filter.
            ComPtr<IBaseFilter> source;
            // CreateSystemFilter sets this before it tries anything, so after a failure it tells
            // which of the two ways was taken. Here it only picks the wording of the log line.
            bool fromLibrary = false;
            if (FAILED(r = CreateSystemFilter(CLSID_KVZSourceFilter, "KVZSourceFilter.dll", source.Put(), &fromLibrary))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "LoadFilterFromLibrary(SOURCE) FAILED" : "CoCreateInstance(SOURCE) FAILED");
                return r;
            }
            if (FAILED(r = graph->AddFilter(source.Get(), L"KVZ Source"))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(SOURCE) FAILED";
                return r;
            }
            m_pIKVZSourceFilter.QueryFrom(source.Get(), IID_IKVZSourceFilter);
            // Published before Init and Load, so that an abort from another thread can reach the
            // source while they run. If the abort was asked for earlier, PublishAbortable carries
            // it out at once.
            PublishAbortable();
            if (!m_pIKVZSourceFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IKVZSourceFilter) FAILED";
                return E_NOINTERFACE;
            }
            m_pIKVZSourceFilter->InitializeLogging(logPath);
            // A RurOv recording is opened as a single file whatever the setting says.
            const BOOL multiFile = family == Family::RurOv ? FALSE : ctx.app.multiFile;
            r = m_pIKVZSourceFilter->Init(m_host->ClearCache(), m_host->PlayLocal(), ctx.app.streamingSource,
                                          m_host->VideoMode(), multiFile, ctx.app.ftpMode);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "KVZSourceFilter::Init() FAILED";
                return r;
            }
            ComPtr<IFileSourceFilter> fileSource;
            fileSource.QueryFrom(source.Get(), IID_IFileSourceFilter);
            if (!fileSource) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IFileSourceFilter) FAILED";
                return E_NOINTERFACE;
            }
            if (FAILED(r = fileSource->Load(url.c_str(), nullptr))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "Load() Failed with Error Code: " << ErrorMessageText(r);
                return r;
            }
            SplashProgress(20);
            ComPtr<IPin> sourceOut;
            if (FAILED(r = ctx.FindPin(source.Get(), PINDIR_OUTPUT, nullptr, 0, &sourceOut))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(SOURCE OUTPUT) FAILED";
                return r;
            }

            // The recording's video mode.
            BOOL local = FALSE;
            // The result of GetVideoMode is not looked at below. If the source writes nothing,
            // mode keeps its starting value, and the container check after the branches decides
            // whether the build may go on.
            VIDEO_MODE mode = UNDEF_VIDEO_MODE;
            bool modeOk = false;
            if (family == Family::RurOv) {
                // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE is a success
                // code too and a "no" given that way would read as "yes". The same holds for each
                // IsLocal and IsStreaming call here.
                local = m_pIKVZSourceFilter->IsLocal() == S_OK;
                m_host->SetLocalFile(local);
                m_pIKVZSourceFilter->GetVideoMode(&mode);
                modeOk = ContainerOf(mode) == Container::RurOv;
            } else {
                // A provisional value that needs both the setting and the source's answer. Once
                // the splitter is made, the flag is set again from the source's answer alone.
                m_host->SetStreaming(ctx.app.streamingSource && m_pIKVZSourceFilter->IsStreaming() == S_OK);
                // Matroska starts from the mode the host already holds, so a source that reports
                // none leaves that one standing. The other two families start from
                // UNDEF_VIDEO_MODE.
                if (family == Family::Matroska) mode = m_host->VideoMode();
                if (family == Family::Mp4) {
                    local = m_pIKVZSourceFilter->IsLocal() == S_OK;
                    m_host->SetLocalFile(local);
                }
                m_pIKVZSourceFilter->GetVideoMode(&mode);
                if (family == Family::Matroska) {
                    local = m_pIKVZSourceFilter->IsLocal() == S_OK;
                    m_host->SetLocalFile(local);
                }
                // The player mode this call returns is dropped. SetVideoMode is called again when
                // the streaming flag is final, and that later result is the one checked and given
                // to the transform filter.
                m_host->SetVideoMode(mode, m_host->Streaming());
                modeOk = ContainerOf(mode) == (family == Family::Matroska ? Container::Matroska : Container::Mp4);
            }
            if (!modeOk) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIKVZSourceFilter->GetVideoMode(2) returned Invalid Video Mode: "
                                    << VideoModeName(mode, "UNKNOWN");
                return E_UNEXPECTED;
            }

            // Splitter filter.
            ComPtr<IBaseFilter> splitter;
            if (FAILED(r = CreateSystemFilter(CLSID_KVZSplitterFilter, "KVZSplitterFilter.dll", splitter.Put(),
                                              &fromLibrary))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "LoadFilterFromLibrary(SPLITTER) FAILED" : "CoCreateInstance(SPLITTER) FAILED");
                return r;
            }
            if (FAILED(r = graph->AddFilter(splitter.Get(), L"KVZ Splitter"))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(KVZ SPLITTER) FAILED";
                return r;
            }
            m_pIKVZSplitterFilter.QueryFrom(splitter.Get(), IID_IKVZSplitterFilter);
            // Called a second time so that an abort now reaches the splitter as well; the source
            // is simply published again. It also runs when the query gave null, which AbortHeld
            // skips.
            PublishAbortable();
            if (!m_pIKVZSplitterFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(SPLITTER) FAILED";
                return E_NOINTERFACE;
            }
            // The splitter gets its logging, sound and location settings here, ahead of the
            // ConnectDirect that joins it to the source. For each family, local already holds the
            // source's own answer by now.
            m_pIKVZSplitterFilter->InitializeLogging(logPath);
            m_pIKVZSplitterFilter->SetAudioEnabled(m_host->AudioDevice());
            m_pIKVZSplitterFilter->SetPlayLocal(ctx.app.playLocal != 0 ? TRUE : FALSE);
            m_pIKVZSplitterFilter->SetLocalFile(local);

            const BOOL streaming = m_pIKVZSourceFilter->IsStreaming() == S_OK;
            m_host->SetStreaming(streaming);
            BREVANT_MODE playerMode = BREVANT_MODE_UNDEF;
            if (family == Family::RurOv) {
                playerMode = m_host->SetVideoMode(mode, streaming);
            } else {
                m_pIKVZSplitterFilter->SetVideoMode(mode);
                // Single-file Matroska hands the splitter the file's info record. MP4, and
                // Matroska with multiFile set, give it a cookie through which it can reach the
                // source filter instead. A failed or empty GetMkvFileInfo is passed over and the
                // build goes on without the record.
                if (family == Family::Matroska && !ctx.app.multiFile) {
                    MkvFileInfo* info = nullptr;
                    if (SUCCEEDED(m_pIKVZSourceFilter->GetMkvFileInfo(&info)) && info != nullptr) {
                        // Copied into a member first, so the address given to the splitter does
                        // not depend on how long the source keeps its own record. It does depend
                        // on this object staying alive.
                        m_mkvFileInfo = *info;
                        m_pIKVZSplitterFilter->SetMkvFileInfo(&m_mkvFileInfo);
                    }
                } else {
                    // The global interface table turns the source's interface into a cookie, from
                    // which a thread of another apartment can fetch a pointer it may use. Table
                    // and cookie are both kept in members because RevokeSourceFilterCookie needs
                    // the two together, and the table holds a reference to the source until then.
                    r = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IGlobalInterfaceTable, m_pIGlobalInterfaceTable.PutVoid());
                    if (FAILED(r)) {
                        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(CLSID_StdGlobalInterfaceTable) FAILED";
                        return r;
                    }
                    r = m_pIGlobalInterfaceTable->RegisterInterfaceInGlobal(m_pIKVZSourceFilter.Get(), IID_IKVZSourceFilter,
                                                                            &m_dwSourceFilterCookie);
                    if (FAILED(r)) {
                        GRAPH_LOG(LOG_DEBUG) << ctx.x << "RegisterInterfaceInGlobal() FAILED";
                        return r;
                    }
                    m_pIKVZSplitterFilter->SetSourceFilterInterfaceCookie(m_dwSourceFilterCookie);
                }
                playerMode = m_host->SetVideoMode(mode, streaming);
                // The player mode must agree with both the family and the streaming flag. A
                // streaming Matroska recording for which the host answers
                // NON_STREAMING_ZRT3_SD_MODE is refused, although the container is right. MP4 has
                // a third size, FHD, that Matroska lacks.
                const bool accepted =
                    family == Family::Matroska
                        ? (streaming ? (playerMode == STREAMING_ZRT3_SD_MODE || playerMode == STREAMING_ZRT3_HD_MODE)
                                     : (playerMode == NON_STREAMING_ZRT3_SD_MODE || playerMode == NON_STREAMING_ZRT3_HD_MODE))
                        : (streaming ? (playerMode == STREAMING_MP4_SD_MODE || playerMode == STREAMING_MP4_HD_MODE ||
                                        playerMode == STREAMING_MP4_FHD_MODE)
                                     : (playerMode == NON_STREAMING_MP4_SD_MODE || playerMode == NON_STREAMING_MP4_HD_MODE ||
                                        playerMode == NON_STREAMING_MP4_FHD_MODE));
                if (!accepted) {
                    GRAPH_LOG(LOG_DEBUG) << ctx.x << "bStreaming: " << (streaming ? 1 : 0)
                                        << ", m_pPlayerDlg->SetVideoMode() returned: " << BrevantModeName(playerMode);
                    return E_UNEXPECTED;
                }
            }

            ComPtr<IPin> splitterIn;
            if (FAILED(r = ctx.FindPin(splitter.Get(), PINDIR_INPUT, nullptr, 0, &splitterIn))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(SPLITTER INPUT) FAILED";
                return r;
            }
            // The null media type leaves the two pins to agree on one. A failure while m_bClosing
            // is set does not return here; the later steps still check their own results.
            r = graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr);
            if (FAILED(r) && !m_bClosing) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "ConnectDirect(SOURCE - SPLITTER) FAILED with Error: "
                                    << ErrorMessageText(r);
                return r;
            }
            ComPtr<IPin> videoOut;
            // Asked for by media type because the splitter may offer a sound output too, which
            // ConnectContainerAudioChain looks up in the same way.
            if (FAILED(r = ctx.FindPin(splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 0, &videoOut))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(pSplitterOutputPin1) FAILED";
                return r;
            }
            SplashProgress(30);

            if (family == Family::RurOv) {
                // The mode is checked against the streaming flag it was made
                // from: a network RurOv recording opened after a local start
                // is as playable as one named on the command line.
                playerMode = m_host->GetBrevantMode();
                if (streaming ? !IsStreamingRurOvMode(playerMode) : !IsLocalRurOvMode(playerMode)) {
                    GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pPlayerDlg->GetBrevantMode() returned: " << BrevantModeName(playerMode);
                    return E_UNEXPECTED;
                }
            }

            // Transform filter.
            ComPtr<IBaseFilter> transform;
            if (FAILED(r = CreateSystemFilter(CLSID_KVZTransformFilter, "KVZTransformFilter.dll", transform.Put(),
                                              &fromLibrary))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "Failed to load KVZ Transform Filter, returning FAILURE"
                                                    : "CoCreateInstance(TRANSFORM) FAILED");
                return r;
            }
            if (family == Family::RurOv) {
                m_pIAMVideoProcAmp.QueryFrom(transform.Get(), IID_IAMVideoProcAmp);
                if (!m_pIAMVideoProcAmp) {
                    GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IAMVideoProcAmp) FAILED";
                    return E_NOINTERFACE;
                }
            }
            m_pIKVZTransformFilter.QueryFrom(transform.Get(), IID_IKVZTransformFilter);
            if (!m_pIKVZTransformFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IKVZTransformFilter) FAILED";
                return E_NOINTERFACE;
            }
            m_pIKVZTransformFilter->InitializeLogging(logPath);
            // Each family needs IAMVideoProcAmp and fails without it; only the moment differs.
            // RurOv asks before the transform filter's logging is started, the others after it.
            if (family != Family::RurOv) {
                m_pIAMVideoProcAmp.QueryFrom(transform.Get(), IID_IAMVideoProcAmp);
                if (!m_pIAMVideoProcAmp) {
                    GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IAMVideoProcAmp) FAILED";
                    return E_NOINTERFACE;
                }
            }
            // The mode and the renderer choice are set before the filter joins the graph and its
            // pins are connected. A refusal of either is logged and the build goes on.
            if (FAILED(m_pIKVZTransformFilter->SetBrevantMode(playerMode)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "SetBrevantMode() FAILED";
            if (FAILED(m_pIKVZTransformFilter->SetUsingEnhancedVideoRenderer(ctx.app.useEVR)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "SetUsingEnhancedVideoRenderer() FAILED";
            // Both flags are put back for each build, so a choice made for an earlier recording
            // does not carry over to this one.
            m_host->SetDeinterlace1(FALSE);
            m_host->SetDeinterlace2(FALSE);
            if (FAILED(r = graph->AddFilter(transform.Get(), L"KVZ Transform"))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(TRANSFORM) FAILED";
                return r;
            }
            ComPtr<IPin> transformIn;
            if (FAILED(r = ctx.FindPin(transform.Get(), PINDIR_INPUT, nullptr, 0, &transformIn))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(TRANSFORM INPUT) FAILED";
                return r;
            }
            // Kept in a member beyond the build: HandleSurfaceLoss later disconnects this pin and
            // renders it again.
            if (FAILED(r = ctx.FindPin(transform.Get(), PINDIR_OUTPUT, nullptr, 0, &m_pTransformOutputPin))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(pTransformOutputPin) FAILED";
                return r;
            }

            // Taken from the host after the last SetVideoMode call and before ConnectVideoChain,
            // which receives it with ctx.
            ctx.videoMode = m_host->VideoMode();
            // Whatever code the chain failed with, the caller sees VFW_E_CANNOT_CONNECT.
            if (FAILED(ConnectVideoChain(ctx, videoOut.Get(), transformIn.Get(), nullptr, {"", "", LOG_WARNING},
                                         &m_nDecoderId1))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FAILED to connect splitter, decoder and transform filters";
                return VFW_E_CANNOT_CONNECT;
            }
            SplashProgress(40);

            ComPtr<IObjectWithSite> site;
            // The site must be in place before Render below, because the graph asks it about each
            // filter it considers: SelectedFilter turns down renderers that are not on the allowed
            // list. A graph without IObjectWithSite, or one that refuses the site, is still
            // rendered, but then without that choice.
            site.QueryFrom(graph, IID_IObjectWithSite);
            if (site && FAILED(site->SetSite(static_cast<IAMGraphBuilderCallback*>(this))))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "IObjectWithSite::SetSite() FAILED";
            if (FAILED(r = ctx.graph2->Render(m_pTransformOutputPin.Get()))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (family == Family::RurOv ? "Render(TRANSFORM OUTPUT) FAILED" : "Render(TRANSFORM) Failed");
                return r;
            }
            // With the enhanced renderer m_pRendererInputPin is not filled here.
            // HandleSurfaceLoss, which needs the pin, returns early in that case.
            if (!ctx.app.useEVR) GetVideoRendererType(ctx.capture.Get(), transform.Get(), &m_pRendererInputPin);
            SplashProgress(50);

            // Stays null unless the sound chain ends in a real sound renderer, so FinishGraph must
            // be ready for a null clock.
            ComPtr<IReferenceClock> audioClock;
            if (FAILED(r = ConnectContainerAudioChain(ctx, family, mode, splitter.Get(), &audioClock))) return r;
            return FinishGraph(ctx, hwnd, audioClock.Get());
        }();
    } catch (...) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "Unknown Assertion Caught";
        hr = E_FAIL;
        // Set so that an exception also passes through the ending below, with its progress step
        // and its failure line.
        ctx.reachedEnd = true;
    }
    // Without the flag the code goes back as it is, and neither the last progress step nor the
    // general failure line follows.
    if (!ctx.reachedEnd) return hr;
    SplashProgress(60);
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << ctx.x << "returning " << "FAILURE";
    return hr;
}

// Connects the splitter's first sound output to a null renderer, to decoder and sound renderer,
// or, for some RurOv modes, to whatever the graph puts between. S_OK does not promise sound: a
// recording without a sound output, a machine without a sound device and a track the decoder
// refuses all end in S_OK with *clock untouched.
HRESULT CFilterGraphManager::ConnectContainerAudioChain(BuildContext& ctx, Family family, VIDEO_MODE mode,
                                                        IBaseFilter* splitter, ComPtr<IReferenceClock>* clock) {
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    const bool rurov = family == Family::RurOv;
    // Starts as FALSE so that the early return for a recording without sound leaves the right
    // answer behind.
    m_host->SetAudioStream1(FALSE);
    ComPtr<IPin> audioOut;
    if (FAILED(ctx.FindPin(splitter, PINDIR_OUTPUT, &MEDIATYPE_Audio, 0, &audioOut))) {
        GRAPH_LOG(LOG_WARNING) << ctx.b
                              << (rurov ? "FindPin(SPLITTER AUDIO OUTPUT 1) FAILED" : "FindPin(SPLITTER AUDIO OUTPUT) FAILED");
        return S_OK;
    }
    m_host->SetAudioStream1(TRUE);
    HRESULT r;
    // Without a sound device the stream goes to a null renderer, which takes the samples and drops
    // them, so the splitter's output is still connected. The stream flag stays TRUE, since the
    // recording does have sound, and no clock is offered.
    if (!m_host->AudioDevice()) {
        ComPtr<IBaseFilter> nullRenderer;
        if (FAILED(r = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        nullRenderer.PutVoid()))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "CoCreateInstance(NULL RENDERER) FAILED";
            return r;
        }
        if (FAILED(r = graph->AddFilter(nullRenderer.Get(), L"Null Renderer"))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "AddFilter(NULL RENDERER) FAILED";
            return r;
        }
        ComPtr<IPin> in;
        if (FAILED(r = ctx.FindPin(nullRenderer.Get(), PINDIR_INPUT, nullptr, 0, &in))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(NULL RENDERER INPUT) FAILED";
            return r;
        }
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), in.Get(), nullptr))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - NULL RENDERER) FAILED";
            return r;
        }
        return S_OK;
    }

    // RurOv 4 audio is left to the graph's own choice of decoder.
    const bool withDecoder = !rurov || mode == RUROV2_VIDEO_MODE || mode == RUROV3_SD_VIDEO_MODE ||
                             mode == RUROV3_HD_VIDEO_MODE;
    // Filled only when withDecoder is true. Matroska and MP4 can count on it, because !rurov alone
    // makes that flag true; RurOv has to choose between this pin and audioOut.
    ComPtr<IPin> decoderOut;
    if (withDecoder) {
        ComPtr<IBaseFilter> decoder;
        bool fromLibrary = false;
        // A decoder that cannot be created, added or asked for its pins fails the whole build.
        // Only its refusal of this particular track, further down, is let through.
        if (FAILED(r = CreateSystemFilter(CLSID_QHAudioDecoder, "QHAudioDecoder.dll", decoder.Put(), &fromLibrary))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.x << (fromLibrary ? "LoadFilterFromLibrary(AUDIO DECODER" : "CoCreateInstance(AUDIO DECODER")
                                << (rurov ? " 1) FAILED" : ") FAILED");
            return r;
        }
        if (FAILED(r = graph->AddFilter(decoder.Get(), L"QH Audio Decoder"))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(AUDIO DECODER) FAILED";
            return r;
        }
        ComPtr<IPin> decoderIn;
        if (FAILED(r = ctx.FindPin(decoder.Get(), PINDIR_INPUT, nullptr, 0, &decoderIn))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO DECODER INPUT) FAILED";
            return r;
        }
        if (FAILED(r = ctx.FindPin(decoder.Get(), PINDIR_OUTPUT, nullptr, 0, &decoderOut))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO DECODER OUTPUT) FAILED";
            return r;
        }
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), decoderIn.Get(), nullptr))) {
            // A sound track the decoder cannot take (a channel count beyond
            // it, a damaged header) costs the sound, not the pictures.
            GRAPH_LOG(LOG_WARNING) << ctx.b << "ConnectDirect(SPLITTER - AUDIO DECODER) FAILED with Error: "
                                   << ErrorMessageText(r) << ", the recording plays without its sound";
            // Records which types the splitter offered, to set beside the decoder's refusal.
            LogPinMediaTypes(audioOut.Get(), "KVZSplitterFilter");
            // Taken out again so that the graph does not run with an unconnected decoder in it.
            graph->RemoveFilter(decoder.Get());
            // Takes back the TRUE set when the output was found, since this recording now plays
            // silent.
            m_host->SetAudioStream1(FALSE);
            return S_OK;
        }
    }
    ComPtr<IBaseFilter> renderer;
    if (FAILED(r = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    renderer.PutVoid()))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(AUDIO RENDERER) FAILED";
        return r;
    }
    ComPtr<IPin> rendererIn;
    // Only the direct connection at the end uses this pin. For RurOv the first operand is false,
    // so no look-up is made and RenderEx finds the way to the renderer by itself.
    if (!rurov && FAILED(r = ctx.FindPin(renderer.Get(), PINDIR_INPUT, nullptr, 0, &rendererIn))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO RENDERER INPUT) FAILED";
        return r;
    }
    // The renderer has to be in the graph before RenderEx is called:
    // AM_RENDEREX_RENDERTOEXISTINGRENDERERS confines the graph to renderers it already holds, so
    // without this step the sound would find none.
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
        // For RUROV2_VIDEO_MODE the path starts at the decoder's output. For a RurOv mode not
        // named in withDecoder it starts at the splitter's own output, and the graph may add a
        // decoder in between.
        IPin* from = withDecoder ? decoderOut.Get() : audioOut.Get();
        if (FAILED(r = ctx.graph2->RenderEx(from, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr))) {
            GRAPH_LOG(LOG_WARNING) << ctx.b
                                  << (withDecoder ? "RenderEx(pAudioDecoderOutputPin) FAILED" : "RenderEx(pSplitterAudioOutputPin) FAILED");
            return r;
        }
    } else if (FAILED(r = graph->ConnectDirect(decoderOut.Get(), rendererIn.Get(), nullptr))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - AUDIO DECODER) FAILED";
        return r;
    }
    m_host->SetAudioStream1(TRUE);
    // Not checked: a renderer without a reference clock leaves *clock null, and the build still
    // succeeds.
    clock->QueryFrom(renderer.Get(), IID_IReferenceClock);
    return S_OK;
}

}  // namespace playergraph
