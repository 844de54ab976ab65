/*
 * Holds a set of DirectShow filters, links their pins and moves them together between stopped,
 * paused and running against one shared clock. State calls come in under m_lock, walk the filters
 * from the renderers back to the sources and set the stream start time. Filters report back
 * through Notify, which records the event and then acts on it, drops it or queues it for the
 * application. A worker thread pauses the graph after a frame step. m_lock is recursive and guards
 * filters, state, clock and site; m_eventLock guards the history and the step and completion
 * flags, and is taken after m_lock when both are needed.
 */
#include "dshow/FilterGraph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include "dshow/EventCodes.h"
#include "dshow/GraphUtil.h"
#include "dshow/RendererRouter.h"
#include "dshow/SystemClock.h"
#include "dshow/VfwErrors.h"
#include "win32/Sync.h"

using namespace dshowgraph;

namespace {

// The raw event history kept for Events().
constexpr size_t kMaxHistory = 4096;
// StopWhenReady waits this long for the renderers to cue before stopping.
constexpr LONG kStopWhenReadyWaitMs = 5000;
// Run waits at most this long for the renderers to cue before it starts the
// clock: a source still waiting for its data must not hold the caller.
constexpr DWORD kCueBeforeRunMs = 2000;

// Events the graph acts on itself unless the application cancels that.
bool HasDefaultHandling(LONG code) {
    switch (code) {
        case EC_COMPLETE:
        case EC_STATE_CHANGE:
        case EC_REPAINT:
        case EC_DISPLAY_CHANGED:
        case EC_CLOCK_CHANGED:
        case EC_ACTIVATE:
        case EC_NEED_RESTART:
        case EC_WINDOW_DESTROYED:
        case EC_STARVATION:
        case EC_SHUTTING_DOWN:
            return true;
        // Codes not listed reach the application's queue whatever the default handling is set to.
        default:
            return false;
    }
}

// Walks a fixed list of filters. The list is a copy, so filters added to or removed from the graph
// later do not disturb an enumeration in progress. It owns one reference on each filter.
class CEnumGraphFilters : public CUnknown, public IEnumFilters {
public:
    // Takes over the references the caller already holds in the vector and adds none. The caller
    // must not release them afterwards.
    explicit CEnumGraphFilters(std::vector<IBaseFilter*> filters)
        : CUnknown(L"CEnumGraphFilters", nullptr), m_filters(std::move(filters)) {}
    ~CEnumGraphFilters() override {
        for (IBaseFilter* f : m_filters) f->Release();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT Next(ULONG c, IBaseFilter** pp, ULONG* pcFetched) override {
        if (pp == nullptr) return E_POINTER;
        ULONG n = 0;
        // Each filter handed out carries a reference the caller must release. With three filters,
        // Next(2) returns two and S_OK; the following Next(2) returns one, sets the fetched count
        // to 1 and returns S_FALSE.
        while (n < c && m_pos < m_filters.size()) {
            pp[n] = m_filters[m_pos++];
            pp[n++]->AddRef();
        }
        if (pcFetched != nullptr) *pcFetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG c) override {
        m_pos = std::min(m_filters.size(), m_pos + c);
        return m_pos < m_filters.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        // The constructor adds no references, so the clone's own share is taken here. Without it,
        // both destructors would release the same reference.
        for (IBaseFilter* f : m_filters) f->AddRef();
        auto* clone = new CEnumGraphFilters(m_filters);
        clone->m_pos = m_pos;
        // This reference keeps the clone alive during the query. Releasing it afterwards leaves
        // just the caller's reference, or destroys the clone if the query failed.
        clone->NonDelegatingAddRef();
        const HRESULT hr = clone->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
        clone->NonDelegatingRelease();
        return hr;
    }

private:
    std::vector<IBaseFilter*> m_filters;
    std::size_t m_pos = 0;
};

}  // namespace

// The router reaches the filters through FindInFilters, so it always sees the present set. The
// worker starts last, once the members it uses exist.
CFilterGraph::CFilterGraph(LPCWSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {
    m_pRouter = std::make_unique<CRendererRouter>(GetOwner(), [this](REFIID riid) { return FindInFilters(riid); });
    m_worker = std::thread([this] { ControlWorker(); });
}

CFilterGraph::~CFilterGraph() {
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // Set under the lock, so the worker cannot test the flag and then begin to wait after the
        // notification has already gone out.
        m_quit = true;
    }
    m_eventRaised.notify_all();
    // The join comes before m_lock is taken. The worker may be about to take that lock for a
    // step's pause, and joining while holding it would never end.
    m_worker.join();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Not Stop(): nobody is left to hear of the state change.
    StopLocked();
    while (!m_filters.empty()) RemoveFilter(m_filters.back().filter);
    if (m_pClock != nullptr) m_pClock->Release();
    if (m_pSite != nullptr) m_pSite->Release();
}

namespace {
// While this holds a failure code, Create returns it and makes no graph. CreateInstance does not
// look at it. Setting S_OK turns it off again.
std::atomic<HRESULT> g_createFailureForTesting{S_OK};
}  // namespace

void CFilterGraph::FailCreateForTesting(HRESULT hr) { g_createFailureForTesting = hr; }

// The new graph comes back with one reference, which the caller must release.
HRESULT CFilterGraph::Create(CFilterGraph** ppGraph) {
    if (ppGraph == nullptr) return E_POINTER;
    if (const HRESULT hr = g_createFailureForTesting; FAILED(hr)) {
        *ppGraph = nullptr;
        return hr;
    }
    *ppGraph = new CFilterGraph(L"CFilterGraph", nullptr);
    (*ppGraph)->NonDelegatingAddRef();
    return S_OK;
}

// Unlike Create, this adds no reference: the caller has to take the first one. A non-null pUnk
// becomes the outer object when the graph is aggregated.
CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (phr != nullptr) *phr = S_OK;
    return new CFilterGraph(L"CFilterGraph", pUnk);
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IFilterGraph2) return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
    if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    // IPersist is a base of IMediaFilter, so the pointer is taken by way of that interface.
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(static_cast<IMediaFilter*>(this)), ppv);
    if (riid == IID_IVideoFrameStep) return GetInterface(static_cast<IVideoFrameStep*>(this), ppv);
    if (riid == IID_IObjectWithSite) return GetInterface(static_cast<IObjectWithSite*>(this), ppv);
    if (riid == IID_IGraphConfig) return GetInterface(static_cast<IGraphConfig*>(this), ppv);
    // Audio, video and window control belong to the renderers. The router answers for them here
    // and was given the graph's owner at construction.
    if (riid == IID_IBasicAudio || riid == IID_IBasicVideo || riid == IID_IVideoWindow) {
        return m_pRouter->NonDelegatingQueryInterface(riid, ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Filters and links ----

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The same filter object cannot be added twice, whatever name is given. A mere clash of names
    // is settled below.
    if (InGraph(pFilter)) return VFW_E_DUPLICATE_NAME;
    std::wstring name = pName != nullptr ? pName : L"";
    HRESULT result = S_OK;
    // Names are kept unique so that FindFilterByName has one answer. Adding "A" three times stores
    // "A", "A 1" and "A 2". A null name counts as an empty one, so a second unnamed filter is
    // stored as " 1", with a leading space.
    const auto taken = [&](const std::wstring& n) {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
    };
    if (taken(name)) {
        // A second filter of the same name gets a numbered one.
        int i = 1;
        while (taken(name + L" " + std::to_wstring(i))) ++i;
        name += L" " + std::to_wstring(i);
        // This is a success code and the filter is still added, so callers must test with
        // SUCCEEDED and not compare with S_OK.
        result = VFW_S_DUPLICATE_NAME;
    }
    // The filter is asked before anything is stored, so a refusal leaves the graph as it was with
    // nothing to undo.
    const HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) return hr;
    // The graph's own reference, given back at the end of RemoveFilter.
    pFilter->AddRef();
    m_filters.push_back(Entry{pFilter, name});
    return result;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == pFilter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // A filter leaving a running graph stops first.
    if (m_state != State_Stopped) pFilter->Stop();
    // Its links go with it, on both ends.
    std::vector<IPin*> pins = PinsOf(pFilter);
    for (IPin* pin : pins) {
        IPin* peer = nullptr;
        // Disconnect works on one pin only, so both ends are told. ConnectedTo returned the peer
        // with a reference, which is dropped once both calls are done.
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
            peer->Disconnect();
            pin->Disconnect();
            peer->Release();
        }
    }
    ReleaseAll(pins);
    // The graph's clock may be this filter's: it goes, and the next start
    // chooses again. Clearing the filter's clock also breaks the cycle of a
    // renderer holding its own clock.
    if (m_pClock != nullptr && SameObject(m_pClock, pFilter)) {
        for (const Entry& e : m_filters) e.filter->SetSyncSource(nullptr);
        m_pClock->Release();
        m_pClock = nullptr;
        // Makes PrepareFromStopped choose a clock anew at the next start from Stopped.
        m_clockChosen = false;
    }
    pFilter->SetSyncSource(nullptr);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    // This may be the last reference and destroy the filter, so it comes after every other use of
    // the pointer.
    pFilter->Release();
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    // Snapshot's references pass straight to the enumerator, which releases them when it is
    // destroyed.
    auto* object = new CEnumGraphFilters(Snapshot());
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
    object->NonDelegatingRelease();
    return hr;
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const Entry& e : m_filters) {
        if (e.name == pName) {
            *ppFilter = e.filter;
            e.filter->AddRef();
            return S_OK;
        }
    }
    *ppFilter = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    PIN_DIRECTION outDir;
    PIN_DIRECTION inDir;
    // Only an output pin as the first argument and an input pin as the second will do; the two are
    // not swapped to fit.
    if (FAILED(ppinOut->QueryDirection(&outDir)) || FAILED(ppinIn->QueryDirection(&inDir)) ||
        outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    // Both pins must belong to filters of this graph.
    for (IPin* pin : {ppinOut, ppinIn}) {
        // OwnerOf returns a reference, which is dropped before either way out of the loop.
        IBaseFilter* owner = OwnerOf(pin);
        const bool inGraph = owner != nullptr && InGraph(owner);
        if (owner != nullptr) owner->Release();
        if (!inGraph) return VFW_E_NOT_IN_GRAPH;
    }
    // The link is tried directly between these two pins; no filter is put between them. A null pmt
    // leaves the choice of media type to the pins.
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Reconnect(IPin* ppin) { return ReconnectEx(ppin, nullptr); }

// Breaks a link and makes it again between the same two pins, optionally with a given media type.
// A pin that is not connected gives back the error from ConnectedTo.
HRESULT CFilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
    if (ppin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IPin* peer = nullptr;
    HRESULT hr = ppin->ConnectedTo(&peer);
    if (FAILED(hr)) return hr;
    PIN_DIRECTION dir;
    ppin->QueryDirection(&dir);
    // The caller may pass either end. Sorting them by direction makes sure that Connect is called
    // on the output pin.
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
    IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;
    out->Disconnect();
    in->Disconnect();
    // If this fails, the two pins stay unconnected; the former link is not restored.
    hr = out->Connect(in, pmt);
    peer->Release();
    return hr;
}

// Acts on the given pin only. The caller must also disconnect the other end, as RemoveFilter does.
HRESULT CFilterGraph::Disconnect(IPin* ppin) {
    if (ppin == nullptr) return E_POINTER;
    return ppin->Disconnect();
}

bool CFilterGraph::InGraph(IBaseFilter* filter) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The pointer comparison is the quick case; SameObject covers two different interface pointers
    // to one object.
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [&](const Entry& e) { return e.filter == filter || SameObject(e.filter, filter); });
}

