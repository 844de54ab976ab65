// The one graph builder: the steps every container's graph is built in,
// each doing what the container's recipe row says. Source, then the
// recording and its mode, the splitter, the transform filter, the camera
// chains (GraphVideoChains.cpp), the picture output, the sound
// (GraphAudioChains.cpp) and the last steps that make the graph playable.
#include <algorithm>
#include <new>

#include "GraphBuildContext.h"
#include "GraphText.h"
#include "IKVZSideFileReport.h"
#include "PlayerMessages.h"
#include "VideoModeNames.h"
#include "dshow/EventCodes.h"
#include "dshow/GraphClasses.h"
#include "dshow/Guids.h"
#include "win32/Strings.h"

namespace playergraph {

namespace {

bool Contains(std::span<const BREVANT_MODE> modes, BREVANT_MODE mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace

HRESULT CFilterGraphManager::BuildGraph(const GraphRecipe& recipe, const std::wstring& url, HWND hwnd) {
    BuildContext ctx(recipe);
    if (ctx.words.namesFileOnEntry)
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::" << recipe.builderName
                            << "(ENTERING) - Filename: " << RedactOpenString(url);
    else
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::" << recipe.builderName << "(ENTERING)";
    m_bClosing = FALSE;
    m_hNotifyWnd = hwnd;
    HRESULT hr = S_OK;
    try {
        hr = RunBuildSteps(ctx, url, hwnd);
    } catch (const std::bad_alloc&) {
        // The only exception of the steps' own code (text, records); the
        // filters answer in HRESULTs.
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "std::bad_alloc caught, returning E_OUTOFMEMORY";
        hr = E_OUTOFMEMORY;
        ctx.reachedEnd = true;
    }
    ReleaseUnusedAudioRenderer(false);
    if (!ctx.reachedEnd) return hr;
    SplashProgress(60);
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << ctx.x << "returning " << "FAILURE";
    return hr;
}

HRESULT CFilterGraphManager::RunBuildSteps(BuildContext& ctx, const std::wstring& url, HWND hwnd) {
    ctx.app = m_settings->AppSettings();
    ctx.logPath = ctx.app.logName.empty() ? nullptr : ctx.app.logName.c_str();
    // The sound chain's renderer is made while the steps before it run.
    ReleaseUnusedAudioRenderer(true);
    if (ctx.app.audioDevice) m_audioRendererAhead = std::make_unique<CAudioRendererAhead>();
    if (!m_pIGraphBuilder) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIGraphBuilder is NULL";
        return E_NOINTERFACE;
    }
    m_pIMediaControl.QueryFrom(m_pIGraphBuilder.Get(), IID_IMediaControl);
    if (!m_pIMediaControl) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(IMediaControl) FAILED";
        return E_NOINTERFACE;
    }
    HRESULT hr;
    if (FAILED(hr = ctx.AttachGraph(m_pIGraphBuilder.Get()))) return hr;
    // Nothing joins, indexes or steps through a set of files of another
    // kind as one recording: its build would fail further on in words that
    // call whole recordings damaged, or the player broken.
    if (ctx.app.multiFile && !ctx.recipe.setsAllowed) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "a set of " << WideToUtf8(ContainerWord(ctx.recipe.container))
                             << " files cannot be played as one recording";
        NoteBuildFailure(std::wstring(L"it is a set of ") + ContainerWord(ctx.recipe.container) +
                         L" files, and the player plays a set of files as one recording only for KVZ and Matroska "
                         L"recordings: open each file on its own");
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    if (FAILED(hr = AddSource(ctx))) return hr;
    if (FAILED(hr = LoadRecording(ctx, url))) return hr;
    if (FAILED(hr = ReadBackMode(ctx))) return hr;
    if (FAILED(hr = AddSplitter(ctx))) return hr;
    if (FAILED(hr = ConnectSplitter(ctx))) return hr;
    // The first chain's deinterlacer joins the graph before the transform filter.
    if (ctx.recipe.deinterlacer) AddDeinterlacer(ctx, 0);
    if (FAILED(hr = AddTransform(ctx))) return hr;
    if (FAILED(hr = ConnectVideoChain(ctx, 0))) return hr;
    SplashProgress(40);
    if (FAILED(hr = RenderPictures(ctx))) return hr;
    // Each further camera, when the splitter still offers one.
    for (size_t chain = 1; chain < ctx.recipe.videoChains.size(); ++chain) {
        ComPtr<IPin> stillOpen;
        if (FAILED(ctx.FindPin(ctx.splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 0, &stillOpen)) ||
            !ctx.videoOut[chain])
            continue;
        if (ctx.recipe.deinterlacer) AddDeinterlacer(ctx, chain);
        if (FAILED(hr = ConnectVideoChain(ctx, chain))) return hr;
    }
    SplashProgress(50);
    if (FAILED(hr = ConnectAudioChain(ctx))) return hr;
    return FinishGraph(ctx, hwnd);
}

HRESULT CFilterGraphManager::CreateShippedFilter(BuildContext& ctx, const ShippedFilter& shipped,
                                                 ComPtr<IBaseFilter>* filter) {
    bool fromLibrary = false;
    const HRESULT hr = CreateSystemFilter(shipped.clsid, shipped.library, filter->Put(), &fromLibrary);
    if (FAILED(hr)) {
        // A load from the program's folder logged the loader's words itself.
        GRAPH_LOG(LOG_DEBUG) << ctx.x << (fromLibrary ? shipped.loadFailed : shipped.createFailed)
                             << (fromLibrary || m_strLibraryFailure.empty() ? "" : ": " + m_strLibraryFailure);
        NoteBuildFailure(MissingPartText(shipped.library, fromLibrary, hr));
    }
    return hr;
}

// The source or the splitter: created, in the graph under `name`, its own
// interface taken and handed to AbortFilters (before the check, so that an
// abort reaches a filter the graph already holds), its log started.
template <typename Filter>
HRESULT CFilterGraphManager::AddAbortableFilter(BuildContext& ctx, const ShippedFilter& shipped, const wchar_t* name,
                                                const char* addFailed, const char* queryFailed, REFIID iid,
                                                ComPtr<IBaseFilter>* filter, ComPtr<Filter>* own) {
    HRESULT hr = CreateShippedFilter(ctx, shipped, filter);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_pIGraphBuilder->AddFilter(filter->Get(), name))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << addFailed;
        return hr;
    }
    own->QueryFrom(filter->Get(), iid);
    PublishAbortable();
    if (!*own) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << queryFailed;
        return E_NOINTERFACE;
    }
    (*own)->InitializeLogging(ctx.logPath);
    return S_OK;
}

