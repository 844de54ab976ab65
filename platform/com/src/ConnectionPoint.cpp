/*
 * Keeps the sinks that listen to one outgoing interface of a container and fires events at them.
 * Advise puts a sink into a slot and hands out a cookie made from the slot number, Unadvise
 * empties that slot, and FireInvoke walks the slots in order. One mutex guards the slot list, and
 * it is let go before a sink's Invoke or final Release runs.
 */
#include "com/ConnectionPoint.h"

CConnectionPoint::CConnectionPoint(IConnectionPointContainer* container, REFIID iid)
    : m_container(container), m_iid(iid) {}

CConnectionPoint::~CConnectionPoint() {
    for (IUnknown* sink : m_sinks) {
        if (sink) sink->Release();
    }
}

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Counting goes to the container, so a client that holds this point keeps the container alive.
ULONG CConnectionPoint::AddRef() { return m_container->AddRef(); }
ULONG CConnectionPoint::Release() { return m_container->Release(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = m_container;
    m_container->AddRef();
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    IUnknown* sink = nullptr;
    // The sink is asked for m_iid itself. The reference that QueryInterface gives is the one that
    // Unadvise or the destructor releases.
    if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(&sink))) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first empty slot is used again: with slots 0 and 2 taken, the new sink goes to slot 1
    // and gets cookie 2. Adding 1 keeps 0 free to mean no connection.
    size_t slot = 0;
    while (slot < m_sinks.size() && m_sinks[slot]) ++slot;
    if (slot == m_sinks.size()) m_sinks.push_back(nullptr);
    m_sinks[slot] = sink;
    *pdwCookie = static_cast<DWORD>(slot + 1);
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (dwCookie == 0 || dwCookie > m_sinks.size() || !m_sinks[dwCookie - 1]) return CONNECT_E_NOCONNECTION;
        sink = m_sinks[dwCookie - 1];
        // The slot is emptied, not erased, since erasing would shift later sinks away from their
        // cookies.
        m_sinks[dwCookie - 1] = nullptr;
    }
    sink->Release();  // outside the lock: the sink may call back
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

size_t CConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (IUnknown* sink : m_sinks) count += sink ? 1 : 0;
    return count;
}

IUnknown* CConnectionPoint::SinkAt(size_t slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot >= m_sinks.size() || !m_sinks[slot]) return nullptr;
    // The reference is taken under the lock, so an Unadvise on another thread cannot drop the last
    // one first. The caller must release it.
    m_sinks[slot]->AddRef();
    return m_sinks[slot];
}

HRESULT CConnectionPoint::FireInvoke(DISPID dispid, VARIANT* args, UINT count) {
    HRESULT hr = S_OK;
    DISPPARAMS params{args, nullptr, count, 0};
    // The size is read again on each pass because a sink may advise or unadvise during its call. A
    // sink added in a later slot is called in this same round.
    for (size_t slot = 0;; ++slot) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (slot >= m_sinks.size()) break;
        }
        IUnknown* sink = SinkAt(slot);
        if (!sink) continue;
        // The stored pointer is the sink's dispatch interface (the IID asked for in Advise).
        auto* dispatch = static_cast<IDispatch*>(sink);
        VARIANT result;
        VariantInit(&result);
        // Each call overwrites hr, so the caller gets the result of the last sink called, or S_OK
        // when there was none.
        hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
        sink->Release();
    }
    return hr;
}

namespace bpcom {

HRESULT FindConnectionPointIn(CConnectionPoint* const* points, size_t count, REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (points[i]->Iid() == riid) return points[i]->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(ppCP));
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace bpcom
