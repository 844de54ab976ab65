// The cache cleaner as a COM server: exports, registration, creation by class
// id and by path, its properties, logging set-up and connection point.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "VarnellTestSupport.h"
#include "com/ComBase.h"
#include "com/ConnectionPoint.h"
#include "com/Export.h"
#include "com/Registration.h"

namespace {

using cleanertest::Bstr;
namespace fs = std::filesystem;

// A file that does not exist counts as not mentioning the text, so the negative checks also hold
// before a registration file has been created. The match is a plain substring: tests look for a
// whole line to prove presence, but for the bare class id to prove absence, which catches a line
// with a different path or name too.
bool FileMentions(const fs::path& file, const std::string& text) {
    std::error_code ec;
    return fs::exists(file, ec) && bptest::ReadFile(file).find(text) != std::string::npos;
}

// Goes through the registration files, unlike cleanertest::CreateCacheUtil, which names the
// library by path. On S_OK the caller owns one reference and must release it.
HRESULT CreateByClassId(ICacheUtil** util) {
    return CoCreateInstance(CLSID_CacheUtil, nullptr, CLSCTX_INPROC_SERVER, IID_ICacheUtil, reinterpret_cast<void**>(util));
}

// The only test that writes the machine registration file (beside the build's
// bin/), so that parallel test processes do not see each other's lines.
TEST(VarnellServer, CreatedByClassIdAfterRegistrationForMachineThenUser) {
    bptest::ScopedXdgHome home;
    bpcom::CLibrary library;
    std::string error;
    ASSERT_EQ(library.Load(cleanertest::VarnellPath(), &error), S_OK) << error;
    auto registerServer = reinterpret_cast<PFN_DllRegisterServer>(library.Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(library.Symbol("DllUnregisterServer"));
    auto install = reinterpret_cast<PFN_DllInstall>(library.Symbol("DllInstall"));
    ASSERT_TRUE(registerServer && unregisterServer && install);

    const fs::path machineFile = bpcom::RegistrationFile(bpcom::RegistrationScope::Machine, bpcom::ProgramPath());
    const fs::path userFile = bpcom::RegistrationFile(bpcom::RegistrationScope::User, {});
    const std::string clsid = "{7D531112-9F5B-4266-B717-8C005D98AB9D}";
    // The expected entry has three fields separated by tabs: class id, library path, class name.
    // The path is made canonical because the entry is expected to hold it with symbolic links
    // resolved.
    const std::string line = clsid + "\t" + fs::canonical(cleanertest::VarnellPath()).string() + "\tCacheUtil Class";

    ICacheUtil* util = nullptr;
    // Proves the starting state. A line left behind in the machine file by an interrupted run
    // would make this fail, and the later successes would then prove nothing.
    ASSERT_EQ(CreateByClassId(&util), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(FileMentions(machineFile, line)) << machineFile;
    ASSERT_EQ(CreateByClassId(&util), S_OK);
    LONGLONG limit = 0;
    EXPECT_EQ(util->get_SizeLimit(&limit), S_OK);
    // The default does not fit in 32 bits: cut to an unsigned 32-bit value it would read
    // 825,032,704, so this also shows that the full 64 bits come through.
    EXPECT_EQ(limit, 5'120'000'000LL);
    util->Release();

    // A longer word that starts with "user" keeps machine registration.
    EXPECT_EQ(install(TRUE, L"userx"), S_OK);
    EXPECT_TRUE(FileMentions(machineFile, line));
    EXPECT_FALSE(FileMentions(userFile, clsid));
    // Since "userx" is not "user", the removal works on the machine file as well, the same scope
    // the install above wrote to.
    EXPECT_EQ(install(FALSE, L"userx"), S_OK);
    EXPECT_FALSE(FileMentions(machineFile, clsid));
    // The library is still loaded in this process, yet creation fails: the lookup depends on the
    // registration lines, not on which modules are in memory.
    EXPECT_EQ(CreateByClassId(&util), REGDB_E_CLASSNOTREG);

    // "user" in any case switches to per-user registration for this and later calls.
    ASSERT_EQ(install(TRUE, L"USER"), S_OK);
    EXPECT_TRUE(FileMentions(userFile, line));
    // The machine line was removed above and must not come back, so the creation that follows can
    // succeed only through the user file.
    EXPECT_FALSE(FileMentions(machineFile, clsid));
    ASSERT_EQ(CreateByClassId(&util), S_OK);
    util->Release();
    // This export takes no scope argument. That it removes the user line shows the scope chosen by
    // DllInstall is remembered, which is also why the machine half of the test has to run first.
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(FileMentions(userFile, clsid));
    EXPECT_EQ(CreateByClassId(&util), REGDB_E_CLASSNOTREG);
}

// Follows the chain from library to factory to object without any registration, and uses
// CanUnloadNow at both ends to show that live objects hold the library and that none is left over.
TEST(VarnellServer, CreatedFromTheLibraryByPathWithTheFactoryRules) {
    bpcom::CLibrary library;
    std::string error;
    ASSERT_EQ(library.Load(cleanertest::VarnellPath(), &error), S_OK) << error;

    IClassFactory* factory = nullptr;
    // An interface id stands in for a class id that the library does not offer.
    EXPECT_EQ(library.GetClassObject(IID_ICacheUtil, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(library.GetClassObject(CLSID_CacheUtil, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The held factory alone is enough to refuse unloading.
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);

    ICacheUtil* util = nullptr;
    IUnknown* outer = factory;  // any live object will do as a would-be outer object
    // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal
    // here is due to the outer object and not to the requested interface.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&util)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICacheUtil, nullptr), E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICacheUtil, reinterpret_cast<void**>(&util)), S_OK);
    // The object does not depend on its factory, so the factory can go as soon as the object
    // exists.
    factory->Release();

    // Defaults and the stored-only properties.
    LONGLONG limit = 0;
    // Starts as a non-null junk pointer, so the null check below proves that the getter wrote its
    // result. The flag on the next line starts as the opposite of its default for the same reason.
    BSTR ext = reinterpret_cast<BSTR>(1);
    VARIANT_BOOL groups = VARIANT_FALSE;
    EXPECT_EQ(util->get_SizeLimit(&limit), S_OK);
    EXPECT_EQ(util->get_FileExt(&ext), S_OK);
    EXPECT_EQ(util->get_ProcessFileGroups(&groups), S_OK);
    EXPECT_EQ(limit, 5'120'000'000LL);
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(groups, VARIANT_TRUE);
    Bstr mkv("mkv");
    ASSERT_EQ(util->put_FileExt(mkv), S_OK);
    ASSERT_EQ(util->get_FileExt(&ext), S_OK);
    EXPECT_STREQ(ext, L"mkv");
    // The string handed out is not the one passed in, so the caller frees the returned copy while
    // the Bstr wrapper still frees its own.
    EXPECT_NE(ext, static_cast<BSTR>(mkv)) << "an equal but distinct string";
    SysFreeString(ext);
    EXPECT_EQ(util->get_SizeLimit(nullptr), E_POINTER);

    // The same properties through IDispatch, by DISPID.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(util->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // A property put passes the new value as a single argument named DISPID_PROPERTYPUT, hence one
    // argument and one named argument in DISPPARAMS. The value -1 is read back unchanged below, so
    // the setter does no range check on it.
    VARIANT arg = bpcom::VariantFromI8(-1);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &named, 1, 1};
    EXPECT_EQ(dispatch->Invoke(DISPID_CACHEUTIL_SIZELIMIT, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put,
                               nullptr, nullptr, nullptr),
              S_OK);
    VARIANT result;
    // The variant must be in a valid empty state before Invoke stores a result in it.
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(DISPID_CACHEUTIL_SIZELIMIT, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                               &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_I8);
    EXPECT_EQ(result.llVal, -1);
    EXPECT_EQ(dispatch->Invoke(99, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Both pointers count on the same object, so this one has to be released before the last
    // Release below can return 0.
    dispatch->Release();

    // A result of 0 shows that none of the calls above, including the failed ones, left a
    // reference behind. The object is gone at this point, which is what lets the library report
    // S_OK next.
    EXPECT_EQ(util->Release(), 0u);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

TEST(VarnellServer, MissingLibraryIsNotFoundWithItsFullPath) {
    bptest::TempDir dir;
    const fs::path missing = dir / "Varnell.so";
    bpcom::CLibrary library;
    std::string error;
    EXPECT_EQ(library.Load(missing, &error), VFW_E_NOT_FOUND);
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;

    void* object = nullptr;
    // Emptied so that the next check cannot pass on the text left by the first failed load.
    error.clear();
    EXPECT_EQ(bpcom::CreateInstanceFromLibrary(missing, CLSID_CacheUtil, nullptr, IID_ICacheUtil, &object, &error),
              VFW_E_NOT_FOUND);
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    EXPECT_EQ(object, nullptr);

    // Never looked up in the working folder or the loader's search path.
    EXPECT_EQ(library.Load("Varnell.so", &error), E_INVALIDARG);
    EXPECT_EQ(CoLoadLibrary(const_cast<LPOLESTR>(L"Varnell.so"), TRUE), nullptr);
    // A full path is accepted in form, but the file does not exist yet; this function reports
    // failure as a null handle rather than an HRESULT.
    EXPECT_EQ(CoLoadLibrary(const_cast<LPOLESTR>(missing.wstring().c_str()), TRUE), nullptr);
    // Kept in a named, writable string because CoLoadLibrary takes a non-const pointer.
    std::wstring real = cleanertest::VarnellPath().wstring();
    HINSTANCE handle = CoLoadLibrary(real.data(), TRUE);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dlsym(handle, "DllGetClassObject"), nullptr);
    CoFreeLibrary(handle);

    // A file that is not a library fails to load, with the path in the error.
    bptest::WriteFile(missing, "not a library");
    // The path is the same one that gave VFW_E_NOT_FOUND above; with a file now there, the code
    // changes to E_FAIL, so callers can tell a missing library from an unusable one.
    EXPECT_EQ(library.Load(missing, &error), E_FAIL);
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
}

// Answers the cleaner's event interface; it is never called.
class CEventSink final : public IDispatch, public CUnknown {
public:
    CEventSink() : CUnknown(L"sink", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A dispatch event interface adds no methods of its own to IDispatch, so both ids are
        // answered with the same pointer.
        if (riid == DIID__ICacheUtilEvents || riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // A fired event would arrive here; it is counted so that the test can assert the count stays
    // at 0.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ++calls;
        return S_OK;
    }
    int calls = 0;
};

TEST(VarnellServer, LoggingSetUpAndConnectionPoint) {
    bptest::ScopedXdgHome home;
    ICacheUtil* util = cleanertest::CreateCacheUtil();
    ASSERT_NE(util, nullptr);
    const fs::path log = home.root() / "BrevantPlayerLog.txt";
    EXPECT_EQ(util->InitializeLogging(nullptr), E_INVALIDARG);
    // The missing folders are not created for the log: the call fails, and the next check confirms
    // that nothing appeared on disk.
    EXPECT_EQ(util->InitializeLogging(Bstr((home.root() / "no/such/folder/log.txt").string())), E_FAIL);
    EXPECT_FALSE(fs::exists(home.root() / "no"));
    ASSERT_EQ(util->InitializeLogging(Bstr(log.string())), S_OK);
    EXPECT_TRUE(FileMentions(log, " INFO: CCacheUtil::InitializeLogging() - Logging successfully initialized\n"))
        << bptest::ReadFile(log);

    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(util->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ICacheUtilEvents, &point), S_OK);
    auto* sink = new CEventSink();
    // A new CUnknown starts with a count of 0. The test takes its own reference first, so that the
    // connection point letting go in Unadvise does not free the sink before the final
    // NonDelegatingRelease.
    sink->NonDelegatingAddRef();
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink->GetOwner(), &cookie), S_OK);

    // Nothing fires, not even during a clean-up.
    const fs::path cache = home.root() / "XDG_CACHE_HOME/Corvath/BrevantPlayer";
    // The folder is created empty, so the clean-up runs successfully with nothing to delete.
    fs::create_directories(cache);
    EXPECT_EQ(util->SetFolderPath(Bstr(cache.string()), VARIANT_FALSE), S_OK);
    EXPECT_EQ(util->PerformCleanup(), S_OK);
    EXPECT_EQ(sink->calls, 0);
    // The cookie from Advise identifies the connection to end. This is done before the point, its
    // container and the sink are released.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    container->Release();
    sink->NonDelegatingRelease();
    util->Release();
}

}  // namespace
