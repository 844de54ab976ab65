/*
 * Creates filters, opens a recording through the recipe for its container, ties the picture to a
 * window and rebuilds the picture path after a lost surface. Open clears what the last recording
 * left, runs the recipe's build and, on failure, gathers the reason while the filters are still
 * held. Filters come from the program's library folder or through their registration. Either way
 * the loader's words are left in m_strLibraryFailure, which the next creation clears, so
 * MissingPartText has to be asked before another filter is made.
 */
#include "FilterGraphManager.h"

#include <cwchar>
#include <filesystem>

#include "GraphText.h"
#include "com/Guid.h"
#include "com/Library.h"
#include "com/Registration.h"
#include "com/TaskMem.h"
#include "dshowfilters/FilterIds.h"
#include "GraphLog.h"
#include "VideoModeNames.h"
#include "win32/InstalledLocation.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "win32/Sync.h"
#include "win32/Thread.h"

namespace playergraph {

namespace {

constexpr LONG WS_CHILD = 0x40000000L;
constexpr LONG WS_CLIPSIBLINGS = 0x04000000L;

// StringFromCLSID allocates the text with the task allocator, so it is copied and then freed here.
// A failure gives an empty string, which the constructor leaves out of its list.
std::string ClsidText(const CLSID& clsid) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text)) || text == nullptr) return "";
    std::string narrow = WideToUtf8(text);
    CoTaskMemFree(text);
    return narrow;
}

// A library named as it ships on the other platform ("X.dll") is the
// shared object "X.so" here.
std::string PlatformLibraryName(std::string name) {
    const std::string dll = ".dll";
    // Only a trailing ".dll" in any letter case is exchanged: "KVZSourceFilter.DLL" becomes
    // "KVZSourceFilter.so", while "X.so" stays as it is. The strict comparison also leaves a name
    // that is nothing but ".dll" alone.
    if (name.size() > dll.size()) {
        std::string ext = name.substr(name.size() - dll.size());
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == dll) name.replace(name.size() - dll.size(), dll.size(), ".so");
    }
    return name;
}

}  // namespace

std::wstring OpenFailureLine(const std::wstring& url, const std::wstring& reason) {
    return L"Could not open " + Utf8ToWide(RedactOpenString(url)) + L": " + reason;
}

std::wstring PlaybackFailureLine(REFERENCE_TIME time, const std::wstring& reason) {
    // REFERENCE_TIME counts units of 100 nanoseconds, 10000000 to the second. A time of
    // 37230000000 is 3723 seconds and prints as 01:02:03; zero and negative times print as
    // 00:00:00.
    const long long seconds = time > 0 ? time / 10000000 : 0;
    wchar_t clock[32];
    std::swprintf(clock, 32, L"%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return std::wstring(L"The recording could not be read past ") + clock + L": " + reason;
}

CFilterGraphManager::CFilterGraphManager(IPlayerMessageQueue* queue, IGraphSettings* settings,
                                         IVideoDisplay* display, const CFilterGraphManager* replaced)
    : CUnknown(L"CFilterGraphManager", nullptr), m_settings(settings), m_display(display), m_events(queue) {
    if (replaced != nullptr) m_state.Restore(replaced->State());
    // Both events are manual-reset and start unset: once set, they stay set for each waiter until
    // something resets them.
    m_hShutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hResumeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (const CLSID& clsid : {CLSID_VideoMixingRenderer, CLSID_VideoRendererDefault}) {
        const std::string text = ClsidText(clsid);
        // An empty text must not enter the list. SelectedFilter searches for each entry as a
        // substring, and an empty one is found in every name, so each renderer would be allowed.
        if (!text.empty()) m_vecAllowedRenderers.push_back(text);
    }
    InitVideoDecoders();
    // The graph holds the builder callback as its site; this reference keeps
    // the graph's Release from ever deleting the object, whose life the
    // dialog's ownership alone decides.
    NonDelegatingAddRef();
}

// The shutdown event is set before the join, and the graph is closed only when the end-of-stream
// thread is gone. The handles are closed last, when that thread can no longer use them.
CFilterGraphManager::~CFilterGraphManager() {
    if (m_hShutdownEvent != nullptr) SetEvent(m_hShutdownEvent);
    JoinEndOfStreamThread();
    CloseGraph();
    RevokeSourceFilterCookie();
    if (m_hShutdownEvent != nullptr) CloseHandle(m_hShutdownEvent);
    if (m_hResumeEvent != nullptr) CloseHandle(m_hResumeEvent);
}

HRESULT CFilterGraphManager::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAMGraphBuilderCallback)
        return GetInterface(static_cast<IAMGraphBuilderCallback*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Called by the graph for each filter it considers while rendering; a failure code makes it pass
// over that one and try another. The class id is looked for as text inside the moniker's display
// name, so letter case counts. A null name becomes an empty string, matches nothing and is
// refused.
HRESULT CFilterGraphManager::SelectedFilter(IMoniker* pMoniker) {
    if (pMoniker == nullptr) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::SelectedFilter(EXITING) - pMoniker is NULL";
        return E_POINTER;
    }
    LPOLESTR name = nullptr;
    const HRESULT hr = pMoniker->GetDisplayName(nullptr, nullptr, &name);
    if (FAILED(hr)) return hr;
    const std::string displayName = name != nullptr ? WideToUtf8(name) : std::string();
    CoTaskMemFree(name);
    for (const std::string& allowed : m_vecAllowedRenderers)
        if (displayName.find(allowed) != std::string::npos) return S_OK;
    return E_FAIL;
}

