// Class objects: IClassFactory, the table of classes a library serves and the
// generic factory that DllGetClassObject hands out.
//
// A library lists its classes in a CFactoryTemplate array and answers
// DllGetClassObject with bpcom::GetClassObject(table, count, ...). Each
// template's create function returns a new CUnknown-derived object (with
// reference count 0) or null with *phr set; a class that cannot be
// aggregated sets CLASS_E_NOAGGREGATION when given an outer object.
#pragma once

#include "com/ComBase.h"

BP_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the library is loaded and FALSE when it is unloaded
// (by the library's own load code, through bpcom::RunInitRoutines); may be null.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const void* m_pSetupData;  // registration data of a filter, read by the filter layer

    BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid ? TRUE : FALSE; }
    CUnknown* CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) const { return m_lpfnNew(pUnkOuter, phr); }
};

// The factory for one template. Live factories count as objects of the
// library, so DllCanUnloadNow answers S_FALSE while a caller holds one.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override = default;
    std::atomic<LONG> m_cRef{0};
    const CFactoryTemplate* m_pTemplate;
};

namespace bpcom {

// DllGetClassObject over a template table: CLASS_E_CLASSNOTAVAILABLE for a
// class not in the table, E_NOINTERFACE unless riid is IUnknown or IClassFactory.
HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv);

// Creates one instance through a template, following the aggregation rules:
// with an outer object only IID_IUnknown may be asked for.
HRESULT CreateFromTemplate(const CFactoryTemplate& entry, IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Calls every template's init routine, in table order.
void RunInitRoutines(const CFactoryTemplate* templates, int count, BOOL bLoading);

}  // namespace bpcom