// The source filter, created, in the graph and set up for the recording.
HRESULT CFilterGraphManager::AddSource(BuildContext& ctx) {
    HRESULT hr = AddAbortableFilter(ctx, ctx.recipe.source, L"KVZ Source", ctx.words.addSource, ctx.words.querySource,
                                    IID_IKVZSourceFilter, &ctx.source, &m_pIKVZSourceFilter);
    if (FAILED(hr)) return hr;
    const BOOL multiFile = ctx.recipe.setsAllowed ? ctx.app.multiFile : FALSE;
    const BOOL playLocal = ctx.app.playLocal != 0 ? TRUE : FALSE;
    hr = m_pIKVZSourceFilter->Init(ctx.app.clearCache, playLocal, ctx.app.streamingSource, m_state.VideoMode(),
                                   multiFile, ctx.app.ftpMode);
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << ctx.x << "KVZSourceFilter::Init() FAILED";
    return hr;
}

// The source opens the recording; its output pin and where it lies.
HRESULT CFilterGraphManager::LoadRecording(BuildContext& ctx, const std::wstring& url) {
    ComPtr<IFileSourceFilter> fileSource;
    fileSource.QueryFrom(ctx.source.Get(), IID_IFileSourceFilter);
    if (!fileSource) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.queryFileSource;
        return E_NOINTERFACE;
    }
    HRESULT hr = fileSource->Load(url.c_str(), nullptr);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.loadFailed << ErrorMessageText(hr);
        return hr;
    }
    SplashProgress(20);
    if (FAILED(hr = ctx.FindPin(ctx.source.Get(), PINDIR_OUTPUT, nullptr, 0, &ctx.sourceOut))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.sourceOutputPin;
        return hr;
    }
    ctx.local = m_pIKVZSourceFilter->IsLocal() == S_OK;
    m_state.SetLocalFile(ctx.local);
    NoteSideFilesTheSourceLacks(ctx);
    return S_OK;
}

// A header, trace points or an index the source could not have leave the
// panels, the map or the trace points empty as if the recording had none:
// the reviewer must know they were lost on the way.
void CFilterGraphManager::NoteSideFilesTheSourceLacks(const BuildContext& ctx) {
    ComPtr<IKVZSideFileReport> report;
    if (FAILED(report.QueryFrom(ctx.source.Get(), IID_IKVZSideFileReport))) return;
    // A source has a few side files; the bound only ends the asking.
    for (int index = 0; index < 16; ++index) {
        BSTR text = nullptr;
        if (report->GetSideFileTrouble(index, &text) != S_OK || text == nullptr) break;
        const std::wstring trouble = text;
        SysFreeString(text);
        GRAPH_LOG(LOG_WARNING) << ctx.b << WideToUtf8(trouble);
        std::lock_guard lock(m_csFailure);
        m_sideFileTrouble.push_back(trouble);
    }
}