HRESULT CFilterGraphManager::CreatedFilter(IBaseFilter*) { return S_OK; }

BOOL CFilterGraphManager::InitVideoDecoders() {
    m_vecVideoDecoders = DefaultVideoDecoders();
    return !m_vecVideoDecoders.empty();
}

// A missing file answers VFW_E_NOT_FOUND with m_strLibraryFailure empty. A file that is there but
// cannot be loaded, or gives no class factory, answers E_FAIL with the reason in
// m_strLibraryFailure. MissingPartText relies on this difference.
HRESULT CFilterGraphManager::LoadFilterFromLibrary(const char* libraryName, IBaseFilter** ppFilter,
                                                   const CLSID& clsid) {
    if (libraryName == nullptr || ppFilter == nullptr) return E_INVALIDARG;
    *ppFilter = nullptr;
    m_strLibraryFailure.clear();
    // Only ever the folder of the libraries that ship with the program
    // (beside it in a build tree, its library folder when installed): a
    // name's folder part, the working folder and the loader's search path
    // are never used.
    const std::string file = PlatformLibraryName(std::filesystem::path(libraryName).filename().string());
    // Only the last part of the name is kept, so "sub/KVZSourceFilter.dll" is looked for as
    // KVZSourceFilter.so directly in the library folder.
    const std::filesystem::path path = std::filesystem::path(WideToUtf8(GetProgramLibraryFolder())) / file;
    // With an error code passed in, is_regular_file does not throw; a path that cannot be examined
    // counts as not found.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::LoadFilterFromLibrary(EXITING) - File not found: "
                            << path.string() << ", returning VFW_E_NOT_FOUND";
        return VFW_E_NOT_FOUND;
    }
    // The loader's own words (a damaged file, a library it needs missing)
    // are the only way to tell why a part that is there cannot be used.
    bpcom::CLibrary library;
    std::string why;
    if (FAILED(library.Load(path, &why))) {
        m_strLibraryFailure = why;
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::LoadFilterFromLibrary(EXITING) - CoLoadLibrary("
                            << path.string() << ") FAILED: " << why;
        return E_FAIL;
    }
    // Objects of the library may outlive any handle kept here.
    library.Detach();
    // The first object has given up its handle, so the look-ups need one of their own. This one
    // ends with the function, while the detached load keeps the library's code in place for the
    // filter returned below.
    bpcom::CLibrary lookup;
    lookup.Load(path);
    if (lookup.Symbol("DllGetClassObject") == nullptr) {
        m_strLibraryFailure = "no DllGetClassObject in " + path.string();
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::LoadFilterFromLibrary(EXITING) - GetclassFactory is NULL: "
                            << m_strLibraryFailure;
        return E_FAIL;
    }
    ComPtr<IClassFactory> factory;
    lookup.GetClassObject(clsid, IID_IClassFactory, factory.PutVoid(), &why);
    if (!factory) {
        m_strLibraryFailure = why.empty() ? "DllGetClassObject gave no class factory in " + path.string() : why;
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::LoadFilterFromLibrary(EXITING) - GetclassFactory() FAILED: "
                            << m_strLibraryFailure;
        return E_FAIL;
    }
    // A failure here leaves m_strLibraryFailure empty, so MissingPartText falls back on the words
    // for the code itself.
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
}

