// Intelligent connection: links that do not connect directly, and outputs
// that have to reach a renderer, go through the filters of the filter
// table, highest merit first, each offered to the builder callback.
#include <cstring>
#include <string>

#include "com/Guid.h"
#include "com/Library.h"
#include "com/TaskMem.h"
#include "dshow/FilterGraph.h"
#include "dshow/FilterSetup.h"
#include "dshow/GraphUtil.h"
#include "dshow/MediaType.h"
#include "dshow/VfwErrors.h"

using namespace dshowgraph;

namespace {

// Chains longer than this are not tried: a decoder and a converter or two
// are all a real graph needs, and it bounds the search.
constexpr int kMaxDepth = 4;

// A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
std::wstring GuidText(REFGUID guid) {
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The name of a registered filter as the builder callback sees it.
class CFilterMoniker : public CUnknown, public IMoniker {
public:
    explicit CFilterMoniker(REFCLSID clsid)
        : CUnknown(L"CFilterMoniker", nullptr),
          m_name(L"@device:sw:" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\" + GuidText(clsid)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // The string is allocated with CoTaskMemAlloc and belongs to the caller, who frees it with
    // CoTaskMemFree.
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
        if (ppszDisplayName == nullptr) return E_POINTER;
        // The extra character is the terminator, which the memcpy below copies along with the
        // text.
        const size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
        *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (*ppszDisplayName == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*ppszDisplayName, m_name.c_str(), bytes);
        return S_OK;
    }

private:
    std::wstring m_name;
};

// The major and minor types an output pin offers (its connection type first
// when connected).
std::vector<RegisteredFilterType> OfferedTypes(IPin* pin) {
    std::vector<RegisteredFilterType> types;
    IEnumMediaTypes* e = nullptr;
    // Failure gives an empty list, which MayAccept reads as "unknown, try it" rather than "nothing
    // offered".
    if (FAILED(pin->EnumMediaTypes(&e)) || e == nullptr) return types;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    // Each media type returned is ours to free. Only its two GUIDs are kept, so the format block
    // goes with it.
    while (e->Next(1, &mt, &fetched) == S_OK && fetched == 1) {
        types.push_back(RegisteredFilterType{mt->majortype, mt->subtype});
        DeleteMediaType(mt);
    }
    e->Release();
    return types;
}

// The wildcard works one way only. A registered GUID_NULL matches whatever is offered, but an
// offered GUID_NULL matches only a registered GUID_NULL. A filter registered as video major type
// with a null subtype therefore takes every video subtype.
bool TypeMatches(const RegisteredFilterType& registered, const RegisteredFilterType& offered) {
    const auto wild = [](const GUID& g) { return g == GUID_NULL; };
    return (wild(registered.majorType) || registered.majorType == offered.majorType) &&
           (wild(registered.subType) || registered.subType == offered.subType);
}

// Whether the registered filter may take what the pin offers. A pin that
// lists no types, or a filter that registered none, is worth a try.
bool MayAccept(const RegisteredFilter& filter, const std::vector<RegisteredFilterType>& offered) {
    // One matching pair on one input pin is enough; output pins are ignored. This is only a cheap
    // filter on registration data, and the real answer comes from ConnectDirect.
    if (offered.empty()) return true;
    bool anyInput = false;
    for (const RegisteredFilterPin& pin : filter.pins) {
        if (pin.bOutput) continue;
        anyInput = true;
        if (pin.mediaTypes.empty()) return true;
        for (const RegisteredFilterType& r : pin.mediaTypes) {
            for (const RegisteredFilterType& o : offered) {
                if (TypeMatches(r, o)) return true;
            }
        }
    }
    // Reached without a match. If input pins were registered, their types rule the filter out; if
    // none were, there is nothing to judge by.
    return !anyInput;
}

// Goes by the registered pins, so a candidate can be dismissed without creating it.
bool HasOutputPins(const RegisteredFilter& filter) {
    for (const RegisteredFilterPin& pin : filter.pins) {
        if (pin.bOutput) return true;
    }
    return false;
}

// The filter's unconnected pins of one direction.
std::vector<IPin*> FreePins(IBaseFilter* filter, PIN_DIRECTION dir) {
    // Each pin from PinsOf carries a reference. Those returned pass it on to the caller, who must
    // release them; the others are released in the loop.
    std::vector<IPin*> pins = PinsOf(filter);
    std::vector<IPin*> free;
    for (IPin* pin : pins) {
        PIN_DIRECTION actual;
        IPin* peer = nullptr;
        const bool connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr;
        if (peer != nullptr) peer->Release();
        if (SUCCEEDED(pin->QueryDirection(&actual)) && actual == dir && !connected) {
            free.push_back(pin);
        } else {
            pin->Release();
        }
    }
    return free;
}

bool IsConnected(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return false;
    peer->Release();
    return true;
}

}  // namespace

// Asks the builder callback about a candidate, creates it and asks again.
// Null when the callback refuses it or it cannot be made.
static IBaseFilter* CreateCandidate(IAMGraphBuilderCallback* callback, const RegisteredFilter& candidate) {
    if (callback != nullptr) {
        // Our reference keeps the moniker alive during the call. A callback that wants it longer
        // takes its own, so the release below need not destroy it.
        auto* moniker = new CFilterMoniker(candidate.clsid);
        moniker->NonDelegatingAddRef();
        const HRESULT hr = callback->SelectedFilter(moniker);
        moniker->NonDelegatingRelease();
        if (FAILED(hr)) return nullptr;
    }
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        filter == nullptr) {
        return nullptr;
    }
    // A refusal at this point drops the only reference we hold on the new filter. On success that
    // reference passes to the caller.
    if (callback != nullptr && FAILED(callback->CreatedFilter(filter))) {
        filter->Release();
        return nullptr;
    }
    return filter;
}

HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
    // The mutex is recursive, so graph methods called during the search can lock it again on this
    // thread.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return ConnectVia(ppinOut, ppinIn, 0);
}

// Depth-first search for a chain from ppinOut to ppinIn. It tries a direct link, then hooks each
// candidate to ppinOut and calls itself from the candidate's free outputs. Calls at depth 0 to 3
// may insert a filter, while depth 4 only tries the direct link, so a chain holds at most four
// inserted filters.
HRESULT CFilterGraph::ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth) {
    HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
    // No filter in between can cure a wrong direction or a pin outside the graph, so these errors
    // end the search. At the depth limit the direct link's own error is returned.
    if (SUCCEEDED(hr) || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_NOT_IN_GRAPH || depth >= kMaxDepth) return hr;
    if (IsConnected(ppinOut) || IsConnected(ppinIn)) return VFW_E_ALREADY_CONNECTED;
    IAMGraphBuilderCallback* callback = BuilderCallback();
    const std::vector<RegisteredFilterType> offered = OfferedTypes(ppinOut);
    hr = VFW_E_CANNOT_CONNECT;
    // The loop runs over a copy of the table, so its lock is not held while candidates are created
    // and connected.
    for (const RegisteredFilter& candidate : RegisteredFilters()) {
        // A filter that registered no output pin cannot pass data on to ppinIn, so it is ruled out
        // before being created.
        if (candidate.merit <= MERIT_DO_NOT_USE || !HasOutputPins(candidate) || !MayAccept(candidate, offered)) continue;
        IBaseFilter* filter = CreateCandidate(callback, candidate);
        if (filter == nullptr) continue;
        bool linked = false;
        if (SUCCEEDED(AddFilter(filter, candidate.name.c_str()))) {
            std::vector<IPin*> inputs = FreePins(filter, PINDIR_INPUT);
            // Only the first free input is tried. If it refuses, the candidate is dropped even
            // when it has other inputs.
            if (!inputs.empty() && SUCCEEDED(ConnectDirect(ppinOut, inputs.front(), nullptr))) {
                std::vector<IPin*> outputs = FreePins(filter, PINDIR_OUTPUT);
                for (IPin* out : outputs) {
                    // The first output that reaches ppinIn wins. Further outputs are left
                    // unconnected.
                    if (!linked && SUCCEEDED(ConnectVia(out, ppinIn, depth + 1))) linked = true;
                }
                ReleaseAll(outputs);
            }
            ReleaseAll(inputs);
            // A filter that led nowhere leaves, and takes its links with it.
            if (!linked) RemoveFilter(filter);
        }
        // Gives up the reference from CreateCandidate. A linked filter lives on through the one
        // the graph holds.
        filter->Release();
        if (linked) {
            hr = S_OK;
            break;
        }
    }
    if (callback != nullptr) callback->Release();
    return hr;
}

HRESULT CFilterGraph::Render(IPin* ppinOut) { return RenderEx(ppinOut, 0, nullptr); }

