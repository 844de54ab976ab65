// The graph of a KVZ recording: up to two camera streams, each through an
// outside decoder and an optional deinterlacer into one input of the
// transform filter, and up to two audio streams.
#include "GraphBuildContext.h"
#include "GraphText.h"
#include "dshow/Guids.h"
#include "dshowfilters/FilterIds.h"
#include "VideoModeNames.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

// The deinterlacer of one camera chain; failures only leave the chain
// without one. `fieldmix` keeps the interface even when the filter is dropped.
ComPtr<IBaseFilter> AddDeinterlacer(CFilterGraphManager& manager, const CFilterGraphManager::BuildContext& ctx,
                                    IGraphBuilder* graph, int chain, ComPtr<IFieldmix>* fieldmix) {
    // The chain number changes only the log texts, the filter's name in the graph and whether a
    // logging failure is reported; the steps are the same for both cameras.
    const std::string& b = ctx.b;
    const bool second = chain == 2;
    ComPtr<IBaseFilter> filter;
    // An installed player asks COM for the registered class, any other run names the DLL itself.
    // The result is accepted only if the call succeeded and a pointer also came back, so the code
    // below can use the filter without another null check.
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
    // The interface goes straight into the caller's pointer, which is a member of the manager. The
    // later failure exits do not clear it, so a set pointer does not prove that the filter sits in
    // the graph; only the returned filter does.
    fieldmix->QueryFrom(filter.Get(), IID_IFieldmix);
    if (!*fieldmix) {
        GRAPH_LOG(LOG_WARNING) << b << "QI(DEINTERLACE) FAILED";
        return nullptr;
    }
    // An empty log name is passed on as a null pointer rather than as an empty string.
    const std::wstring& log = ctx.app.logName;
    // The call stands left of the && so that it runs for both chains; only the report of a failure
    // is limited to chain 2. A failure here does not cost the filter.
    if (FAILED((*fieldmix)->InitializeLogging(log.empty() ? nullptr : log.c_str())) && second)
        GRAPH_LOG(LOG_WARNING) << b << "InitializeLogging(2) FAILED";
    const std::wstring name = second ? L"Deinterlace 2" : L"Deinterlace 1";
    // This exit needs no RemoveFilter because the graph did not take the filter. From here on the
    // graph holds it as well, so the later exits must remove it before returning null, or it would
    // stay in the graph unconnected.
    if (FAILED(graph->AddFilter(filter.Get(), name.c_str()))) {
        GRAPH_LOG(LOG_WARNING) << b << (second ? "AddFilter(DEINTERLACE 2) FAILED" : "AddFilter(DEINTERLACE 1) FAILED");
        return nullptr;
    }
    // The two pins are only looked up to prove that the filter can stand between a decoder and the
    // transform; both references are dropped on return, and the connecting is left to
    // ConnectVideoChain.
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

// Builds the graph from the source towards the renderers: source, splitter, transform, camera 1,
// picture output, camera 2, sound, then FinishGraph. Required parts return their error at once,
// while optional ones only log a warning. An early return does not take down what was already
// added or stored in members, so a failed call leaves a partly built graph behind.
HRESULT CFilterGraphManager::BuildKvzGraph(const std::wstring& url, HWND hwnd) {
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::BuildKvzGraph(ENTERING)";
    // Cleared before the work starts, so if it is found set further down, closing was requested
    // while this build was running.
    m_bClosing = FALSE;
    m_hNotifyWnd = hwnd;
    BuildContext ctx("BuildKvzGraph");
    ctx.kvz = true;
    HRESULT hr = S_OK;
    try {
        // The body is a lambda so that its many early returns all land in the shared tail below,
        // where the progress and the final log line are handled, and so that one catch covers the
        // whole build.
        hr = [&]() -> HRESULT {
            // The settings are stored in the context, which also hands them to the helper
            // functions; the build then works from this one set.
            ctx.app = m_host->AppSettings();
            const std::wstring& log = ctx.app.logName;
            // logPath points into the string held by ctx.app, so that string must not be replaced
            // or changed while the filters are still being given the path.
            const LPCWSTR logPath = log.empty() ? nullptr : log.c_str();
            if (!m_pIGraphBuilder) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIGraphBuilder is NULL";
                return E_NOINTERFACE;
            }
            // A plain pointer without a reference of its own: m_pIGraphBuilder has to keep the
            // graph alive until the build returns.
            IGraphBuilder* graph = m_pIGraphBuilder.Get();
            m_pIMediaControl.QueryFrom(graph, IID_IMediaControl);
            if (!m_pIMediaControl) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaControl) FAILED";
                return E_NOINTERFACE;
            }
            HRESULT r = ctx.AttachGraph(graph);
            if (FAILED(r)) return r;

            // Source filter.
            ComPtr<IBaseFilter> source;
            bool fromLibrary = false;
            // fromLibrary reports which way the filter was sought, and serves only to choose the
            // right failure text. The same variable is reused for the splitter and the transform.
            r = CreateSystemFilter(CLSID_KVZSourceFilter, "KVZSourceFilter.dll", source.Put(), &fromLibrary);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "LoadFilterFromLibrary(SOURCE) FAILED" : "CoCreateInstance(SOURCE) FAILED");
                return r;
            }
            m_pIKVZSourceFilter.QueryFrom(source.Get(), IID_IKVZSourceFilter);
            // Runs directly after the member is assigned and before its null check, and again
            // after the splitter's member is set. Keep it behind the assignment if these lines are
            // moved.
            PublishAbortable();
            if (!m_pIKVZSourceFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IKVZSourceFilter) FAILED";
                return E_NOINTERFACE;
            }
            m_pIKVZSourceFilter->InitializeLogging(logPath);
            // Init hands over the cache, play and transfer settings before Load is given the
            // recording's address, so the source already knows them when it opens it.
            r = m_pIKVZSourceFilter->Init(m_host->ClearCache(), m_host->PlayLocal(), ctx.app.streamingSource,
                                          m_host->VideoMode(), ctx.app.multiFile, ctx.app.ftpMode);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "KVZSourceFilter::Init() FAILED";
                return r;
            }
            ComPtr<IFileSourceFilter> fileSource;
            fileSource.QueryFrom(source.Get(), IID_IFileSourceFilter);
            if (!fileSource) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IFileSourceFilter) FAILED";
                return E_NOINTERFACE;
            }
            r = graph->AddFilter(source.Get(), L"KVZ Source");
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(KVZ Source) FAILED, returning FAILURE";
                return r;
            }
            // The output pin is fetched before Load and kept until the splitter exists;
            // ConnectDirect uses it much further down.
            ComPtr<IPin> sourceOut;
            r = ctx.FindPin(source.Get(), PINDIR_OUTPUT, nullptr, 0, &sourceOut);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(pSourceOutputPin) FAILED";
                return r;
            }
            r = fileSource->Load(url.c_str(), nullptr);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "Load() Failed with Error: " << ErrorMessageText(r);
                return r;
            }
            // IsLocal is asked only after Load, when the source knows what it opened. The
            // comparison with S_OK is deliberate: S_FALSE is a success code too, so SUCCEEDED
            // would turn a "no" into TRUE. Failures also count as not local.
            const BOOL local = m_pIKVZSourceFilter->IsLocal() == S_OK;
            m_host->SetLocalFile(local);

            // Splitter filter.
            ComPtr<IBaseFilter> splitter;
            r = CreateSystemFilter(CLSID_KVZSplitterFilter, "KVZSplitterFilter.dll", splitter.Put(), &fromLibrary);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "LoadFilterFromLibrary(SPLITTER) FAILED" : "CoCreateInstance(SPLITTER) FAILED");
                return r;
            }
            m_pIKVZSplitterFilter.QueryFrom(splitter.Get(), IID_IKVZSplitterFilter);
            PublishAbortable();
            if (!m_pIKVZSplitterFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(SPLITTER) FAILED";
                return E_NOINTERFACE;
            }
            m_pIKVZSplitterFilter->InitializeLogging(logPath);
            r = graph->AddFilter(splitter.Get(), L"KVZ Splitter");
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(KVZ Splitter) FAILED";
                return r;
            }
            // These settings reach the splitter before its input is connected, so they are in
            // place when the connection makes it look at the stream.
            m_pIKVZSplitterFilter->SetAudioEnabled(m_host->AudioDevice());
            m_pIKVZSplitterFilter->SetPlayLocal(ctx.app.playLocal != 0 ? TRUE : FALSE);
            m_pIKVZSplitterFilter->SetLocalFile(local);
            // As with IsLocal, only S_OK means yes. The value is kept because SetVideoMode on the
            // host needs it again further down.
            const BOOL streaming = m_pIKVZSourceFilter->IsStreaming() == S_OK;
            m_host->SetStreaming(streaming);
            ComPtr<IPin> splitterIn;
            r = ctx.FindPin(splitter.Get(), PINDIR_INPUT, nullptr, 0, &splitterIn);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(pSplitterInputPin) FAILED";
                return r;
            }
            SplashProgress(20);

            // The result of GetVideoMode is not examined; the range test on the value decides
            // instead. It accepts 0 up to and including MP4_FHD_VIDEO_MODE, so a mode added to the
            // enumeration after that one is refused here until the upper bound is moved.
            VIDEO_MODE mode = UNDEF_VIDEO_MODE;
            m_pIKVZSourceFilter->GetVideoMode(&mode);
            if (int(mode) > int(MP4_FHD_VIDEO_MODE) || int(mode) < 0) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIKVZSourceFilter->GetVideoMode(2) returned Invalid Video Mode: "
                                    << VideoModeName(mode, "UNKNOWN");
                return E_UNEXPECTED;
            }
            m_pIKVZSplitterFilter->SetVideoMode(mode);

            // ConnectDirect puts no other filter in between, and the null media type leaves the
            // format to the two pins. When m_bClosing is set, a failure is not reported here and
            // the build goes on to the pin lookup.
            r = graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr);
            if (FAILED(r) && !m_bClosing) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "ConnectDirect(pSourceOutputPin, pSplitterInputPin) FAILED with Error: "
                                    << ErrorMessageText(r);
                return r;
            }

            // The video outputs are looked up after the input is connected, because a splitter may
            // create its output pins only once it has seen the stream. The first one is required.
            // Without the second, videoOut2 stays null and the camera 2 block is skipped.
            ComPtr<IPin> videoOut1, videoOut2;
            r = ctx.FindPin(splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 0, &videoOut1);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(pSplitterOutputPin1) FAILED";
                return r;
            }
            if (FAILED(ctx.FindPin(splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 1, &videoOut2)))
                GRAPH_LOG(LOG_WARNING) << ctx.x << "FindPin(pSplitterOutputPin2) FAILED";
            SplashProgress(30);

            // The mode is read a second time, now from the splitter after it was connected. This
            // value, not the source's, is what the host gets. If the call leaves the variable
            // alone, the source's value stands.
            m_pIKVZSplitterFilter->GetVideoMode(&mode);
            int startCts = 0;
            m_pIKVZSplitterFilter->GetStartCTS(&startCts);
            m_host->SetStartCTS(startCts);
            m_host->SetVideoMode(mode, streaming);
            GRAPH_LOG(LOG_INFO) << ctx.b << "Video Mode: " << VideoModeName(mode, "UNKNOWN");
            // Only the two KVZ player modes may continue. The value is read after the host was
            // told the video mode, and the same value is later passed to the transform filter.
            const BREVANT_MODE playerMode = m_host->GetBrevantMode();
            if (playerMode != KVZ_MODE && playerMode != KVZ_HD_MODE) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pPlayerDlg->GetBrevantMode() returned: " << BrevantModeName(playerMode);
                return E_UNEXPECTED;
            }
            // Read back from the host rather than copied from the local variable, so the context
            // carries the mode the host settled on.
            ctx.videoMode = m_host->VideoMode();

            // A failed query leaves the host's flag as it was. For stream 1 the flag is
            // provisional, since ConnectKvzAudioChain sets it anew; for stream 2 it decides
            // whether that chain is attempted at all.
            BOOL audio1 = FALSE, audio2 = FALSE;
            if (FAILED(m_pIKVZSplitterFilter->GetStreamValidation(AUDIO_STREAM1, &audio1)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "GetStreamValidation(AUDIO_STREAM1) FAILED";
            else
                m_host->SetAudioStream1(audio1);
            if (FAILED(m_pIKVZSplitterFilter->GetStreamValidation(AUDIO_STREAM2, &audio2)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "GetStreamValidation(AUDIO_STREAM2) FAILED";
            else
                m_host->SetAudioStream2(audio2);

            // Only the value 1 turns deinterlacing off: 1 gives SetDeinterlace1(false), 0 gives
            // true. The starting value 99 differs from 1, so a successful call that writes nothing
            // also counts as interlaced. If the call fails, the host's present setting is kept.
            int progressive = 99;
            if (SUCCEEDED(m_pIKVZSplitterFilter->GetStreamInterlacing(0, &progressive)))
                m_host->SetDeinterlace1(progressive != 1);
            else
                GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::GetStreamInterlacing() - FAILED";
            ComPtr<IBaseFilter> deinterlacer1;
            // The result may be null although the host still says deinterlace. ConnectVideoChain
            // below then gets a null filter, just as it does when deinterlacing is off.
            if (m_host->Deinterlace1()) deinterlacer1 = AddDeinterlacer(*this, ctx, graph, 1, &m_pIFieldmix1);

            // Transform filter.
            ComPtr<IBaseFilter> transform;
            r = CreateSystemFilter(CLSID_KVZTransformFilter, "KVZTransformFilter.dll", transform.Put(), &fromLibrary);
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x
                                    << (fromLibrary ? "Failed to load KVZ Transform Filter, returning FAILURE"
                                                    : "CoCreateInstance(TRANSFORM) FAILED");
                return r;
            }
            m_pIKVZTransformFilter.QueryFrom(transform.Get(), IID_IKVZTransformFilter);
            if (!m_pIKVZTransformFilter) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(KVZ TRANSFORM) FAILED";
                return E_NOINTERFACE;
            }
            m_pIKVZTransformFilter->InitializeLogging(logPath);
            // The picture controls are taken from the transform filter itself, not from the
            // renderer, and a transform without them ends the build.
            m_pIAMVideoProcAmp.QueryFrom(transform.Get(), IID_IAMVideoProcAmp);
            if (!m_pIAMVideoProcAmp) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IAMVideoProcAmp) FAILED";
                return E_NOINTERFACE;
            }
            // Both settings are given before the transform is added and connected. A refusal is
            // only logged, and the build carries on with whatever the filter had.
            if (FAILED(m_pIKVZTransformFilter->SetBrevantMode(playerMode)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "SetBrevantMode() FAILED";
            if (FAILED(m_pIKVZTransformFilter->SetUsingEnhancedVideoRenderer(ctx.app.useEVR)))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "SetUsingEnhancedVideoRenderer() FAILED";
            r = graph->AddFilter(transform.Get(), L"KVZ Transform");
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(KVZ Transform) FAILED";
                return r;
            }
            // Both inputs are demanded even for a recording with one camera; index 0 belongs to
            // camera 1 and index 1 to camera 2. The output pin goes into a member, from where the
            // picture is rendered below.
            ComPtr<IPin> transformIn1, transformIn2;
            if (FAILED(r = ctx.FindPin(transform.Get(), PINDIR_INPUT, nullptr, 0, &transformIn1))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(TRANSFORM INPUT 1) FAILED";
                return r;
            }
            if (FAILED(r = ctx.FindPin(transform.Get(), PINDIR_INPUT, nullptr, 1, &transformIn2))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(TRANSFORM INPUT 2) FAILED";
                return r;
            }
            if (FAILED(r = ctx.FindPin(transform.Get(), PINDIR_OUTPUT, nullptr, 0, &m_pTransformOutputPin))) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FindPin(TRANSFORM OUTPUT 1) FAILED";
                return r;
            }

            // Camera 1.
            r = ConnectVideoChain(ctx, videoOut1.Get(), transformIn1.Get(),
                                  m_host->Deinterlace1() ? deinterlacer1.Get() : nullptr, {" 1", "1", LOG_WARNING},
                                  &m_nDecoderId1);
            // The chain's own error code is replaced by VFW_E_CANNOT_CONNECT, so callers see one
            // code for it whichever link broke.
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "FAILED to connect splitter, decoder, (deinterlace) and transform filters";
                return VFW_E_CANNOT_CONNECT;
            }
            SplashProgress(40);

            // Picture output: only the allowed video renderers.
            ComPtr<IObjectWithSite> site;
            // The site must be set before Render, because the graph consults the callback while it
            // picks filters for the output. The cast selects one definite base of this class to
            // pass as the site. If it cannot be set, rendering still goes ahead, without the
            // callback's say.
            site.QueryFrom(graph, IID_IObjectWithSite);
            if (site && FAILED(site->SetSite(static_cast<IAMGraphBuilderCallback*>(this))))
                GRAPH_LOG(LOG_WARNING) << ctx.b << "IObjectWithSite::SetSite() FAILED";
            r = ctx.graph2->Render(m_pTransformOutputPin.Get());
            if (FAILED(r)) {
                GRAPH_LOG(LOG_DEBUG) << ctx.x << "Render(TRANSFORM OUTPUT) FAILED";
                return r;
            }
            // With useEVR set this lookup is left out, and m_pRendererInputPin is not filled here.
            if (!ctx.app.useEVR) GetVideoRendererType(ctx.capture.Get(), transform.Get(), &m_pRendererInputPin);

            // Camera 2, when the splitter offers it.
            ComPtr<IPin> stillOpen;
            // Camera 1 is connected by now, so this lookup asks whether the splitter still has a
            // video output to offer. The pin found serves only as that test; the chain itself
            // starts from videoOut2, fetched earlier, which must exist too.
            if (SUCCEEDED(ctx.FindPin(splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 0, &stillOpen)) && videoOut2) {
                // Set back to 99 so that the answer for stream 0 cannot pass for the answer for
                // stream 1 if the call succeeds without writing.
                progressive = 99;
                if (SUCCEEDED(m_pIKVZSplitterFilter->GetStreamInterlacing(1, &progressive)))
                    m_host->SetDeinterlace2(progressive != 1);
                else
                    GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::GetStreamInterlacing(2) - FAILED";
                ComPtr<IBaseFilter> deinterlacer2;
                if (m_host->Deinterlace2()) deinterlacer2 = AddDeinterlacer(*this, ctx, graph, 2, &m_pIFieldmix2);
                r = ConnectVideoChain(ctx, videoOut2.Get(), transformIn2.Get(),
                                      m_host->Deinterlace2() ? deinterlacer2.Get() : nullptr, {" 2", "2", LOG_DEBUG},
                                      &m_nDecoderId2);
                // A second camera that is present but cannot be connected fails the whole build;
                // only its absence is tolerated.
                if (FAILED(r)) {
                    GRAPH_LOG(LOG_DEBUG) << ctx.x << "FAILED to connect splitter, decoder 2 and transform filters";
                    return VFW_E_CANNOT_CONNECT;
                }
            }
            SplashProgress(50);

            // Only chain 1 can supply the clock. The pointer stays null when that chain has no
            // audio pin, ends in a null renderer or loses its decoder, so FinishGraph has to be
            // ready for a null clock.
            ComPtr<IReferenceClock> audioClock;
            r = ConnectKvzAudioChain(ctx, splitter.Get(), 1, &audioClock);
            if (FAILED(r)) return r;
            // Chain 1 is always tried, chain 2 only when the host's flag is set. The order
            // matters, because both chains ask the splitter for audio pin index 0.
            if (m_host->AudioStream2()) {
                r = ConnectKvzAudioChain(ctx, splitter.Get(), 2, nullptr);
                if (FAILED(r)) return r;
            }
            return FinishGraph(ctx, hwnd, audioClock.Get());
        }();
    } catch (...) {
        // An exception becomes E_FAIL. Setting reachedEnd sends it through the tail below, so the
        // progress still moves on and the failure is logged.
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "Unknown Exception Caught";
        hr = E_FAIL;
        ctx.reachedEnd = true;
    }
    // Without reachedEnd the result goes back directly, with no further progress step; the early
    // exits above have already written their own log line.
    if (!ctx.reachedEnd) return hr;
    SplashProgress(60);
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << ctx.x << "returning " << "FAILURE";
    return hr;
}