// Each filter returned carries a reference that the caller must release or pass on, so the list
// stays usable after the lock is gone.
std::vector<IBaseFilter*> CFilterGraph::Snapshot() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IBaseFilter*> filters;
    for (const Entry& e : m_filters) {
        e.filter->AddRef();
        filters.push_back(e.filter);
    }
    return filters;
}

// The pointers returned carry no references. They are good only while the caller holds m_lock and
// the filter list is unchanged. A chain of source, decoder and renderer comes back as renderer,
// decoder, source.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
    // Depth-first over the downstream links: a filter is listed after
    // everything it feeds.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> visited;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
        // Marked before its links are followed, so a filter reached by two branches is listed once
        // and a loop in the links cannot recurse without end.
        if (!visited.insert(filter).second) return;
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* pin : pins) {
            IPin* peer = PeerOf(pin, PINDIR_OUTPUT);
            if (peer == nullptr) continue;
            IBaseFilter* downstream = OwnerOf(peer);
            peer->Release();
            if (downstream == nullptr) continue;
            // Looks up the graph's own pointer for the owner, so the visited set compares like
            // with like. An owner outside the graph matches no entry and is passed over.
            for (const Entry& e : m_filters) {
                if (SameObject(e.filter, downstream)) visit(e.filter);
            }
            downstream->Release();
        }
        ReleaseAll(pins);
        order.push_back(filter);
    };
    for (const Entry& e : m_filters) visit(e.filter);
    return order;
}