void CFilterGraphManager::NoteRegisteredLibraryFailure(const CLSID& clsid) {
    // Made through the registration, whose look-up keeps the loader's words
    // to itself: ask the loader again about the file the class is listed with.
    m_strLibraryFailure.clear();
    std::filesystem::path file;
    // A class that is not registered has no file to ask about, so the text stays empty and the
    // caller's code has to speak for itself.
    if (FAILED(bpcom::LookUpClass(clsid, &file))) return;
    bpcom::CLibrary library;
    std::string why;
    if (FAILED(library.Load(file, &why))) {
        m_strLibraryFailure = why;
        return;
    }
    ComPtr<IClassFactory> factory;
    if (FAILED(library.GetClassObject(clsid, IID_IClassFactory, factory.PutVoid(), &why)) || !factory)
        m_strLibraryFailure = why;
}

// The installed setting alone picks the way: an installed program goes through the registration,
// any other loads from its library folder. There is no second try the other way when the first
// fails.
HRESULT CFilterGraphManager::CreateSystemFilter(const CLSID& clsid, const char* library, IBaseFilter** ppFilter,
                                                bool* fromLibrary) {
    *fromLibrary = !m_settings->AppSettings().installed;
    m_strLibraryFailure.clear();
    HRESULT hr = *fromLibrary ? LoadFilterFromLibrary(library, ppFilter, clsid)
                              : CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                 reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr) && !*fromLibrary) NoteRegisteredLibraryFailure(clsid);
    // A success that delivered no object is turned into a failure, so callers may use the filter
    // after checking the code alone.
    if (SUCCEEDED(hr) && *ppFilter == nullptr) hr = E_NOINTERFACE;
    // Which way each filter came is part of the record of the run (a
    // failure is told by the builder that asked).
    if (SUCCEEDED(hr))
        GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::CreateSystemFilter() - "
                            << (*fromLibrary ? "LoadFilterFromLibrary(" : "CoCreateInstance(")
                            << std::filesystem::path(library).stem().string() << ") SUCCEEDED";
    return hr;
}

// The order of the cases matters: a missing file comes first, because it leaves no loader text
// behind, then the loader's own words, then words for the code. It reads what the last creation
// left, so it must be asked before another filter is created.
std::wstring CFilterGraphManager::MissingPartText(const std::string& library, bool fromLibrary, HRESULT hr) const {
    const std::wstring name = Utf8ToWide(PlatformLibraryName(std::filesystem::path(library).filename().string()));
    if (fromLibrary && hr == VFW_E_NOT_FOUND)
        return L"the player's part " + name + L" is missing from its folder; installing the player again should mend it";
    if (!m_strLibraryFailure.empty())
        return L"the player's part " + name + L" could not be loaded: " + Utf8ToWide(m_strLibraryFailure);
    return L"the player's part " + name + (fromLibrary ? L" could not be loaded: " : L" could not be made: ") +
           FailureWords(hr);
}

// Works as CreateSystemFilter does, except that the candidate itself decides between library and
// registration and a success is not logged here.
HRESULT CFilterGraphManager::CreateCandidate(const VideoDecoderCandidate& candidate, IBaseFilter** ppFilter,
                                             bool* fromLibrary) {
    *fromLibrary = candidate.LoadsFromLibrary(m_settings->AppSettings().installed);
    m_strLibraryFailure.clear();
    HRESULT hr = *fromLibrary ? LoadFilterFromLibrary(candidate.bstrDllName.c_str(), ppFilter, candidate.clsid)
                              : CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                 reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr) && !*fromLibrary) NoteRegisteredLibraryFailure(candidate.clsid);
    if (SUCCEEDED(hr) && *ppFilter == nullptr) hr = E_NOINTERFACE;
    return hr;
}

// Each step holds the building thread for 100 milliseconds, but only while the splash is shown.
// The five steps BuildContainerGraph makes itself, 20 to 60, thus add half a second to an open.
void CFilterGraphManager::SplashProgress(int percent) {
    if (!m_settings->AppSettings().showSplash) return;
    m_events.OpenProgress(percent);
    Sleep(100);
}

