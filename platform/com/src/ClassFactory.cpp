/*
 * Turns a library's table of class templates into class factories and objects. GetClassObject
 * finds the entry for a class id and wraps it in a factory, whose CreateInstance passes that entry
 * to CreateFromTemplate. Factories keep a pointer into the table, so the table must outlive them.
 * A live factory also counts as an active object, which makes CanUnloadNow answer S_FALSE.
 */
#include "com/ClassFactory.h"

#include <new>

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(L"Class factory"), m_pTemplate(pTemplate) {}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CClassFactory::Release() {
    // The count is kept in a local because members cannot be read after the delete.
    LONG count = --m_cRef;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return bpcom::CreateFromTemplate(*m_pTemplate, pUnkOuter, riid, ppv);
}

// The lock count belongs to the library, not to this factory, so a lock outlasts the factory and
// needs its own matching unlock.
HRESULT CClassFactory::LockServer(BOOL fLock) {
    if (fLock) bpcom::LockModule();
    else bpcom::UnlockModule();
    return S_OK;
}

namespace bpcom {

HRESULT CreateFromTemplate(const CFactoryTemplate& entry, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The outer object must hold the inner one by its non-delegating IUnknown.
    if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* object = entry.CreateInstance(pUnkOuter, &hr);
    // A creator that returns null without setting an error is reported as out of memory.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // Deleted directly, since no reference has been taken yet.
        delete object;
        return hr;
    }
    // Hold one reference across the query so a failed query frees the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Tested before the search, so an unsupported interface gives E_NOINTERFACE even for an
    // unknown class.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(rclsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        return GetInterface(static_cast<IClassFactory*>(factory), ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

void RunInitRoutines(const CFactoryTemplate* templates, int count, BOOL bLoading) {
    for (int i = 0; i < count; ++i) {
        if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(bLoading, templates[i].m_ClsID);
    }
}

}  // namespace bpcom