bool CFilterGraph::IsRenderer(IBaseFilter* filter) {
    // Connected input, and nothing connected downstream.
    bool fed = false;
    bool feeds = false;
    std::vector<IPin*> pins = PinsOf(filter);
    for (IPin* pin : pins) {
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            IPin* peer = PeerOf(pin, dir);
            if (peer == nullptr) continue;
            (dir == PINDIR_INPUT ? fed : feeds) = true;
            peer->Release();
        }
    }
    ReleaseAll(pins);
    // A filter with no links is not a renderer, and neither is a source, since both lack a
    // connected input.
    return fed && !feeds;
}

std::vector<IBaseFilter*> CFilterGraph::Renderers() {
    std::vector<IBaseFilter*> renderers = Snapshot();
    // Rejected filters lose their reference inside the test, because remove_if overwrites their
    // slots. It applies the test exactly once to each element, so no reference is dropped twice.
    // The filters kept still carry theirs for the caller.
    auto end = std::remove_if(renderers.begin(), renderers.end(), [&](IBaseFilter* f) {
        if (IsRenderer(f)) return false;
        f->Release();
        return true;
    });
    renderers.erase(end, renderers.end());
    return renderers;
}

// Returns an interface pointer of the type riid names, with a reference the caller must release,
// or null if no filter has it.
void* CFilterGraph::FindInFilters(REFIID riid) {
    // Renderers are asked first: they own the picture and the sound.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IBaseFilter*> filters = DownstreamFirst();
    void* found = nullptr;
    for (IBaseFilter* f : filters) {
        if (SUCCEEDED(f->QueryInterface(riid, &found)) && found != nullptr) break;
        // Clears whatever a failed query may have left, so null reliably means that nothing was
        // found.
        found = nullptr;
    }
    return found;
}

// ---- State ----

FILTER_STATE CFilterGraph::State() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_state;
}

// Reads 0 when the graph has no clock. Callers hold m_lock.
REFERENCE_TIME CFilterGraph::ClockNow() {
    REFERENCE_TIME now = 0;
    if (m_pClock != nullptr) m_pClock->GetTime(&now);
    return now;
}

