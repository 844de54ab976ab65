// Reference counting, aggregation and class factories of the COM base.
#include <gtest/gtest.h>

#include "com/ClassFactory.h"

namespace {

// These ids differ only in the last byte, so a comparison that stopped short of all 16 bytes would
// confuse interfaces and classes in the tests below.
BP_DEFINE_GUID(IID_ITestInner, 0x1a2b3c4d, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);
BP_DEFINE_GUID(IID_ITestOuter, 0x1a2b3c4d, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x81);
BP_DEFINE_GUID(CLSID_TestInner, 0x1a2b3c4d, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x90);
BP_DEFINE_GUID(CLSID_TestSolo, 0x1a2b3c4d, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x91);

struct ITestInner : IUnknown {
    virtual int Value() = 0;
};
struct ITestOuter : IUnknown {
    virtual int OuterValue() = 0;
};

// Can live alone or inside an outer object. Through DECLARE_IUNKNOWN its interface calls go to the
// owner, which is the outer object when there is one and otherwise itself; the NonDelegating
// methods act on this object's own interfaces and count.
class CInner : public ITestInner, public CUnknown {
public:
    explicit CInner(LPUNKNOWN outer) : CUnknown(L"inner", outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITestInner) return GetInterface(static_cast<ITestInner*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Value() override { return 7; }
    LONG Count() const { return m_cRef.load(); }

    static CUnknown* Create(LPUNKNOWN outer, HRESULT*) { return new CInner(outer); }
};

// Refuses an outer object by setting the failure code and returning null, which the factory is
// expected to pass on to its caller. CInner::Create accepts one, so the two templates cover both
// cases with the same class.
CUnknown* CreateSolo(LPUNKNOWN outer, HRESULT* phr) {
    if (outer) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    return new CInner(nullptr);
}

const CFactoryTemplate kTemplates[] = {
    {L"inner", &CLSID_TestInner, &CInner::Create, nullptr, nullptr},
    {L"solo", &CLSID_TestSolo, &CreateSolo, nullptr, nullptr},
};

// Aggregates CInner through the class factory, as a filter aggregates a helper.
class COuter : public ITestOuter, public CUnknown {
public:
    COuter() : CUnknown(L"outer", nullptr) {
        // The inner object's references are the outer's: take it without counting.
        m_cRef = 1;
        IClassFactory* factory = nullptr;
        m_hr = bpcom::GetClassObject(kTemplates, 2, CLSID_TestInner, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(m_hr)) {
            // Asking for IID_IUnknown gives back the inner object's own IUnknown, the pointer that
            // controls its lifetime. Interfaces obtained through it later count on this outer
            // object instead.
            m_hr = factory->CreateInstance(GetOwner(), IID_IUnknown, reinterpret_cast<void**>(&m_inner));
            factory->Release();
        }
        // Set directly rather than through a release, which would reach 0 and delete the object
        // during its own construction. The first successful query then brings the count to 1.
        m_cRef = 0;
    }
    ~COuter() override {
        // Null when the factory or the creation failed. Otherwise this drops the single reference
        // that keeps the inner object alive.
        if (m_inner) m_inner->Release();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ITestOuter) return GetInterface(static_cast<ITestOuter*>(this), ppv);
        // Asks the inner object's own IUnknown. Its ITestInner pointer would send the query back
        // to this object and recurse without end.
        if (riid == IID_ITestInner) return m_inner->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int OuterValue() override { return 11; }
    LONG Count() const { return m_cRef.load(); }
    // A constructor cannot return a result, so the outcome of the aggregation is left here for the
    // test to check.
    HRESULT m_hr = E_FAIL;
    IUnknown* m_inner = nullptr;  // the inner object's non-delegating IUnknown
};

TEST(ComBase, AggregatedInterfacesShareTheOuterCountAndFreeTogether) {
    // Taken as a baseline so that the checks measure just the objects made here.
    LONG before = CBaseObject::ObjectsActive();
    auto* outer = new COuter();
    ASSERT_EQ(outer->m_hr, S_OK);
    // The outer and the inner object; the factory used in the constructor has already been
    // released.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

    ITestOuter* pOuter = nullptr;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_ITestOuter, reinterpret_cast<void**>(&pOuter)), S_OK);
    EXPECT_EQ(outer->Count(), 1);

    ITestInner* pInner = nullptr;
    ASSERT_EQ(pOuter->QueryInterface(IID_ITestInner, reinterpret_cast<void**>(&pInner)), S_OK);
    EXPECT_EQ(pInner->Value(), 7);
    EXPECT_EQ(outer->Count(), 2) << "a reference on the inner interface counts on the outer object";

    // Any interface leads back to the outer object's identity.
    IUnknown* id1 = nullptr;
    IUnknown* id2 = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id1)), S_OK);
    ASSERT_EQ(pOuter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id2)), S_OK);
    EXPECT_EQ(id1, id2);
    ITestOuter* back = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_ITestOuter, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back->OuterValue(), 11);
    // One each for pOuter, pInner, id1, id2 and back, although two of them were obtained through
    // the inner interface.
    EXPECT_EQ(outer->Count(), 5);

    void* none = reinterpret_cast<void*>(1);
    // A class id is used as an interface id nobody implements. The pointer starts as 1 to prove
    // that a failed query sets it to null.
    EXPECT_EQ(pInner->QueryInterface(CLSID_TestSolo, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    back->Release();
    id1->Release();
    id2->Release();
    pInner->Release();
    // Four of the five references are gone, and the remaining one on pOuter still keeps both
    // objects alive.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    EXPECT_EQ(pOuter->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "both objects are freed with the last outer reference";
}

TEST(ComBase, ClassFactoryRulesAndUnloadCount) {
    // The test needs a process with no live objects or locks, since the later unload answers
    // depend on the total.
    ASSERT_EQ(bpcom::CanUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(bpcom::GetClassObject(kTemplates, 2, IID_ITestOuter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    // Here the class is found, but its factory does not offer the requested interface, so the code
    // differs from that of an unknown class above.
    EXPECT_EQ(bpcom::GetClassObject(kTemplates, 2, CLSID_TestSolo, IID_ITestInner, reinterpret_cast<void**>(&factory)),
              E_NOINTERFACE);
    ASSERT_EQ(bpcom::GetClassObject(kTemplates, 2, CLSID_TestSolo, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(bpcom::CanUnloadNow(), S_FALSE) << "a held factory keeps the library loaded";

    auto* outer = new COuter();
    // Holds the outer object across the failed calls; the matching release below takes the count
    // back to 0 and frees it with its inner object.
    outer->NonDelegatingAddRef();
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer->GetOwner(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    // CreateSolo would answer CLASS_E_NOAGGREGATION for this outer object, so E_NOINTERFACE shows
    // that the factory rejects an aggregated request for anything but IUnknown by itself.
    EXPECT_EQ(factory->CreateInstance(outer->GetOwner(), IID_ITestInner, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestInner, nullptr), E_POINTER);
    outer->NonDelegatingRelease();

    ITestInner* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestInner, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestOuter, &p), E_NOINTERFACE) << "the failed object is freed";

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    inner->Release();
    EXPECT_EQ(bpcom::CanUnloadNow(), S_FALSE) << "a server lock keeps the library loaded";
    // The factory that took the lock has been released, so the lock is undone at module level.
    bpcom::UnlockModule();
    // This also confirms that the object made for the failed ITestOuter request was freed, as it
    // would still count otherwise.
    EXPECT_EQ(bpcom::CanUnloadNow(), S_OK);
}

}  // namespace