// The recording's video mode as the source found it.
HRESULT CFilterGraphManager::ReadBackMode(BuildContext& ctx) {
    if (ctx.recipe.announceModeEarly)
        m_state.SetStreaming(ctx.app.streamingSource && m_pIKVZSourceFilter->IsStreaming() == S_OK);
    m_pIKVZSourceFilter->GetVideoMode(&ctx.mode);
    if (ctx.recipe.announceModeEarly) m_state.SetVideoMode(ctx.mode, m_state.Streaming());
    const bool valid = ctx.recipe.sourceModeOfContainer ? ContainerOf(ctx.mode) == ctx.recipe.container
                                                        : ContainerOf(ctx.mode) != Container::Undefined;
    if (!valid) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "m_pIKVZSourceFilter->GetVideoMode(2) returned Invalid Video Mode: "
                             << VideoModeName(ctx.mode, "UNKNOWN");
        const Container found = ContainerOf(ctx.mode);
        NoteBuildFailure(found == Container::Undefined
                             ? std::wstring(L"the player could not tell what kind of recording it is")
                             : std::wstring(L"its contents are ") + ContainerWord(found) + L", not " +
                                   ContainerWord(ctx.recipe.container) + L" as its name says");
        return E_UNEXPECTED;
    }
    return S_OK;
}

// The splitter filter, created, in the graph and told about the recording.
HRESULT CFilterGraphManager::AddSplitter(BuildContext& ctx) {
    HRESULT hr = AddAbortableFilter(ctx, ctx.recipe.splitter, L"KVZ Splitter", ctx.words.addSplitter,
                                    "QI(SPLITTER) FAILED", IID_IKVZSplitterFilter, &ctx.splitter, &m_pIKVZSplitterFilter);
    if (FAILED(hr)) return hr;
    m_pIKVZSplitterFilter->SetAudioEnabled(AudioDevice());
    m_pIKVZSplitterFilter->SetPlayLocal(ctx.app.playLocal != 0 ? TRUE : FALSE);
    m_pIKVZSplitterFilter->SetLocalFile(ctx.local);
    ctx.streaming = m_pIKVZSourceFilter->IsStreaming() == S_OK;
    m_state.SetStreaming(ctx.streaming);
    m_pIKVZSplitterFilter->SetVideoMode(ctx.mode);
    if (FAILED(hr = HandOverSource(ctx))) return hr;
    if (ctx.recipe.modeFromSplitter) return S_OK;  // the window learns the mode once the splitter is connected
    const BREVANT_MODE playerMode = m_state.SetVideoMode(ctx.mode, ctx.streaming);
    ctx.playerMode = playerMode;
    if (ctx.recipe.playerModeCheck != PlayerModeCheck::WhenAnnounced) return S_OK;
    return CheckPlayerMode(ctx, playerMode,
                           "bStreaming: " + std::to_string(ctx.streaming ? 1 : 0) +
                               ", m_pPlayerDlg->SetVideoMode() returned: " + BrevantModeName(playerMode));
}

// What the splitter takes from the source beyond the byte stream.
HRESULT CFilterGraphManager::HandOverSource(BuildContext& ctx) {
    if (ctx.recipe.handOver == SourceHandOver::None) return S_OK;
    if (ctx.recipe.handOver == SourceHandOver::FileInfoOrGlobalTable && !ctx.app.multiFile) {
        MkvFileInfo* info = nullptr;
        if (SUCCEEDED(m_pIKVZSourceFilter->GetMkvFileInfo(&info)) && info != nullptr) {
            m_mkvFileInfo = *info;
            m_pIKVZSplitterFilter->SetMkvFileInfo(&m_mkvFileInfo);
        }
        return S_OK;
    }
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, m_pIGlobalInterfaceTable.PutVoid());
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "CoCreateInstance(CLSID_StdGlobalInterfaceTable) FAILED";
        return hr;
    }
    hr = m_pIGlobalInterfaceTable->RegisterInterfaceInGlobal(m_pIKVZSourceFilter.Get(), IID_IKVZSourceFilter,
                                                             &m_dwSourceFilterCookie);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "RegisterInterfaceInGlobal() FAILED";
        return hr;
    }
    m_pIKVZSplitterFilter->SetSourceFilterInterfaceCookie(m_dwSourceFilterCookie);
    return S_OK;
}