// Callers hold m_lock. Going from the renderers upstream means that a filter is ready to receive
// before the one feeding it starts to deliver. If pausing or running fails half-way, m_state keeps
// its old value although the filters already visited have changed.
HRESULT CFilterGraph::SetStateAll(FILTER_STATE target, REFERENCE_TIME tStart) {
    HRESULT result = S_OK;
    for (IBaseFilter* filter : DownstreamFirst()) {
        HRESULT hr = S_OK;
        switch (target) {
            case State_Stopped:
                hr = filter->Stop();
                break;
            case State_Paused:
                hr = filter->Pause();
                break;
            case State_Running:
                hr = filter->Run(tStart);
                break;
        }
        // Stopping goes on past a failure: every filter must let go of its threads.
        if (FAILED(hr) && target != State_Stopped) return hr;
        // Keeps the first answer other than S_OK. Results of S_OK, S_FALSE, S_OK give S_FALSE,
        // which tells the caller that some filter has not finished the change.
        if (hr != S_OK && result == S_OK) result = hr;
    }
    m_state = target;
    return result;
}

HRESULT CFilterGraph::PrepareFromStopped() {
    // SetSyncSource sets this flag even for a null clock, so an application that chose to have no
    // clock is not given one here.
    if (!m_clockChosen) {
        const HRESULT hr = SetDefaultSyncSource();
        if (FAILED(hr)) return hr;
    }
    // Filters added since the clock was chosen get it too.
    for (const Entry& e : m_filters) e.filter->SetSyncSource(m_pClock);
    m_tPausedAt = 0;
    // Links may have changed since the last start, so the set of renderers to wait for at the end
    // is built again.
    ResetCompletion();
    return S_OK;
}

HRESULT CFilterGraph::PauseLocked() {
    if (m_state == State_Stopped) {
        const HRESULT hr = PrepareFromStopped();
        if (FAILED(hr)) return hr;
    }
    // Saves the stream time reached. Started at 1000 and paused with the clock at 4000, this gives
    // 3000. A graph already paused keeps the value it has.
    if (m_state == State_Running) m_tPausedAt = ClockNow() - m_tStart;
    return SetStateAll(State_Paused, 0);
}

HRESULT CFilterGraph::RunLocked(bool cueFirst) {
    if (m_state == State_Running) return S_OK;
    // Run from Stopped passes through Paused, so the renderers cue first.
    if (m_state == State_Stopped) {
        const HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    // The clock starts once each renderer holds its first sample. Started at
    // once, the sound was heard from its start while the first picture was
    // still being read and decoded: every picture came late by that, 100 to
    // 350 ms on a busy machine, until the decoder caught up with the clock.
    if (cueFirst) {
        FILTER_STATE state;
        // The result is not used: after a timeout or an error the start goes ahead all the same.
        // m_lock stays held during this wait, but Notify and HandleComplete take only m_eventLock,
        // so renderers can still report events.
        GetState(kCueBeforeRunMs, &state);
    }
    // Stream time goes on from where it paused.
    m_tStart = m_pClock != nullptr ? ClockNow() - m_tPausedAt : 0;
    // With 3000 saved at the pause and the clock now at 10000, the start time is 7000, so stream
    // time continues at 3000. Without a clock the start time is 0.
    return SetStateAll(State_Running, m_tStart);
}

HRESULT CFilterGraph::StopLocked() {
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // Cleared before the filters stop, so a step that completes during the stop does not wake
        // the worker to pause the graph.
        m_stepping = false;
        m_stepDone = false;
    }
    const HRESULT hr = SetStateAll(State_Stopped, 0);
    m_tPausedAt = 0;
    ResetCompletion();
    return hr;
}

HRESULT CFilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const HRESULT hr = RunLocked(true);
    if (SUCCEEDED(hr)) RaiseStateChange(State_Running);
    return hr;
}

HRESULT CFilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const HRESULT hr = PauseLocked();
    if (SUCCEEDED(hr)) RaiseStateChange(State_Paused);
    return hr;
}

HRESULT CFilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Stopping a stopped graph raises no event. Otherwise the event is raised even if a filter
    // reported an error, because m_state has become Stopped.
    const bool wasStopped = m_state == State_Stopped;
    const HRESULT hr = StopLocked();
    if (!wasStopped) RaiseStateChange(State_Stopped);
    return hr;
}

// The form where the caller supplies the start time. It does not wait for the renderers to cue,
// ignores the saved pause time and raises no state change event.
HRESULT CFilterGraph::Run(REFERENCE_TIME tStart) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state == State_Stopped) {
        const HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    m_tStart = tStart;
    return SetStateAll(State_Running, tStart);
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (pfs == nullptr) return E_POINTER;
    FILTER_STATE state = State_Stopped;
    // A negative timeout means waiting without limit.
    const HRESULT hr = GetState(static_cast<DWORD>(msTimeout < 0 ? INFINITE : msTimeout), &state);
    *pfs = state;
    return hr;
}

