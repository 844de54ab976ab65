/*
 * Creates COM objects from class ids and loads the libraries that implement them. CoCreateInstance
 * tries the Global Interface Table first, then the classes registered in process, then the
 * registration files through CoGetClassObject. That last route ends in GetClassFactory, which
 * loads a library on first use and remembers its entry point by path. CLibrary owns a loader
 * handle and closes it on destruction unless the handle was detached.
 */
#include "com/Library.h"

#include <atomic>
#include <dlfcn.h>
#include <map>
#include <mutex>

#include "com/Export.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Guid.h"
#include "com/Registration.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

// Classes registered in process (the graph's own objects) must be found by
// every library, as the program's registrations are on the original
// platform, though each library links its own copy of this layer. Like the
// Global Interface Table, the table hangs off one public unique symbol that
// the dynamic linker binds every copy to; it is reached only through its
// virtual calls, so every copy runs the code of the copy that made it.
struct IInProcessClassTable {
    // Copies of this layer in different libraries call each other through these slots, so a change
    // to their order or signatures needs all the copies rebuilt together.
    virtual void Register(REFCLSID rclsid, bpcom::InProcessCreateFn create) = 0;
    virtual bpcom::InProcessCreateFn Find(REFCLSID rclsid) = 0;

protected:
    // Protected, so the shared table cannot be deleted through this interface.
    ~IInProcessClassTable() = default;
};

extern "C" {
__attribute__((visibility("default"))) inline std::atomic<IInProcessClassTable*> bp_com_process_classes{nullptr};
}

namespace {

class CInProcessClassTable final : public IInProcessClassTable {
public:
    void Register(REFCLSID rclsid, bpcom::InProcessCreateFn create) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registering a class id again replaces the earlier function.
        m_classes[rclsid] = create;
    }
    bpcom::InProcessCreateFn Find(REFCLSID rclsid) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_classes.find(rclsid);
        return it == m_classes.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<CLSID, bpcom::InProcessCreateFn> m_classes;
};

