#include "dshow/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "dshow/VfwErrors.h"

namespace {

// Every pin of a filter, counted.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e))) return pins;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
    e->Release();
    return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* pin : pins) pin->Release();
    pins.clear();
}

// The filter owning a pin, counted.
IBaseFilter* OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    const bool same = ua != nullptr && ua == ub;
    if (ua != nullptr) ua->Release();
    if (ub != nullptr) ub->Release();
    return same;
}

class CEnumGraphFilters : public CUnknown, public IEnumFilters {
public:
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
        for (IBaseFilter* f : m_filters) f->AddRef();
        auto* clone = new CEnumGraphFilters(m_filters);
        clone->m_pos = m_pos;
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

CFilterGraph::CFilterGraph(LPCWSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

CFilterGraph::~CFilterGraph() {
    Stop();
    while (!m_filters.empty()) RemoveFilter(m_filters.back().filter);
}

HRESULT CFilterGraph::Create(CFilterGraph** ppGraph) {
    if (ppGraph == nullptr) return E_POINTER;
    *ppGraph = new CFilterGraph(L"CFilterGraph", nullptr);
    (*ppGraph)->NonDelegatingAddRef();
    return S_OK;
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::wstring name = pName != nullptr ? pName : L"";
    HRESULT result = S_OK;
    const auto taken = [&](const std::wstring& n) {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
    };
    if (taken(name)) {
        // A second filter of the same name gets a numbered one.
        int i = 1;
        while (taken(name + L" " + std::to_wstring(i))) ++i;
        name += L" " + std::to_wstring(i);
        result = VFW_S_DUPLICATE_NAME;
    }
    const HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) return hr;
    pFilter->AddRef();
    m_filters.push_back(Entry{pFilter, name});
    return result;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == pFilter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // Its links go with it, on both ends.
    std::vector<IPin*> pins = PinsOf(pFilter);
    for (IPin* pin : pins) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
            peer->Disconnect();
            pin->Disconnect();
            peer->Release();
        }
    }
    ReleaseAll(pins);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    pFilter->Release();
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IBaseFilter*> filters;
    for (const Entry& e : m_filters) {
        e.filter->AddRef();
        filters.push_back(e.filter);
    }
    auto* object = new CEnumGraphFilters(std::move(filters));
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
    if (FAILED(ppinOut->QueryDirection(&outDir)) || FAILED(ppinIn->QueryDirection(&inDir)) ||
        outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    // Both pins must belong to filters of this graph.
    for (IPin* pin : {ppinOut, ppinIn}) {
        IBaseFilter* owner = OwnerOf(pin);
        const bool inGraph = owner != nullptr && std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) {
                                 return SameObject(e.filter, owner);
                             });
        if (owner != nullptr) owner->Release();
        if (!inGraph) return VFW_E_NOT_IN_GRAPH;
    }
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Reconnect(IPin* ppin) {
    if (ppin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IPin* peer = nullptr;
    HRESULT hr = ppin->ConnectedTo(&peer);
    if (FAILED(hr)) return hr;
    PIN_DIRECTION dir;
    ppin->QueryDirection(&dir);
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
    IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;
    out->Disconnect();
    in->Disconnect();
    hr = out->Connect(in, nullptr);
    peer->Release();
    return hr;
}

HRESULT CFilterGraph::Disconnect(IPin* ppin) {
    if (ppin == nullptr) return E_POINTER;
    return ppin->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource() { return S_OK; }

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_events.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
    }
    m_eventRaised.notify_all();
    return S_OK;
}

std::vector<GraphEvent> CFilterGraph::Events() {
    std::lock_guard<std::mutex> lock(m_eventLock);
    return m_events;
}

BOOL CFilterGraph::WaitForEvent(LONG code, DWORD dwMilliseconds) {
    std::unique_lock<std::mutex> lock(m_eventLock);
    const auto raised = [&] {
        return std::any_of(m_events.begin(), m_events.end(), [&](const GraphEvent& e) { return e.code == code; });
    };
    return m_eventRaised.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), raised) ? TRUE : FALSE;
}

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
    // Depth-first over the downstream links: a filter is listed after
    // everything it feeds.
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> visited;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
        if (!visited.insert(filter).second) return;
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* pin : pins) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
            if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) continue;
            IBaseFilter* downstream = OwnerOf(peer);
            peer->Release();
            if (downstream == nullptr) continue;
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

HRESULT CFilterGraph::SetStateAll(FILTER_STATE target) {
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
                hr = filter->Run(0);
                break;
        }
        if (FAILED(hr)) return hr;
        if (hr != S_OK && result == S_OK) result = hr;
    }
    m_state = target;
    return result;
}

HRESULT CFilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state == State_Stopped) {
        const HRESULT hr = SetStateAll(State_Paused);
        if (FAILED(hr)) return hr;
    }
    return SetStateAll(State_Running);
}

HRESULT CFilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return SetStateAll(State_Paused);
}

HRESULT CFilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return SetStateAll(State_Stopped);
}

std::vector<IMediaSeeking*> CFilterGraph::RendererSeeking() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IMediaSeeking*> seekers;
    for (const Entry& e : m_filters) {
        bool feedsOthers = false;
        std::vector<IPin*> pins = PinsOf(e.filter);
        for (IPin* pin : pins) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
                SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
                feedsOthers = true;
                peer->Release();
            }
        }
        ReleaseAll(pins);
        if (feedsOthers) continue;
        IMediaSeeking* seeking = nullptr;
        if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
            seekers.push_back(seeking);
        }
    }
    return seekers;
}

template <typename Call>
HRESULT CFilterGraph::AskFirstSeeking(Call call) {
    std::vector<IMediaSeeking*> seekers = RendererSeeking();
    HRESULT hr = E_NOTIMPL;
    if (!seekers.empty()) hr = call(seekers.front());
    for (IMediaSeeking* s : seekers) s->Release();
    return hr;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    std::vector<IMediaSeeking*> seekers = RendererSeeking();
    HRESULT result = seekers.empty() ? E_NOTIMPL : S_OK;
    for (IMediaSeeking* s : seekers) {
        const HRESULT hr = s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        s->Release();
    }
    return result;
}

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
HRESULT CFilterGraph::SetRate(double dRate) { BP_ASK(SetRate(dRate)); }
HRESULT CFilterGraph::GetRate(double* p) { BP_ASK(GetRate(p)); }
HRESULT CFilterGraph::GetPreroll(LONGLONG* p) { BP_ASK(GetPreroll(p)); }
#undef BP_ASK