HRESULT CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    // The lock is not held while waiting: a renderer may need the graph
    // (events, a step's pause) before it settles.
    std::vector<IBaseFilter*> filters = Snapshot();
    *State = this->State();
    using Clock = std::chrono::steady_clock;
    const bool forever = dwMilliSecsTimeout == INFINITE;
    // One deadline covers all filters and passes. With a 2000 ms timeout, if the first filter
    // takes 1500 ms, the second is given about 500 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : dwMilliSecsTimeout);
    HRESULT result = S_OK;
    for (;;) {
        result = S_OK;
        for (IBaseFilter* f : filters) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            FILTER_STATE fs;
            // Once the time is used up, the remaining filters are still asked, with a wait of 0.
            // An unlimited wait is cut into pieces of 100 ms, so no single filter keeps the others
            // from being asked.
            const HRESULT hr = f->GetState(forever ? 100 : static_cast<DWORD>(std::max<long long>(0, left)), &fs);
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            // A filter still changing state outranks one that cannot cue, because only the former
            // is worth another pass. A failure ends the pass and the wait at once.
            if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
            if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
        }
        if (result != VFW_S_STATE_INTERMEDIATE || (!forever && Clock::now() >= deadline)) break;
        // A filter may answer at once instead of using its timeout; the short sleep keeps the loop
        // from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (IBaseFilter* f : filters) f->Release();
    *State = this->State();
    return result;
}

HRESULT CFilterGraph::StopWhenReady() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Cue, so the renderers show the picture at the current position, then
    // stop. A paused graph waits too: after a seek its renderers are flushed
    // and the new picture may still be on its way; stopping at once would
    // leave whatever was half-way through the filters.
    if (m_state != State_Paused) {
        const HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    FILTER_STATE state;
    // The result is ignored: the graph stops once the wait is over, whether or not the renderers
    // cued.
    GetState(static_cast<DWORD>(kStopWhenReadyWaitMs), &state);
    const HRESULT hr = StopLocked();
    RaiseStateChange(State_Stopped);
    return hr;
}

HRESULT CFilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }
HRESULT CFilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }

HRESULT CFilterGraph::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

// ---- Clock ----

HRESULT CFilterGraph::SetDefaultSyncSource() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A renderer with a clock of its own (the sound device) comes first.
    IReferenceClock* clock = static_cast<IReferenceClock*>(FindInFilters(IID_IReferenceClock));
    if (clock == nullptr) {
        // No filter offers a clock, so a system clock is made. The extra reference keeps it alive
        // during the query, and only the one in clock remains.
        HRESULT hr = S_OK;
        auto* system = new CSystemClock(nullptr, &hr);
        system->NonDelegatingAddRef();
        hr = system->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
        system->NonDelegatingRelease();
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = SetSyncSource(clock);
    // SetSyncSource took its own reference, so the local one is dropped whether or not it
    // succeeded.
    clock->Release();
    return hr;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // The new clock gets its reference before the old one loses its own. In the other order,
    // setting the same clock again could destroy it in between.
    if (pClock != nullptr) pClock->AddRef();
    if (m_pClock != nullptr) m_pClock->Release();
    m_pClock = pClock;
    m_clockChosen = true;
    HRESULT result = S_OK;
    for (const Entry& e : m_filters) {
        const HRESULT hr = e.filter->SetSyncSource(pClock);
        // A refusal does not end the loop: the remaining filters still get the clock, and the
        // first error is returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *pClock = m_pClock;
    if (m_pClock != nullptr) m_pClock->AddRef();
    return S_OK;
}

// ---- Events ----

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    bool wakeWorker = false;
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // The oldest event makes way, so the history never holds more than 4096.
        if (m_history.size() >= kMaxHistory) m_history.pop_front();
        m_history.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
        if (EventCode == EC_STEP_COMPLETE && m_stepping) {
            // Pausing needs the graph lock, which a caller may hold while it
            // waits for this very thread: the worker does it.
            m_stepping = false;
            m_stepDone = true;
            wakeWorker = true;
        }
    }
    m_eventRaised.notify_all();
    // The worker queues the step event itself after the pause, so queueing it here as well would
    // report it twice.
    if (wakeWorker) return S_OK;
    // If the application has cancelled default handling for this code, there is no counting: each
    // renderer's own event goes straight to the queue below.
    if (EventCode == EC_COMPLETE && m_queue.IsDefaultHandled(EC_COMPLETE)) {
        HandleComplete(EventParam1, EventParam2);
        return S_OK;
    }
    if (HasDefaultHandling(EventCode) && m_queue.IsDefaultHandled(EventCode)) return S_OK;
    m_queue.Queue(EventCode, EventParam1, EventParam2);
    return S_OK;
}