HRESULT CFilterGraph::RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) {
    if (pPinOut == nullptr) return E_POINTER;
    // The only flag accepted is the one for existing renderers, and the context pointer must be
    // null.
    if (pvContext != nullptr || (dwFlags & ~AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0) return E_INVALIDARG;
    PIN_DIRECTION dir;
    if (FAILED(pPinOut->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (IsConnected(pPinOut)) return VFW_E_ALREADY_CONNECTED;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IBaseFilter* owner = OwnerOf(pPinOut);
    // Only the yes or no is needed, so the owner is released at once.
    const bool inGraph = owner != nullptr && InGraph(owner);
    if (owner != nullptr) owner->Release();
    if (!inGraph) return VFW_E_NOT_IN_GRAPH;
    return RenderPin(pPinOut, (dwFlags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS) != 0, 0);
}

// Offers ppinOut to the free inputs of filters already in the graph that have no output pins,
// leaving out the pin's own filter. It adds nothing to the graph, so a failure needs no undoing.
HRESULT CFilterGraph::TryExisting(IPin* ppinOut) {
    IBaseFilter* owner = OwnerOf(ppinOut);
    std::vector<IBaseFilter*> filters = Snapshot();
    bool linked = false;
    for (IBaseFilter* filter : filters) {
        // A renderer here is a filter without output pins.
        std::vector<IPin*> all = PinsOf(filter);
        bool hasOutputs = false;
        for (IPin* pin : all) {
            PIN_DIRECTION d;
            if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_OUTPUT) hasOutputs = true;
        }
        ReleaseAll(all);
        // After a link is made the loop still runs on, but skips the remaining filters.
        if (linked || hasOutputs || SameObject(owner, filter)) continue;
        std::vector<IPin*> inputs = FreePins(filter, PINDIR_INPUT);
        for (IPin* in : inputs) {
            if (!linked && SUCCEEDED(ConnectDirect(ppinOut, in, nullptr))) linked = true;
        }
        ReleaseAll(inputs);
    }
    for (IBaseFilter* filter : filters) filter->Release();
    if (owner != nullptr) owner->Release();
    return linked ? S_OK : VFW_E_CANNOT_RENDER;
}

// Like ConnectVia but without a target pin: a chain succeeds when it ends in a renderer, existing
// or new. TryExisting comes before the depth test, so a call at depth 4 can still use a renderer
// already in the graph but adds no filter.
HRESULT CFilterGraph::RenderPin(IPin* ppinOut, bool existingOnly, int depth) {
    // A free input of a renderer already in the graph first.
    if (SUCCEEDED(TryExisting(ppinOut))) return S_OK;
    if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
    IAMGraphBuilderCallback* callback = BuilderCallback();
    const std::vector<RegisteredFilterType> offered = OfferedTypes(ppinOut);
    HRESULT hr = VFW_E_CANNOT_RENDER;
    for (const RegisteredFilter& candidate : RegisteredFilters()) {
        // Filters without outputs stay in the running here, unlike in ConnectVia, because a
        // renderer is a valid end of the chain.
        if (candidate.merit <= MERIT_DO_NOT_USE || !MayAccept(candidate, offered)) continue;
        // Rendering to existing renderers adds only filters in between.
        if (existingOnly && !HasOutputPins(candidate)) continue;
        IBaseFilter* filter = CreateCandidate(callback, candidate);
        if (filter == nullptr) continue;
        bool rendered = false;
        if (SUCCEEDED(AddFilter(filter, candidate.name.c_str()))) {
            std::vector<IPin*> inputs = FreePins(filter, PINDIR_INPUT);
            if (!inputs.empty() && SUCCEEDED(ConnectDirect(ppinOut, inputs.front(), nullptr))) {
                std::vector<IPin*> outputs = FreePins(filter, PINDIR_OUTPUT);
                // A renderer ends the chain; otherwise each output goes on.
                rendered = outputs.empty();
                // Every output is tried, and one success is enough. With a splitter whose video
                // output renders and whose audio output does not, the filter stays and the call
                // returns S_OK.
                for (IPin* out : outputs) {
                    if (SUCCEEDED(RenderPin(out, existingOnly, depth + 1))) rendered = true;
                }
                ReleaseAll(outputs);
            }
            ReleaseAll(inputs);
            // Removed before the next candidate is tried, so that ppinOut is free again.
            if (!rendered) RemoveFilter(filter);
        }
        filter->Release();
        if (rendered) {
            hr = S_OK;
            break;
        }
    }
    if (callback != nullptr) callback->Release();
    return hr;
}

HRESULT CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT CFilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
HRESULT CFilterGraph::AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
HRESULT CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
HRESULT CFilterGraph::Abort() { return S_OK; }
HRESULT CFilterGraph::ShouldOperationContinue() { return S_OK; }
