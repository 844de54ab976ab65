/*
 * Obtains the indexer object, either from a library beside this module or through COM
 * registration, and connects an event handler to it. Both ways of creating it fill the same
 * pointer, which AdviseEvents needs before it can subscribe. Listeners that are replaced or
 * disconnected are kept on a retired list, so that teardown can wait for their calls before they
 * are destroyed.
 */
#include "IndexerConnection.h"

#include <system_error>

#include "com/ComPtr.h"
#include "com/Registration.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace {

constexpr char kIndexerLibraryName[] = "KVZIndexer.so";

std::filesystem::path OwnModuleFile() {
    // Only the address matters: an object inside this module lets ModulePathOf find the file the
    // module was loaded from.
    static const int anchor = 0;
    return bpcom::ModulePathOf(&anchor);
}

}  // namespace

CIndexerConnection::CIndexerConnection() : CIndexerConnection(OwnModuleFile()) {}

CIndexerConnection::CIndexerConnection(std::filesystem::path moduleFile) : m_moduleFile(std::move(moduleFile)) {}

// The order matters: events stop and running calls are waited for, then the indexer is released,
// and only then are the listeners freed. The library is asked whether it can unload last, because
// an indexer still held here would itself count as in use.
CIndexerConnection::~CIndexerConnection() {
    DisconnectHandler();
    ReleaseIndexer();
    m_retiredListeners.clear();
    // An indexer object that someone else still holds keeps its code: the
    // library is then left loaded rather than pulled from under it.
    if (m_indexerModule.IsLoaded() && m_indexerModule.CanUnloadNow() != S_OK) m_indexerModule.Detach();
}

void CIndexerConnection::ReleaseIndexer() {
    m_pIKVZIndexer.Reset();
}

// Looks only in this module's own folder: for /opt/app/splitter.so the candidate is
// /opt/app/KVZIndexer.so. The object is made through the library's class factory, so it needs no
// registration.
HRESULT CIndexerConnection::LoadKVZIndexer() {
    std::error_code error;
    if (m_moduleFile.empty() || !std::filesystem::exists(m_moduleFile, error)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - FindFirstFile Failed";
        return E_FAIL;
    }
    std::filesystem::path folder = m_moduleFile.parent_path();
    if (folder.empty() || m_moduleFile.filename().empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - Failed to set filename";
        return E_FAIL;
    }
    std::filesystem::path candidate = folder / kIndexerLibraryName;
    if (!std::filesystem::exists(candidate, error)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - File does not exist at: "
                            << candidate.string();
        return E_INVALIDARG;
    }
    // A repeated call reuses the loaded library and only creates a new indexer object.
    if (!m_indexerModule.IsLoaded()) {
        HRESULT hr = m_indexerModule.Load(candidate);
        if (FAILED(hr)) {
            FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - LoadLibrary() Failed";
            return hr;
        }
    }
    if (m_indexerModule.Symbol("DllGetClassObject") == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - GetProcAddress() Failed";
        return E_HANDLE;
    }
    bpcom::ComPtr<IClassFactory> factory;
    HRESULT hr = m_indexerModule.GetClassObject(CLSID_KVZIndexer, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - CreateInstance(IClassFactory) Failed";
        return hr;
    }
    bpcom::ComPtr<IKVZIndexer> indexer;
    hr = factory->CreateInstance(nullptr, IID_IKVZIndexer, indexer.PutVoid());
    if (FAILED(hr)) {
        FILE_LOG(LOG_DEBUG) << "CKVZSplitterFilter::LoadKVZIndexer(EXITING) - CreateInstance(IKVZIndexer) Failed";
        return hr;
    }
    // Replaced only once everything has succeeded, so a failed call keeps the indexer held before.
    m_pIKVZIndexer = std::move(indexer);
    return hr;
}

// Leaves m_indexerModule alone, since COM loads the library itself; the destructor's unload check
// does not cover it.
HRESULT CIndexerConnection::CreateRegisteredIndexer() {
    bpcom::ComPtr<IKVZIndexer> indexer;
    HRESULT hr = CoCreateInstance(CLSID_KVZIndexer, nullptr, CLSCTX_INPROC_SERVER, IID_IKVZIndexer, indexer.PutVoid());
    if (FAILED(hr)) return hr;
    m_pIKVZIndexer = std::move(indexer);
    return hr;
}

// Without an indexer this returns before touching an existing subscription. Otherwise the old
// listener is retired first, so one handler connection is tracked at a time.
void CIndexerConnection::AdviseEvents(IIndexerEventHandler* handler) {
    if (!m_pIKVZIndexer) return;
    UnadviseIndexerEvents();
    m_pIndexerEventListener = std::make_unique<CKVZIndexerEventListener>(handler);
    bpcom::ComPtr<IConnectionPointContainer> container;
    if (FAILED(container.QueryFrom(m_pIKVZIndexer.Get(), IID_IConnectionPointContainer)) || !container) return;
    bpcom::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(container->FindConnectionPoint(DIID__IKVZIndexerEvents, point.Put())) && point) {
        m_pIndexerEventsCP = std::move(point);
        m_pIndexerEventsCP->Advise(m_pIndexerEventListener.get(), &m_dwIndexerEventsCookie);
    }
}

HRESULT CIndexerConnection::UnadviseIndexerEvents() {
    if (m_pIndexerEventsCP) {
        // The cookie stays 0 when no subscription was made, and then there is nothing to unadvise.
        if (m_dwIndexerEventsCookie != 0) m_pIndexerEventsCP->Unadvise(m_dwIndexerEventsCookie);
        m_pIndexerEventsCP.Reset();
    }
    m_dwIndexerEventsCookie = 0;
    if (m_pIndexerEventListener) {
        m_pIndexerEventListener->Detach();
        // Kept alive rather than destroyed, because a call may still be running in it; this method
        // does not wait for one.
        m_retiredListeners.push_back(std::move(m_pIndexerEventListener));
    }
    return S_OK;
}

// Unadvising comes first so that the current listener is on the retired list and is waited for
// with the older ones.
void CIndexerConnection::DisconnectHandler() {
    UnadviseIndexerEvents();
    for (const auto& listener : m_retiredListeners) listener->WaitForCalls();
}