void CFilterGraph::HandleComplete(LONG_PTR param1, LONG_PTR param2) {
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        // At most one completion is passed on between two calls of ResetCompletion.
        if (m_completeSent) return;
        // A renderer's failure is passed on at once; otherwise the
        // application hears of the end once every renderer has reached it.
        if (SUCCEEDED(static_cast<HRESULT>(param1))) {
            // A set, so a renderer reporting twice counts once. param2 has to be the renderer's
            // IBaseFilter pointer, since that is what ResetCompletion stored. With renderers A and
            // B, A's report returns below and B's lets the event through. With no renderers
            // recorded, the first report passes.
            m_completed.insert(param2);
            const bool all = std::all_of(m_renderers.begin(), m_renderers.end(),
                                         [&](LONG_PTR r) { return m_completed.count(r) != 0; });
            if (!all) return;
        }
        m_completeSent = true;
    }
    // Queued after m_eventLock is released. Any success code is reported as S_OK, while a failure
    // code is passed on unchanged.
    m_queue.Queue(EC_COMPLETE, SUCCEEDED(static_cast<HRESULT>(param1)) ? S_OK : param1, 0);
}

void CFilterGraph::ResetCompletion() {
    std::set<LONG_PTR> renderers;
    // The renderers are gathered before m_eventLock is taken. This calls into filters, and one
    // raising an event meanwhile would block on that lock, which is not recursive. The pointers
    // are kept as plain numbers for comparison, so no reference is held.
    for (IBaseFilter* f : Renderers()) {
        renderers.insert(reinterpret_cast<LONG_PTR>(f));
        f->Release();
    }
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_renderers = std::move(renderers);
    m_completed.clear();
    m_completeSent = false;
}

// Goes directly to the queue and not through Notify, so Events and WaitForEvent do not see these
// changes.
void CFilterGraph::RaiseStateChange(FILTER_STATE state) {
    // Only an application that took over this event hears of it.
    if (!m_queue.IsDefaultHandled(EC_STATE_CHANGE)) m_queue.Queue(EC_STATE_CHANGE, state, 0);
}

// Carries out the pause that ends a frame step, away from the renderer's thread that reported it.
void CFilterGraph::ControlWorker() {
    std::unique_lock<std::mutex> lock(m_eventLock);
    for (;;) {
        m_eventRaised.wait(lock, [&] { return m_quit || m_stepDone; });
        if (m_quit) return;
        m_stepDone = false;
        // Other methods take m_lock first and m_eventLock second. Keeping this lock while asking
        // for m_lock would reverse that order and could deadlock.
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> graphLock(m_lock);
            // The state is tested again, because the graph may have been stopped or paused between
            // the report and this point.
            if (m_state == State_Running) PauseLocked();
        }
        // Queued after the pause, so an application that reacts to the event does not find the
        // graph still running from this step.
        m_queue.Queue(EC_STEP_COMPLETE, FALSE, 0);
        lock.lock();
    }
}

std::vector<GraphEvent> CFilterGraph::Events() {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return {m_history.begin(), m_history.end()};
}

// An event already in the history counts, so this returns at once if the code was raised earlier.
// Events the graph handled by default are found too, as Notify records them before deciding.
BOOL CFilterGraph::WaitForEvent(LONG code, DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_eventLock);
    const auto raised = [&] {
        return std::any_of(m_history.begin(), m_history.end(), [&](const GraphEvent& e) { return e.code == code; });
    };
    return m_eventRaised.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), raised) ? TRUE : FALSE;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
    if (hEvent == nullptr) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(m_queue.Handle());
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    return m_queue.Get(lEventCode, lParam1, lParam2, msTimeout);
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (pEvCode == nullptr) return E_POINTER;
    *pEvCode = 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<LONG>(msTimeout, 0));
    for (;;) {
        // -1 stands for no limit; otherwise the time left is worked out anew for each event. With
        // 1000 ms and an unrelated event after 300 ms, the next wait gets about 700 ms.
        LONG left = -1;
        if (msTimeout >= 0) {
            left = static_cast<LONG>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        }
        LONG code = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        // Events taken here that do not end playback are gone from the queue, so the application
        // will not see them later. A timeout gives E_ABORT with the code left at 0.
        if (m_queue.Get(&code, &p1, &p2, left) != S_OK) return E_ABORT;
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            *pEvCode = code;
            return S_OK;
        }
    }
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    m_queue.CancelDefault(lEvCode);
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    m_queue.RestoreDefault(lEvCode);
    return S_OK;
}

// Event parameters are numbers or pointers the raising filter keeps alive
// while the graph exists: there is nothing to free.
HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    m_queue.SetNotifyWindow(hwnd, lMsg, lInstanceData);
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    // Any bit other than the one known flag is refused and the current setting stays.
    if ((lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) != 0) return E_INVALIDARG;
    m_queue.SetNotifyFlags(lNoNotifyFlags);
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (lplNoNotifyFlags == nullptr) return E_POINTER;
    *lplNoNotifyFlags = m_queue.NotifyFlags();
    return S_OK;
}

// ---- Frame step ----

IVideoFrameStep* CFilterGraph::FindStepper(LONG bMultiple) {
    IVideoFrameStep* stepper = nullptr;
    std::vector<IBaseFilter*> renderers = Renderers();
    for (IBaseFilter* f : renderers) {
        IVideoFrameStep* candidate = nullptr;
        if (stepper == nullptr &&
            SUCCEEDED(f->QueryInterface(IID_IVideoFrameStep, reinterpret_cast<void**>(&candidate)))) {
            if (candidate->CanStep(bMultiple, nullptr) == S_OK) {
                stepper = candidate;
            } else {
                candidate->Release();
            }
        }
        f->Release();
    }
    return stepper;
}

