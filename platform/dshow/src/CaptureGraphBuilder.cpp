/*
 * Finds interfaces and pins in a filter graph by walking from a given filter. FindInterface asks
 * the filter and its own pins through FindOn, then follows the connections in either direction
 * with FindAlong. FindPin picks the pin with a given number among those that meet the caller's
 * conditions. The graph set by SetFiltergraph is held for GetFiltergraph, while the searches start
 * from the objects passed in.
 */
#include "dshow/CaptureGraphBuilder.h"

#include <set>

#include "dshow/GraphUtil.h"

using namespace dshowgraph;

namespace {

// Searches the filter, then its pins, for riid.
bool FindOn(IBaseFilter* filter, REFIID riid, void** ppint) {
    // Needs both a success code and a non-null pointer, so a caller never gets success without an
    // object.
    if (SUCCEEDED(filter->QueryInterface(riid, ppint)) && *ppint != nullptr) return true;
    *ppint = nullptr;
    std::vector<IPin*> pins = PinsOf(filter);
    bool found = false;
    for (IPin* pin : pins) {
        // After the first hit the later pins are not asked, which keeps the found pointer from
        // being overwritten and its reference lost.
        if (!found && SUCCEEDED(pin->QueryInterface(riid, ppint)) && *ppint != nullptr) found = true;
        if (!found) *ppint = nullptr;
    }
    ReleaseAll(pins);
    return found;
}

// Breadth-first over the links leaving `start` in `dir` (output: downstream).
bool FindAlong(IBaseFilter* start, PIN_DIRECTION dir, REFIID riid, void** ppint) {
    std::vector<IBaseFilter*> level{start};
    // Each entry in level owns one reference, so the start filter needs one too; the loop releases
    // it like the others.
    start->AddRef();
    // Keeps a filter reached by two paths from being searched twice. It may still be queued again,
    // which is why the depth limit is needed in a loop.
    std::set<IBaseFilter*> seen;
    bool found = false;
    // Bounded: a graph with a loop (which no graph should have) still ends.
    for (int depth = 0; depth < 64 && !level.empty(); ++depth) {
        std::vector<IBaseFilter*> next;
        for (IBaseFilter* filter : level) {
            // After a hit the loop goes on with empty pin lists, only to release the filters left
            // in this level.
            std::vector<IPin*> pins = found ? std::vector<IPin*>{} : PinsOf(filter);
            for (IPin* pin : pins) {
                IPin* peer = found ? nullptr : PeerOf(pin, dir);
                if (peer == nullptr) continue;
                // The peer pin is asked before the filter that owns it, so the nearest object
                // wins.
                if (SUCCEEDED(peer->QueryInterface(riid, ppint)) && *ppint != nullptr) {
                    found = true;
                } else {
                    *ppint = nullptr;
                    IBaseFilter* neighbour = OwnerOf(peer);
                    // insert().second is true only the first time a filter is met, so FindOn is
                    // skipped for one already searched.
                    if (neighbour != nullptr && seen.insert(neighbour).second && FindOn(neighbour, riid, ppint)) {
                        found = true;
                    }
                    // The neighbour's reference moves into next and is released when that level is
                    // processed, or after the loop.
                    if (neighbour != nullptr) next.push_back(neighbour);
                }
                peer->Release();
            }
            ReleaseAll(pins);
            filter->Release();
        }
        level = std::move(next);
        if (found) break;
    }
    // After a hit or at the depth limit, level still holds filters that were never visited, and
    // their references are dropped here.
    for (IBaseFilter* f : level) f->Release();
    return found;
}

}  // namespace

CCaptureGraphBuilder::CCaptureGraphBuilder(LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(L"CCaptureGraphBuilder", pUnk, phr) {}

CCaptureGraphBuilder::~CCaptureGraphBuilder() {
    if (m_pGraph != nullptr) m_pGraph->Release();
}

CUnknown* CCaptureGraphBuilder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CCaptureGraphBuilder(pUnk, phr);
}

HRESULT CCaptureGraphBuilder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCaptureGraphBuilder::SetFiltergraph(IGraphBuilder* pfg) {
    if (pfg == nullptr) return E_POINTER;
    // The graph can be set only once; a second call fails and leaves the first graph in place.
    if (m_pGraph != nullptr) return E_UNEXPECTED;
    pfg->AddRef();
    m_pGraph = pfg;
    return S_OK;
}

HRESULT CCaptureGraphBuilder::GetFiltergraph(IGraphBuilder** ppfg) {
    if (ppfg == nullptr) return E_POINTER;
    *ppfg = m_pGraph;
    if (m_pGraph == nullptr) return E_UNEXPECTED;
    m_pGraph->AddRef();
    return S_OK;
}

// Looks at the filter itself first, then downstream, then upstream. LOOK_UPSTREAM_ONLY skips the
// downstream walk and LOOK_DOWNSTREAM_ONLY the upstream one; another category, or null, allows
// both. The second GUID is ignored.
HRESULT CCaptureGraphBuilder::FindInterface(const GUID* pCategory, const GUID*, IBaseFilter* pf, REFIID riid,
                                            void** ppint) {
    if (pf == nullptr || ppint == nullptr) return E_POINTER;
    *ppint = nullptr;
    if (FindOn(pf, riid, ppint)) return S_OK;
    const bool upOnly = pCategory != nullptr && *pCategory == LOOK_UPSTREAM_ONLY;
    const bool downOnly = pCategory != nullptr && *pCategory == LOOK_DOWNSTREAM_ONLY;
    if (!upOnly && FindAlong(pf, PINDIR_OUTPUT, riid, ppint)) return S_OK;
    if (!downOnly && FindAlong(pf, PINDIR_INPUT, riid, ppint)) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CCaptureGraphBuilder::FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                      const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) {
    if (pSource == nullptr || ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    // Pins carry no categories here: a category matches nothing.
    if (pCategory != nullptr || num < 0) return E_FAIL;
    const auto matches = [&](IPin* pin) {
        PIN_DIRECTION dir;
        if (FAILED(pin->QueryDirection(&dir)) || dir != pindir) return false;
        if (fUnconnected) {
            IPin* peer = nullptr;
            // ConnectedTo hands over a reference to the peer; only its presence matters, so it is
            // released at once.
            const bool connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr;
            if (peer != nullptr) peer->Release();
            if (connected) return false;
        }
        return PinHasMajorType(pin, pType);
    };
    IPin* asPin = nullptr;
    if (SUCCEEDED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(&asPin)))) {
        // A pin stands for itself.
        if (num == 0 && matches(asPin)) {
            *ppPin = asPin;
            // The reference from QueryInterface passes to the caller, so no further AddRef is
            // needed.
            return S_OK;
        }
        asPin->Release();
        return E_FAIL;
    }
    IBaseFilter* filter = nullptr;
    if (FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) return E_NOINTERFACE;
    std::vector<IPin*> pins = PinsOf(filter);
    filter->Release();
    int seen = 0;
    for (IPin* pin : pins) {
        // The short-circuit makes seen count matching pins only. With num 1, the first match
        // compares 0 with 1 and moves on, and the second compares 1 with 1 and is taken.
        if (*ppPin == nullptr && matches(pin) && seen++ == num) {
            *ppPin = pin;
            // ReleaseAll below drops the list's references, so the caller's pin needs one of its
            // own.
            pin->AddRef();
        }
    }
    ReleaseAll(pins);
    return *ppPin != nullptr ? S_OK : E_FAIL;
}