HRESULT CFilterGraphManager::CheckPlayerMode(BuildContext& ctx, BREVANT_MODE playerMode, const std::string& failure) {
    const auto& accepted = ctx.streaming ? ctx.recipe.streamingPlayerModes : ctx.recipe.localPlayerModes;
    if (Contains(accepted, playerMode)) return S_OK;
    GRAPH_LOG(LOG_DEBUG) << ctx.x << failure;
    NoteBuildFailure(std::wstring(L"the player cannot play this kind of ") + ContainerWord(ctx.recipe.container) +
                     L" recording " + (ctx.streaming ? L"as it streams from the network" : L"from a file"));
    return E_UNEXPECTED;
}

// Source to splitter; the splitter's video pins; the player's mode for what
// the connected splitter offers.
HRESULT CFilterGraphManager::ConnectSplitter(BuildContext& ctx) {
    ComPtr<IPin> splitterIn;
    HRESULT hr = ctx.FindPin(ctx.splitter.Get(), PINDIR_INPUT, nullptr, 0, &splitterIn);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.splitterInputPin;
        return hr;
    }
    // A connection the closing dialog broke off ends the build at its next step.
    hr = m_pIGraphBuilder->ConnectDirect(ctx.sourceOut.Get(), splitterIn.Get(), nullptr);
    if (FAILED(hr) && !m_bClosing) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.connectSourceToSplitter << ErrorMessageText(hr);
        NoteBuildFailure(std::wstring(L"the ") + ContainerWord(ctx.recipe.container) +
                         L" container could not be read: " + FailureWords(hr));
        return hr;
    }
    const std::span<const VideoChainRecipe> chains = ctx.recipe.videoChains;
    if (FAILED(hr = ctx.FindPin(ctx.splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, 0, &ctx.videoOut[0]))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << chains[0].splitterPinMissing;
        NoteBuildFailure(L"it has no video stream the player can show");
        return hr;
    }
    for (size_t chain = 1; chain < chains.size(); ++chain)
        if (FAILED(ctx.FindPin(ctx.splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video, int(chain), &ctx.videoOut[chain])))
            GRAPH_LOG(LOG_WARNING) << ctx.x << chains[chain].splitterPinMissing;
    SplashProgress(30);

    if (ctx.recipe.modeFromSplitter) {
        m_pIKVZSplitterFilter->GetVideoMode(&ctx.mode);
        int startCts = 0;
        m_pIKVZSplitterFilter->GetStartCTS(&startCts);
        m_state.SetStartCTS(startCts);
        m_state.SetVideoMode(ctx.mode, ctx.streaming);
        GRAPH_LOG(LOG_INFO) << ctx.b << "Video Mode: " << VideoModeName(ctx.mode, "UNKNOWN");
    }
    if (ctx.recipe.playerModeCheck == PlayerModeCheck::AfterConnect) {
        // Checked against the streaming flag the mode was made from: a
        // network recording opened after a local start is as playable as one
        // named on the command line.
        ctx.playerMode = m_state.PlayerMode();
        if (FAILED(hr = CheckPlayerMode(ctx, ctx.playerMode,
                                        std::string("m_pPlayerDlg->GetBrevantMode() returned: ") +
                                            BrevantModeName(ctx.playerMode))))
            return hr;
    }
    ctx.videoMode = m_state.VideoMode();
    if (ctx.recipe.audio == AudioChainKind::PerMicrophone) ReadAudioPresence(ctx);
    return S_OK;
}

// Which microphones the splitter found (a failed question leaves the window's answer).
void CFilterGraphManager::ReadAudioPresence(BuildContext& ctx) {
    BOOL audio1 = FALSE, audio2 = FALSE;
    if (FAILED(m_pIKVZSplitterFilter->GetStreamValidation(AUDIO_STREAM1, &audio1)))
        GRAPH_LOG(LOG_WARNING) << ctx.b << "GetStreamValidation(AUDIO_STREAM1) FAILED";
    else
        m_state.SetAudioStream1(audio1);
    if (FAILED(m_pIKVZSplitterFilter->GetStreamValidation(AUDIO_STREAM2, &audio2)))
        GRAPH_LOG(LOG_WARNING) << ctx.b << "GetStreamValidation(AUDIO_STREAM2) FAILED";
    else
        m_state.SetAudioStream2(audio2);
}