// Starts a step and returns without waiting for it. The renderer's EC_STEP_COMPLETE reaches
// Notify, which wakes ControlWorker to pause the graph and tell the application.
HRESULT CFilterGraph::Step(DWORD dwFrames, IUnknown* pStepObject) {
    if (pStepObject != nullptr) return E_INVALIDARG;
    if (dwFrames == 0) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IVideoFrameStep* stepper = FindStepper(dwFrames > 1 ? TRUE : FALSE);
    if (stepper == nullptr) return E_NOINTERFACE;
    // From Stopped the renderers cue first, so the step starts from a picture.
    HRESULT hr = m_state == State_Stopped ? PauseLocked() : S_OK;
    if (SUCCEEDED(hr)) {
        {
            std::lock_guard<std::mutex> eventLock(m_eventLock);
            // Set before the renderer is asked, since it may complete on another thread before
            // Step returns, and Notify would then not recognise the event as the end of a step.
            m_stepping = true;
            m_stepDone = false;
        }
        hr = stepper->Step(dwFrames, nullptr);
    }
    stepper->Release();
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> eventLock(m_eventLock);
        // Without this, a later step event would pause the graph although no step is under way. A
        // graph that was stopped before the call is not stopped again here.
        m_stepping = false;
        return hr;
    }
    // Stepped on at once: the stepping renderer shows the next picture when
    // it comes, whatever the clock.
    return RunLocked(false);
}

HRESULT CFilterGraph::CanStep(LONG bMultiple, IUnknown* pStepObject) {
    if (pStepObject != nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IVideoFrameStep* stepper = FindStepper(bMultiple);
    if (stepper == nullptr) return E_NOINTERFACE;
    stepper->Release();
    return S_OK;
}

HRESULT CFilterGraph::CancelStep() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    {
        std::lock_guard<std::mutex> eventLock(m_eventLock);
        // Cleared before the renderers are told, so an event they raise while cancelling does not
        // lead to a pause.
        m_stepping = false;
    }
    std::vector<IBaseFilter*> renderers = Renderers();
    for (IBaseFilter* f : renderers) {
        IVideoFrameStep* step = nullptr;
        if (SUCCEEDED(f->QueryInterface(IID_IVideoFrameStep, reinterpret_cast<void**>(&step)))) {
            step->CancelStep();
            step->Release();
        }
        f->Release();
    }
    return S_OK;
}

// ---- Site ----

HRESULT CFilterGraph::SetSite(IUnknown* pUnkSite) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // As with the clock, the new reference is taken first, so that setting the same site again
    // cannot destroy it.
    if (pUnkSite != nullptr) pUnkSite->AddRef();
    if (m_pSite != nullptr) m_pSite->Release();
    m_pSite = pUnkSite;
    return S_OK;
}

HRESULT CFilterGraph::GetSite(REFIID riid, void** ppvSite) {
    if (ppvSite == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *ppvSite = nullptr;
    if (m_pSite == nullptr) return E_FAIL;
    return m_pSite->QueryInterface(riid, ppvSite);
}

// Returns the site's callback with a reference the caller must release, or null if there is no
// site or it lacks the interface.
IAMGraphBuilderCallback* CFilterGraph::BuilderCallback() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IAMGraphBuilderCallback* callback = nullptr;
    if (m_pSite == nullptr ||
        FAILED(m_pSite->QueryInterface(IID_IAMGraphBuilderCallback, reinterpret_cast<void**>(&callback)))) {
        return nullptr;
    }
    return callback;
}

// ---- Graph configuration ----

HRESULT CFilterGraph::Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                                IBaseFilter*, HANDLE, DWORD) {
    if (pOutputPin == nullptr && pInputPin == nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (pOutputPin == nullptr || pInputPin == nullptr) {
        // With one pin given, its present peer is the other end, and the link is remade between
        // the two.
        return ReconnectEx(pOutputPin != nullptr ? pOutputPin : pInputPin, pmtFirstConnection);
    }
    // Whatever either pin was linked to goes; then the two are linked.
    for (IPin* pin : {pOutputPin, pInputPin}) {
        IPin* peer = nullptr;
        // If the two pins were linked to each other, the first round has already parted them and
        // the second finds no peer.
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
            peer->Disconnect();
            pin->Disconnect();
            peer->Release();
        }
    }
    // A failure here is returned as it is; the links broken above are not restored.
    return pOutputPin->Connect(pInputPin, pmtFirstConnection);
}

HRESULT CFilterGraph::Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) { return E_NOTIMPL; }
HRESULT CFilterGraph::AddFilterToCache(IBaseFilter*) { return E_NOTIMPL; }
HRESULT CFilterGraph::EnumCacheFilter(IEnumFilters**) { return E_NOTIMPL; }
HRESULT CFilterGraph::RemoveFilterFromCache(IBaseFilter*) { return E_NOTIMPL; }
HRESULT CFilterGraph::PushThroughData(IPin*, IPinConnection*, HANDLE) { return E_NOTIMPL; }
HRESULT CFilterGraph::SetFilterFlags(IBaseFilter*, DWORD) { return E_NOTIMPL; }
HRESULT CFilterGraph::GetFilterFlags(IBaseFilter*, DWORD*) { return E_NOTIMPL; }