// Lives for the whole process.
IInProcessClassTable* TheInProcessClasses() {
    // Acquire pairs with the release in the exchange below, so a table made by another thread is
    // seen fully built.
    IInProcessClassTable* table = bp_com_process_classes.load(std::memory_order_acquire);
    if (table) return table;
    auto* mine = new CInProcessClassTable();
    IInProcessClassTable* expected = nullptr;
    // When the exchange fails, it stores the winning table in `expected`, which is returned below.
    if (bp_com_process_classes.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
    delete mine;  // another thread or library was first
    return expected;
}

bpcom::InProcessCreateFn FindInProcessClass(REFCLSID rclsid) { return TheInProcessClasses()->Find(rclsid); }

HRESULT CreateGlobalInterfaceTable(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IGlobalInterfaceTable* table = bpcom::ProcessGlobalInterfaceTable();
    if (!table) return E_OUTOFMEMORY;
    return table->QueryInterface(riid, ppv);
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Libraries loaded through the registration file stay loaded for the process.
struct LoadedLibraries {
    std::mutex mutex;
    std::map<fs::path, void*> handles;
};

LoadedLibraries& TheLoadedLibraries() {
    static LoadedLibraries libraries;
    return libraries;
}

HRESULT GetClassFactory(const fs::path& file, REFCLSID rclsid, IClassFactory** factory, std::string* error) {
    LoadedLibraries& loaded = TheLoadedLibraries();
    // The lock covers loading and DllGetClassObject, so two threads cannot both load the same file
    // as new. Code run from there must not come back into this function on the same thread, as
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(loaded.mutex);
    // Declared after the lock, so on an early return the library is closed while the lock is still
    // held.
    bpcom::CLibrary library;
    auto it = loaded.handles.find(file);
    if (it == loaded.handles.end()) {
        HRESULT hr = library.Load(file, error);
        if (FAILED(hr)) return hr;
        hr = library.GetClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(factory), error);
        if (FAILED(hr)) return hr;  // the library is closed again
        // The map keeps the address of the entry point, not the loader handle, so later calls need
        // no symbol lookup. It is fetched before Detach, while the CLibrary still has the handle.
        // A library that gave no factory is not remembered, and the next request loads it afresh.
        loaded.handles[file] = library.Symbol("DllGetClassObject");
        library.Detach();
        return S_OK;
    }
    auto get = reinterpret_cast<PFN_DllGetClassObject>(it->second);
    HRESULT hr = get(rclsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    if (FAILED(hr)) SetError(error, "DllGetClassObject(" + bpcom::GuidToString(rclsid) + ") failed in " + file.string());
    return hr;
}

}  // namespace

// Looks at the registration files alone. The Global Interface Table and classes registered in
// process are handled in CoCreateInstance and are not found here.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD /*dwClsContext*/, LPVOID /*pvReserved*/, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    fs::path file;
    HRESULT hr = bpcom::LookUpClass(rclsid, &file);
    if (FAILED(hr)) return hr;
    IClassFactory* factory = nullptr;
    hr = GetClassFactory(file, rclsid, &factory, nullptr);
    if (FAILED(hr)) return hr;
    hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // CLSCTX_INPROC combines the in-process server and handler bits, and either one is enough.
    if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;  // no out-of-process servers here
    if (rclsid == CLSID_StdGlobalInterfaceTable) return CreateGlobalInterfaceTable(pUnkOuter, riid, ppv);
    // Asked before the registration files, so a class registered in process wins over a library
    // registered under the same id.
    if (bpcom::InProcessCreateFn create = FindInProcessClass(rclsid)) return create(pUnkOuter, riid, ppv);

    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

HINSTANCE CoLoadLibrary(LPOLESTR lpszLibName, BOOL /*bAutoFree*/) {
    if (!lpszLibName) return nullptr;
    fs::path file = WideToUtf8(lpszLibName);
    // Load brings its checks with it: a relative path or a missing file makes this function return
    // null.
    bpcom::CLibrary library;
    if (FAILED(library.Load(file))) return nullptr;
    // A second handle from the loader (counted), so the CLibrary can let its own go.
    HINSTANCE handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle;
}

void CoFreeLibrary(HINSTANCE hInst) {
    if (hInst) dlclose(hInst);
}

// Nothing to do, as GetClassFactory keeps its libraries loaded for the whole process.
void CoFreeUnusedLibraries() {}

namespace bpcom {

CLibrary::~CLibrary() {
    if (m_handle) dlclose(m_handle);
}

HRESULT CLibrary::Load(const fs::path& file, std::string* error) {
    // An object holds one library at a time; a second Load would lose the first handle.
    if (m_handle) return E_UNEXPECTED;
    if (!file.is_absolute()) {
        SetError(error, "library path is not absolute: " + file.string());
        return E_INVALIDARG;
    }
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        SetError(error, "library not found: " + file.string());
        return VFW_E_NOT_FOUND;
    }
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // dlerror clears its message when read, so it is called once and the result kept. It may
        // be null, which must not be added to a string.
        const char* why = dlerror();
        SetError(error, "cannot load library " + file.string() + ": " + (why ? why : "unknown error"));
        return E_FAIL;
    }
    m_file = file;
    return S_OK;
}

void* CLibrary::Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }

HRESULT CLibrary::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv, std::string* error) const {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto get = reinterpret_cast<PFN_DllGetClassObject>(Symbol("DllGetClassObject"));
    if (!get) {
        SetError(error, "no DllGetClassObject in " + m_file.string());
        return E_HANDLE;
    }
    HRESULT hr = get(rclsid, riid, ppv);
    if (FAILED(hr)) SetError(error, "DllGetClassObject(" + GuidToString(rclsid) + ") failed in " + m_file.string());
    return hr;
}

HRESULT CLibrary::CanUnloadNow() const {
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(Symbol("DllCanUnloadNow"));
    // A library without DllCanUnloadNow is reported as still in use.
    return canUnload ? canUnload() : S_FALSE;
}

// Takes the library path directly and skips registration, but shares the table of loaded libraries
// with CoGetClassObject, so a library used by both is loaded once.
HRESULT CreateInstanceFromLibrary(const fs::path& file, REFCLSID rclsid, LPUNKNOWN pUnkOuter, REFIID riid, void** ppv,
                                  std::string* error) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassFactory(file, rclsid, &factory, error);
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

// The table keeps the bare function pointer and has no way to remove it, so the library that holds
// `create` must stay loaded.
void RegisterInProcessClass(REFCLSID rclsid, InProcessCreateFn create) { TheInProcessClasses()->Register(rclsid, create); }

}  // namespace bpcom