// The transform filter, set up, in the graph, with its pins.
HRESULT CFilterGraphManager::AddTransform(BuildContext& ctx) {
    HRESULT hr = CreateShippedFilter(ctx, ctx.recipe.transform, &ctx.transform);
    if (FAILED(hr)) return hr;
    m_pIKVZTransformFilter.QueryFrom(ctx.transform.Get(), IID_IKVZTransformFilter);
    if (!m_pIKVZTransformFilter) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.queryTransform;
        return E_NOINTERFACE;
    }
    m_pIKVZTransformFilter->InitializeLogging(ctx.logPath);
    m_pIAMVideoProcAmp.QueryFrom(ctx.transform.Get(), IID_IAMVideoProcAmp);
    if (!m_pIAMVideoProcAmp) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << "QI(IAMVideoProcAmp) FAILED";
        return E_NOINTERFACE;
    }
    if (FAILED(m_pIKVZTransformFilter->SetBrevantMode(ctx.playerMode)))
        GRAPH_LOG(LOG_WARNING) << ctx.b << "SetBrevantMode() FAILED";
    if (FAILED(m_pIKVZTransformFilter->SetUsingEnhancedVideoRenderer(ctx.app.useEVR)))
        GRAPH_LOG(LOG_WARNING) << ctx.b << "SetUsingEnhancedVideoRenderer() FAILED";
    if (!ctx.recipe.deinterlacer) {
        m_state.SetDeinterlace(0, FALSE);
        m_state.SetDeinterlace(1, FALSE);
    }
    if (FAILED(hr = m_pIGraphBuilder->AddFilter(ctx.transform.Get(), L"KVZ Transform"))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.addTransform;
        return hr;
    }
    const std::span<const VideoChainRecipe> chains = ctx.recipe.videoChains;
    for (size_t chain = 0; chain < chains.size(); ++chain) {
        if (FAILED(hr = ctx.FindPin(ctx.transform.Get(), PINDIR_INPUT, nullptr, int(chain), &ctx.transformIn[chain]))) {
            GRAPH_LOG(LOG_DEBUG) << ctx.x << chains[chain].transformPinMissing;
            return hr;
        }
    }
    if (FAILED(hr = ctx.FindPin(ctx.transform.Get(), PINDIR_OUTPUT, nullptr, 0, &m_pTransformOutputPin))) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.words.transformOutputPin;
        return hr;
    }
    return S_OK;
}

// The transform output to an allowed video renderer.
HRESULT CFilterGraphManager::RenderPictures(BuildContext& ctx) {
    ComPtr<IObjectWithSite> site;
    site.QueryFrom(m_pIGraphBuilder.Get(), IID_IObjectWithSite);
    if (site && FAILED(site->SetSite(static_cast<IAMGraphBuilderCallback*>(this))))
        GRAPH_LOG(LOG_WARNING) << ctx.b << "IObjectWithSite::SetSite() FAILED";
    const HRESULT hr = ctx.graph2->Render(m_pTransformOutputPin.Get());
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << ctx.x << ctx.recipe.renderFailed;
        NoteBuildFailure(L"no video renderer the player may use takes its pictures: " + FailureWords(hr));
        return hr;
    }
    if (!ctx.app.useEVR) GetVideoRendererType(ctx.capture.Get(), ctx.transform.Get(), &m_pRendererInputPin);
    return S_OK;
}

// The steps that make a connected graph playable: the splitter's start,
// seeking, events to the window and the clock.
HRESULT CFilterGraphManager::FinishGraph(BuildContext& ctx, HWND hwnd) {
    const char* failed = ctx.words.failed;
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
    if (FAILED(m_pIMediaEventEx->CancelDefaultHandling(EC_STATE_CHANGE)))
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "CancelDefaultHandling(EC_STATE_CHANGE) FAILED";
    if (FAILED(m_pIMediaEventEx->CancelDefaultHandling(EC_DISPLAY_CHANGED)))
        GRAPH_LOG(LOG_DEBUG) << ctx.b << "CancelDefaultHandling(EC_DISPLAY_CHANGED) FAILED";
    // A seek past what a local RurOv recording has steps back by its frame duration.
    m_pIBasicVideo.QueryFrom(m_pIGraphBuilder.Get(), IID_IBasicVideo);
    if (!m_pIBasicVideo) GRAPH_LOG(LOG_DEBUG) << ctx.b << "QI(IBasicVideo) Failed";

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
    if (ctx.audioClock) {
        clockResult = mediaFilter->SetSyncSource(ctx.audioClock.Get());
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
