// The object base of every COM class in this system: reference counting,
// aggregation and the per-library object count behind DllCanUnloadNow.
//
// A class derives from CUnknown, puts DECLARE_IUNKNOWN in its public part and
// overrides NonDelegatingQueryInterface, answering its own interfaces with
// GetInterface and passing everything else to its base:
//
//   STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//       if (riid == IID_IMine) return GetInterface(static_cast<IMine*>(this), ppv);
//       return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//   }
//
// When created with an outer object (aggregation) the public IUnknown methods
// go to the outer object; the outer object holds the inner one through its
// non-delegating IUnknown.
#pragma once

#include <atomic>

#include "com/Unknown.h"

// The inner side of an object: the methods that do not delegate to an outer object.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts live objects of the library it is compiled into (each library has its own copy).
class CBaseObject {
public:
    explicit CBaseObject(LPCWSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();
    LPCWSTR Name() const { return m_pName; }

private:
    LPCWSTR m_pName;  // static text, for debugging only
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk: the outer object when aggregated, else null (the object is its own owner).
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CUnknown() override = default;

    // The IUnknown that the public methods delegate to.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // The object's own identity: an IUnknown whose methods are the
    // non-delegating ones. An outer object holds its inner object by this.
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_ndUnknown; }

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // Forwards IUnknown to the non-delegating methods (a separate object so
    // that no cast between unrelated interfaces is needed).
    class NonDelegatingUnknown final : public IUnknown {
    public:
        explicit NonDelegatingUnknown(CUnknown* object) : m_object(object) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_object->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return m_object->NonDelegatingAddRef(); }
        ULONG Release() override { return m_object->NonDelegatingRelease(); }

    private:
        CUnknown* m_object;
    };

    NonDelegatingUnknown m_ndUnknown{this};
    const LPUNKNOWN m_pUnknown;
};

// AddRefs `pUnk` and stores it in *ppv; E_POINTER for a null ppv.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);
// For the non-delegating side of an object derived from CUnknown: hands out
// its GetNonDelegatingUnknown().
HRESULT GetInterface(INonDelegatingUnknown* pUnk, void** ppv);

// Public IUnknown of a class derived from CUnknown: everything goes to the owner.
#define DECLARE_IUNKNOWN                                                                     \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                               \
        return GetOwner()->QueryInterface(riid, ppv);                                        \
    }                                                                                        \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                 \
    ULONG Release() override { return GetOwner()->Release(); }

namespace bpcom {

// Server locks (IClassFactory::LockServer) of this library.
void LockModule();
void UnlockModule();
LONG ModuleLockCount();
// S_OK when no object of this library is alive and no lock is held, else S_FALSE.
HRESULT CanUnloadNow();

}  // namespace bpcom