// Connects one sound of the recording: splitter, decoder and sound renderer, or splitter and null
// renderer when there is no audio device. S_OK does not mean that sound will be heard: a missing
// audio pin and a refused decoder connection return it too, with the host's flag for that stream
// cleared. An error code ends the whole build.
HRESULT CFilterGraphManager::ConnectKvzAudioChain(BuildContext& ctx, IBaseFilter* splitter, int chain,
                                                  ComPtr<IReferenceClock>* clock) {
    IGraphBuilder* graph = m_pIGraphBuilder.Get();
    const std::string n = std::to_string(chain);
    const bool first = chain == 1;
    ComPtr<IPin> audioOut;
    // Cleared first and set again only once a pin is found, so the flag follows the splitter's
    // real pins instead of the earlier validation answer. Chain 2 needs no such reset, as it is
    // entered with its flag set and clears it if no pin turns up.
    if (first) m_host->SetAudioStream1(FALSE);
    const HRESULT found = ctx.FindPin(splitter, PINDIR_OUTPUT, &MEDIATYPE_Audio, 0, &audioOut);
    if (FAILED(found)) {
        if (first)
            GRAPH_LOG(LOG_WARNING) << ctx.b << "FindPin(SPLITTER AUDIO OUTPUT 1) FAILED";
        else
            m_host->SetAudioStream2(FALSE);
        return S_OK;
    }
    if (first) m_host->SetAudioStream1(TRUE);
    HRESULT r;
    // Without an audio device the stream is still connected, to a renderer that discards the
    // samples, so the splitter's audio output is not left open. The host's flag stays set in this
    // case, but no volume interface or clock is obtained.
    if (!m_host->AudioDevice()) {
        const std::string tag = first ? "NULL RENDERER 1" : "NULL RENDERER 2";
        ComPtr<IBaseFilter> nullRenderer;
        if (FAILED(r = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        nullRenderer.PutVoid()))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "CoCreateInstance(" << tag << ") FAILED";
            return r;
        }
        if (FAILED(r = graph->AddFilter(nullRenderer.Get(), first ? L"Null Renderer" : L"Null Renderer 2"))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "AddFilter(" << tag << ") FAILED";
            return r;
        }
        ComPtr<IPin> in;
        if (FAILED(r = ctx.FindPin(nullRenderer.Get(), PINDIR_INPUT, nullptr, 0, &in))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(" << tag << " INPUT) FAILED";
            return r;
        }
        if (FAILED(r = graph->ConnectDirect(audioOut.Get(), in.Get(), nullptr))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.b << "ConnectDirect(SPLITTER - " << tag << ") FAILED";
            return r;
        }
        return S_OK;
    }

    ComPtr<IBaseFilter> decoder;
    bool fromLibrary = false;
    // A decoder that cannot be created ends the build, unlike one that is created but refuses the
    // stream further down.
    if (FAILED(r = CreateSystemFilter(CLSID_QHAudioDecoder, "QHAudioDecoder.dll", decoder.Put(), &fromLibrary))) {
        GRAPH_LOG(LOG_DEBUG) << (fromLibrary || first ? ctx.x : ctx.b)
                            << (fromLibrary ? "LoadFilterFromLibrary(AUDIO DECODER " : "CoCreateInstance(AUDIO DECODER ")
                            << n << ") FAILED";
        return r;
    }
    if (FAILED(r = graph->AddFilter(decoder.Get(), first ? L"QH Audio Decoder 1" : L"QH Audio Decoder 2"))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(AUDIO DECODER) FAILED";
        return r;
    }
    ComPtr<IPin> decoderIn, decoderOut;
    if (FAILED(r = ctx.FindPin(decoder.Get(), PINDIR_INPUT, nullptr, 0, &decoderIn))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "FindPin(AUDIO DECODER " << n << " INPUT) FAILED";
        return r;
    }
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
        // The decoder was already added, so it is taken out again to leave no unconnected filter
        // in the graph. The flag is cleared to tell the host that this stream is silent, and S_OK
        // lets the build continue.
        graph->RemoveFilter(decoder.Get());
        if (first)
            m_host->SetAudioStream1(FALSE);
        else
            m_host->SetAudioStream2(FALSE);
        return S_OK;
    }
    ComPtr<IBaseFilter> renderer;
    if (FAILED(r = CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    renderer.PutVoid()))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(AUDIO RENDERER " << n << ") FAILED";
        return r;
    }
    // Clock slaving is optional: a renderer without the interface is used as it is, and trouble is
    // logged for chain 2 only. The tolerance is in milliseconds, so 1000 lets the sound drift up
    // to one second from the graph's clock before it is corrected.
    ComPtr<IAMClockSlave> slave;
    slave.QueryFrom(renderer.Get(), IID_IAMClockSlave);
    if (!slave) {
        if (!first) GRAPH_LOG(LOG_WARNING) << ctx.b << "QI(IAMClockSlave) FAILED";
    } else if (FAILED(slave->SetErrorTolerance(1000)) && !first) {
        GRAPH_LOG(LOG_WARNING) << ctx.b << "SetErrorTolerance() FAILED";
    }
    // The renderer has to be in the graph before RenderEx, since the flag used there restricts it
    // to renderers already present. In the other order there would be nothing for the decoder's
    // output to end in.
    if (FAILED(r = graph->AddFilter(renderer.Get(), first ? L"Audio Renderer 1" : L"Audio Renderer 2"))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "AddFilter(AUDIO RENDERER " << n << ") FAILED";
        return r;
    }
    if (FAILED(r = ctx.graph2->RenderEx(decoderOut.Get(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.b << (first ? "RenderEx(AUDIO RENDERER 1) FAILED" : "RenderEx(AUDIO DECODER 2 OUTPUT) FAILED");
        return r;
    }
    // A reference to the member, so the query fills m_pIBasicAudio1 or m_pIBasicAudio2 directly. A
    // renderer without this interface fails the build, even though the sound is already connected
    // by then.
    ComPtr<IBasicAudio>& basicAudio = first ? m_pIBasicAudio1 : m_pIBasicAudio2;
    basicAudio.QueryFrom(renderer.Get(), IID_IBasicAudio);
    if (!basicAudio) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IBasicAudio) FAILED";
        return E_NOINTERFACE;
    }
    // The query result is not checked: if the renderer offers no clock, the caller's pointer is
    // simply null and the chain still counts as built.
    if (clock != nullptr) clock->QueryFrom(renderer.Get(), IID_IReferenceClock);
    return S_OK;
}

}  // namespace playergraph