HRESULT CFilterGraphManager::Open(const std::wstring& url, HWND hwnd, VIDEO_MODE expected) {
    // Nothing of the recording open before stands in for this one's: its
    // kind is the one its name says until the build reads its own, it has
    // no second sound until its splitter reports one and no metadata record
    // until its first picture's is told.
    m_state.ExpectVideoMode(expected);
    m_state.SetAudioStream2(FALSE);
    m_events.CurrentMetadata().Clear();
    {
        std::lock_guard lock(m_csFailure);
        m_strOpenFailure.clear();
        m_strBuildFailure.clear();
        m_leftOutSound.clear();
        m_sideFileTrouble.clear();
        m_playbackFailure = PlaybackFailure();
        m_bPlaybackFailed = false;
    }
    m_nSplitterDamagedFrames = 0;
    m_nDecoderLostPictures = 0;
    m_nDecoderLostSoundFrames = 0;
    const VIDEO_MODE mode = m_state.VideoMode();
    const GraphRecipe* recipe = RecipeFor(ContainerOf(mode));
    if (recipe == nullptr) {
        // A recording of no known kind is a failed open the user is told
        // about, not one that never ends.
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::Open(EXITING) - no graph for video mode "
                             << VideoModeName(mode, "UNKNOWN") << ", filename: " << RedactOpenString(url);
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    const std::string prefix = std::string("CFilterGraphManager::") + recipe->openName + "(EXITING) - ";
    HRESULT hr = BuildGraph(*recipe, url, hwnd);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << recipe->builderName << "() FAILED, filename: " << RedactOpenString(url);
        // The filters are still held here: what they found goes with the failure.
        std::wstring reason = FilterFailureReason();
        std::lock_guard lock(m_csFailure);
        // What the filters found goes before the text the builder left. If both are empty,
        // m_strOpenFailure stays empty and only the code tells of the failure.
        m_strOpenFailure = reason.empty() ? m_strBuildFailure : reason;
        if (!m_strOpenFailure.empty())
            GRAPH_LOG(LOG_WARNING) << prefix << "the open failed (0x" << HexCode(hr) << "): " << WideToUtf8(m_strOpenFailure);
        return hr;
    }
    const GraphAppSettings app = m_settings->AppSettings();
    if (!app.useEVR) {
        // Without the enhanced renderer the picture needs a window, so a null handle fails the
        // open here although the graph itself was built.
        hr = hwnd == nullptr ? E_INVALIDARG : AttachVideoWindow(hwnd, m_pIGraphBuilder.Get());
        if (FAILED(hr)) {
            GRAPH_LOG(LOG_DEBUG) << prefix << "AttachVideoWindow() FAILED";
            return hr;
        }
    }
    // A recording named as arriving from a network or share location plays
    // in the streaming player mode even when its source already holds all
    // of it (a complete download cache): the build took the source's word.
    if (app.streamingSource) m_state.TakeStreamingPlayerMode();
    return hr;
}

HRESULT CFilterGraphManager::AttachVideoWindow(HWND hwnd, IGraphBuilder* graph) {
    if (!m_display->IsWindow(hwnd)) return E_INVALIDARG;
    if (graph == nullptr) {
        GRAPH_LOG(LOG_DEBUG)
            << "CFilterGraphManager::AttachVideoWindow(EXITING) - pGraphBuilder is NULL, returning E_POINTER";
        return E_POINTER;
    }
    ComPtr<IVideoWindow> window;
    window.QueryFrom(graph, IID_IVideoWindow);
    if (!window) {
        GRAPH_LOG(LOG_DEBUG)
            << "CFilterGraphManager::AttachVideoWindow(EXITING) - pIVideoWindow is NULL, returning E_POINTER";
        return E_POINTER;
    }
    const OAHWND owner = reinterpret_cast<OAHWND>(hwnd);
    // The drain sends the video window's mouse and keyboard messages to the owner. Its result is
    // not checked, unlike the owner and the child style below, without which the picture would not
    // sit inside the player's window.
    window->put_MessageDrain(owner);
    HRESULT hr = window->put_Owner(owner);
    if (FAILED(hr)) return hr;
    hr = window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    if (FAILED(hr)) return hr;
    LONG width = 0, height = 0;
    m_display->GetClientSize(hwnd, &width, &height);
    // Size and border are matters of looks, so a failure of either is logged and the window is
    // still attached.
    if (FAILED(window->SetWindowPosition(0, 0, width, height)))
        GRAPH_LOG(LOG_DEBUG) << "CFilterGraphManager::AttachVideoWindow() - SetWindowPosition() FAILED";
    window->put_AutoShow(OATRUE);
    if (FAILED(window->put_BorderColor(0)))
        GRAPH_LOG(LOG_WARNING) << "CFilterGraphManager::AttachVideoWindow() - put_BorderColor() FAILED";
    return window->SetWindowForeground(OATRUE);
}

