// Connection points and the Global Interface Table, used across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com/ComBase.h"
#include "com/ConnectionPoint.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Library.h"
#include "TestSupport.h"

namespace {

// Checks that events fired through a connection point reach a listening sink, and that an
// interface registered in the Global Interface Table can be fetched from another thread and from a
// separately loaded library. In the first test CSource packs the arguments into VARIANTs, its
// connection point calls Invoke on the advised sink, and CSink unpacks them into two vectors that
// the test reads after joining the worker. In the second test the table's cookie stands in for the
// pointer, and the table's reference keeps the source alive until the cookie is revoked. Both
// objects start without a reference, so a test must take one before letting anything else query or
// release them.
BP_DEFINE_GUID(DIID_ITestEvents, 0x9BFBFF9C, 0x0001, 0x0002, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A);
// Differs from the event interface's identifier in its last byte alone, so a lookup has to compare
// the whole GUID to tell them apart.
BP_DEFINE_GUID(IID_ITestSource, 0x9BFBFF9C, 0x0001, 0x0002, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B);
constexpr DISPID kOnStreamIndexed = 1;

// An event sink that records what it receives.
class CSink final : public IDispatch, public CUnknown {
public:
    CSink() : CUnknown(L"sink", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast selects the IDispatch base before the pointer becomes void**; with several
        // bases, the object's own address need not be the interface's address.
        if (riid == DIID_ITestEvents || riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        EXPECT_EQ(riid, IID_NULL);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        if (dispid != kOnStreamIndexed) return DISP_E_MEMBERNOTFOUND;
        // The check for two arguments comes before the indexed reads below, and its failure code
        // goes back to whoever fired the event.
        HRESULT hr = bpcom::CheckDispatchArgs(params, flags, 2);
        if (FAILED(hr)) return hr;
        LONGLONG duration = 0;
        VARIANT_BOOL complete = 0;
        // Indexes count in declaration order: 0 is the duration and 1 the completion flag,
        // matching the array built in Fire_OnStreamIndexed.
        if (FAILED(hr = bpcom::DispatchArgI8(params, 0, &duration))) return hr;
        if (FAILED(hr = bpcom::DispatchArgBool(params, 1, &complete))) return hr;
        // Both values are stored after both conversions have succeeded, so the vectors stay
        // equally long and entry i of each belongs to the same event. There is no lock: a test
        // must join the firing thread before it reads them.
        durations.push_back(duration);
        flags_.push_back(complete);
        return S_OK;
    }
    std::vector<LONGLONG> durations;
    std::vector<VARIANT_BOOL> flags_;
};

// A connectable source with one outgoing dispatch interface.
class CSource final : public IConnectionPointContainer, public CUnknown {
public:
    // The connection point is a member that gets its owner's address, so it cannot outlive the
    // source.
    CSource() : CUnknown(L"source", nullptr), m_point(this, DIID_ITestEvents) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // ITestSource adds no methods here; its identifier is answered with the container pointer,
        // which lets the table test register the object under an interface of its own.
        if (riid == IID_IConnectionPointContainer || riid == IID_ITestSource)
            return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        // The search runs over an array of pointers, so a second outgoing interface would need
        // another entry here and a matching count below.
        CConnectionPoint* points[] = {&m_point};
        return bpcom::FindConnectionPointIn(points, 1, riid, ppCP);
    }
    HRESULT Fire_OnStreamIndexed(LONGLONG duration, bool complete) {
        // Arguments are listed in declaration order. An integer and a boolean own no memory, so
        // the VARIANTs need no VariantClear.
        VARIANT args[2] = {bpcom::VariantFromI8(duration), bpcom::VariantFromBool(complete)};
        return m_point.FireInvoke(kOnStreamIndexed, args, 2);
    }
    CConnectionPoint m_point;
};

TEST(Events, AdviseFireUnadviseDeliversArgumentsInDeclarationOrder) {
    // A baseline rather than zero, since other objects may be alive in the process when this test
    // starts.
    LONG before = CBaseObject::ObjectsActive();
    auto* source = new CSource();
    IConnectionPointContainer* container = nullptr;
    // This query takes the first reference to the new source. The raw pointer stays usable for
    // firing as long as the container reference is held.
    ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    // The source implements this interface itself but does not send events through it, so there is
    // no connection point for it.
    EXPECT_EQ(container->FindConnectionPoint(IID_ITestSource, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID_ITestEvents, &point), S_OK);

    auto* sink = new CSink();
    // The test's own reference keeps the sink alive after Unadvise, when its recorded values are
    // still to be read.
    sink->NonDelegatingAddRef();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetOwner(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(source->Fire_OnStreamIndexed(123'456'789LL, true), S_OK);

    // The event comes from the indexing thread.
    std::thread worker([&] { EXPECT_EQ(source->Fire_OnStreamIndexed(42, false), S_OK); });
    // Joining here orders the worker's writes to the sink before the reads below, and keeps the
    // source alive while the worker uses it.
    worker.join();

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie works once; the second attempt finds no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->Fire_OnStreamIndexed(7, true), S_OK) << "nobody listens any more";

    // Two of the three fired events arrived: the one with duration 7 came after Unadvise.
    ASSERT_EQ(sink->durations.size(), 2u);
    EXPECT_EQ(sink->durations[0], 123'456'789LL);
    // VARIANT_TRUE is -1, not 1, so the C++ true must have been converted on the way.
    EXPECT_EQ(sink->flags_[0], VARIANT_TRUE);
    EXPECT_EQ(sink->durations[1], 42);
    EXPECT_EQ(sink->flags_[1], VARIANT_FALSE);

    // A sink without the event interface is refused.
    auto* stranger = new CSource();
    stranger->NonDelegatingAddRef();
    // CSource answers neither the event interface nor IDispatch, so the connection point has
    // nothing to call.
    EXPECT_EQ(point->Advise(stranger->GetOwner(), &cookie), CONNECT_E_CANNOTCONNECT);
    stranger->NonDelegatingRelease();

    point->Release();
    container->Release();
    sink->NonDelegatingRelease();
    // Had Advise, Unadvise or the refused attempt kept a reference, an object would still be
    // counted here.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Events, GlobalInterfaceTableCookieResolvesToTheSameObjectOnAnotherThread) {
    IGlobalInterfaceTable* git = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(&git)),
              S_OK);
    auto* source = new CSource();
    IConnectionPointContainer* registered = nullptr;
    ASSERT_EQ(source->NonDelegatingQueryInterface(IID_ITestSource, reinterpret_cast<void**>(&registered)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(registered, IID_ITestSource, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    registered->Release();  // the table holds the object now

    // Holds an address for comparison after the join, not a reference; the table keeps the object
    // itself alive.
    std::atomic<void*> seen{nullptr};
    std::thread other([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        IGlobalInterfaceTable* table = nullptr;
        // A failed ASSERT leaves the lambda, not the test. The address then stays null and the
        // comparison after the join fails too.
        ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                   reinterpret_cast<void**>(&table)),
                  S_OK);
        EXPECT_EQ(table, git) << "one table per process";
        IConnectionPointContainer* got = nullptr;
        ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestSource, reinterpret_cast<void**>(&got)), S_OK);
        seen = got;
        got->Release();
        // Interface pointers are given back before CoUninitialize ends this thread's use of COM.
        table->Release();
        CoUninitialize();
    });
    other.join();
    // The source is cast to the interface first, so that both sides are addresses of the same base
    // before they become void pointers.
    EXPECT_EQ(seen.load(), static_cast<void*>(static_cast<IConnectionPointContainer*>(source)));

    // Another library, with its own copy of the layer, finds the same object.
    bpcom::CLibrary probe;
    std::string error;
    ASSERT_EQ(probe.Load(bptest::BinDir() / "com_git_probe.so", &error), S_OK) << error;
    using ProbeFn = HRESULT (*)(DWORD, REFIID, void**);
    // The symbol comes back untyped, so this signature must match the exported function's exactly;
    // the compiler cannot check it.
    auto probeGet = reinterpret_cast<ProbeFn>(probe.Symbol("ProbeGetInterfaceFromGlobal"));
    ASSERT_NE(probeGet, nullptr);
    IConnectionPointContainer* fromLibrary = nullptr;
    ASSERT_EQ(probeGet(cookie, IID_ITestSource, reinterpret_cast<void**>(&fromLibrary)), S_OK);
    EXPECT_EQ(fromLibrary, static_cast<IConnectionPointContainer*>(source));
    fromLibrary->Release();

    ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);  // frees the source
    void* none = nullptr;
    // A revoked cookie is refused both for lookup and for a second revocation.
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_ITestSource, &none), E_INVALIDARG);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    git->Release();

    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as a success and adds to the thread's count, hence two CoUninitialize
    // calls below.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
