#include "com/ComBase.h"

namespace {

// Per library: every library links its own copy of this layer.
std::atomic<LONG> g_cActiveObjects{0};
std::atomic<LONG> g_cServerLocks{0};

}  // namespace

CBaseObject::CBaseObject(LPCWSTR pName) : m_pName(pName) { ++g_cActiveObjects; }

CBaseObject::~CBaseObject() { --g_cActiveObjects; }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects.load(); }

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      // Not aggregated: the object's own non-delegating IUnknown is its owner.
      m_pUnknown(pUnk ? pUnk : &m_ndUnknown) {}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(GetNonDelegatingUnknown(), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
    LONG count = --m_cRef;
    if (count == 0) {
        // A Release made by the destructor (e.g. of a cached interface of the
        // outer object) must not delete the object a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

HRESULT GetInterface(INonDelegatingUnknown* pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    auto* object = dynamic_cast<CUnknown*>(pUnk);
    if (!object) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return GetInterface(object->GetNonDelegatingUnknown(), ppv);
}

namespace bpcom {

void LockModule() { ++g_cServerLocks; }
void UnlockModule() { --g_cServerLocks; }
LONG ModuleLockCount() { return g_cServerLocks.load(); }

HRESULT CanUnloadNow() { return g_cActiveObjects.load() == 0 && g_cServerLocks.load() == 0 ? S_OK : S_FALSE; }

}  // namespace bpcom