// The window is hidden before it loses its owner, as it would otherwise show for a moment as a
// window of its own. The first failing call stops the rest. A null graph, or one without a video
// window, has nothing to detach and counts as success.
HRESULT CFilterGraphManager::DetachVideoWindow(IGraphBuilder* graph) {
    if (graph == nullptr) return S_OK;
    ComPtr<IVideoWindow> window;
    window.QueryFrom(graph, IID_IVideoWindow);
    if (!window) return S_OK;
    HRESULT hr = window->put_MessageDrain(0);
    if (SUCCEEDED(hr)) hr = window->put_Visible(OAFALSE);
    if (SUCCEEDED(hr)) hr = window->put_Owner(0);
    if (SUCCEEDED(hr)) hr = window->put_AutoShow(OAFALSE);
    return hr;
}

// Stops the graph, takes the transform filter and the renderer apart, joins them again and goes on
// from the time shown before. Each failed step returns at once and leaves the graph stopped.
HRESULT CFilterGraphManager::HandleSurfaceLoss() {
    GRAPH_LOG(LOG_INFO) << "CFilterGraphManager::HandleSurfaceLoss(ENTERING)";
    if (m_settings->AppSettings().useEVR) return S_OK;
    // Without the pins of a finished video path there is nothing to rebuild.
    if (!m_pIMediaControl || !m_pTransformOutputPin || !m_pRendererInputPin) return S_OK;
    REFERENCE_TIME time = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_csGraph);
        if (m_pIKVZTransformFilter) m_pIKVZTransformFilter->GetCurrentMediaTime(&time);
        // The time is read before the stop so that play can return to it. A transform filter that
        // reports -1 has no time to give, and play then starts from 0.
        if (time == -1) time = 0;
    }
    const char* prefix = "CFilterGraphManager::HandleSurfaceLoss(EXITING) - ";
    // Pins can be disconnected only while their filters are stopped, so this comes before both
    // Disconnect calls.
    HRESULT hr = m_pIMediaControl->Stop();
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "Stop() Failed";
        return hr;
    }
    hr = m_pTransformOutputPin->Disconnect();
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "Disconnect(FINAL COLORSPACE) Failed";
        return hr;
    }
    // Each Disconnect breaks only its own pin's side of the connection, so both ends have to be
    // told.
    hr = m_pRendererInputPin->Disconnect();
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "Disconnect(RENDERER) Failed";
        return hr;
    }
    ComPtr<IFilterGraph2> graph2;
    graph2.QueryFrom(m_pIGraphBuilder.Get(), IID_IFilterGraph2);
    if (!graph2) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "m_pIGraphBuilder is NULL";
        return E_FAIL;
    }
    // The flag makes the graph reuse the renderer it already holds; without it a second renderer
    // could be added beside the first.
    hr = graph2->RenderEx(m_pTransformOutputPin.Get(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr);
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "RenderEx() Failed";
        return hr;
    }
    SignalResume();
    hr = SetCurrentMediaTime(time, RefreshDuration());
    if (FAILED(hr)) {
        GRAPH_LOG(LOG_DEBUG) << prefix << "SetCurrentMediaTime() Failed";
        return hr;
    }
    hr = m_pIMediaControl->Run();
    if (FAILED(hr)) GRAPH_LOG(LOG_DEBUG) << prefix << "Run() FAILED";
    return hr;
}

// A cookie of 0 stands for nothing registered. Both members are reset afterwards, so a second call
// does nothing, and the table is let go only after it has been used for the revoke.
void CFilterGraphManager::RevokeSourceFilterCookie() {
    if (m_pIGlobalInterfaceTable && m_dwSourceFilterCookie != 0)
        m_pIGlobalInterfaceTable->RevokeInterfaceFromGlobal(m_dwSourceFilterCookie);
    m_dwSourceFilterCookie = 0;
    m_pIGlobalInterfaceTable = nullptr;
}

}  // namespace playergraph