HRESULT CFilterGraph::GetStartTime(REFERENCE_TIME* prtStart) {
    if (prtStart == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Outside Running, m_tStart is left over from an earlier run or was never set, so it is not
    // given out.
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
    *prtStart = m_tStart;
    return S_OK;
}

HRESULT CFilterGraph::RemoveFilterEx(IBaseFilter* pFilter, DWORD) { return RemoveFilter(pFilter); }

// ---- Seeking ----

std::vector<IMediaSeeking*> CFilterGraph::RendererSeeking() {
    std::vector<IMediaSeeking*> seekers;
    for (IBaseFilter* f : Renderers()) {
        IMediaSeeking* seeking = nullptr;
        if (SUCCEEDED(f->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
            seekers.push_back(seeking);
        }
        f->Release();
    }
    return seekers;
}

template <typename Call>
HRESULT CFilterGraph::AskFirstSeeking(Call call) {
    std::vector<IMediaSeeking*> seekers = RendererSeeking();
    HRESULT hr = E_NOTIMPL;
    // The first renderer that answers speaks for the graph.
    for (IMediaSeeking* s : seekers) {
        // Any success code ends the search, S_FALSE included, so a plain "no" also counts as an
        // answer. If all fail, the last error is returned; with nobody to ask, E_NOTIMPL remains.
        hr = call(s);
        if (SUCCEEDED(hr)) break;
    }
    for (IMediaSeeking* s : seekers) s->Release();
    return hr;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A call that sets only the stop position neither pauses the graph nor resets stream time and
    // completion.
    const bool moves = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
    const bool wasRunning = m_state == State_Running;
    // A running graph pauses around the seek so that no renderer waits on
    // the old stream times while the sources flush.
    if (moves && wasRunning) PauseLocked();
    std::vector<IMediaSeeking*> seekers = RendererSeeking();
    HRESULT result = seekers.empty() ? E_NOTIMPL : S_OK;
    bool anySucceeded = false;
    for (IMediaSeeking* s : seekers) {
        const HRESULT hr = s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
        if (SUCCEEDED(hr)) anySucceeded = true;
        // Holds the first error, which is returned only if no renderer accepted the seek.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        s->Release();
    }
    // One renderer whose upstream serves seeking is enough: a splitter
    // answers for one of its pins only.
    if (anySucceeded) result = S_OK;
    if (moves && anySucceeded) {
        // The new position plays from stream time 0 and ends afresh.
        m_tPausedAt = 0;
        ResetCompletion();
    }
    // Also done when the seek failed, since the graph was paused above. In that case m_tPausedAt
    // is unchanged and playback goes on from where it was.
    if (moves && wasRunning) {
        // The renderers were flushed: they cue the new position's first
        // samples before the clock runs again, as when playing from Stopped.
        const HRESULT hr = RunLocked(true);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

// The lambda captures the caller's arguments by reference. That holds because AskFirstSeeking
// calls it before returning and does not keep it.
#define BP_ASK(expr) return AskFirstSeeking([&](IMediaSeeking* s) { return s->expr; })
HRESULT CFilterGraph::GetCapabilities(DWORD* p) { BP_ASK(GetCapabilities(p)); }
HRESULT CFilterGraph::CheckCapabilities(DWORD* p) { BP_ASK(CheckCapabilities(p)); }
HRESULT CFilterGraph::IsFormatSupported(const GUID* p) { BP_ASK(IsFormatSupported(p)); }
HRESULT CFilterGraph::QueryPreferredFormat(GUID* p) { BP_ASK(QueryPreferredFormat(p)); }
HRESULT CFilterGraph::GetTimeFormat(GUID* p) { BP_ASK(GetTimeFormat(p)); }
HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* p) { BP_ASK(IsUsingTimeFormat(p)); }
HRESULT CFilterGraph::SetTimeFormat(const GUID* p) { BP_ASK(SetTimeFormat(p)); }
HRESULT CFilterGraph::GetDuration(LONGLONG* p) { BP_ASK(GetDuration(p)); }
HRESULT CFilterGraph::GetStopPosition(LONGLONG* p) { BP_ASK(GetStopPosition(p)); }
HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* p) { BP_ASK(GetCurrentPosition(p)); }
HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
    BP_ASK(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
HRESULT CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) { BP_ASK(GetPositions(pCurrent, pStop)); }
HRESULT CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    BP_ASK(GetAvailable(pEarliest, pLatest));
}
// Goes to the first renderer that accepts it, whereas SetPositions asks each one in turn.
HRESULT CFilterGraph::SetRate(double dRate) { BP_ASK(SetRate(dRate)); }
HRESULT CFilterGraph::GetRate(double* p) { BP_ASK(GetRate(p)); }
HRESULT CFilterGraph::GetPreroll(LONGLONG* p) { BP_ASK(GetPreroll(p)); }
#undef BP_ASK
