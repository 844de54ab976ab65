/*
 * Obtains a cache cleaner object and has it clean the download cache. Run first asks COM for the
 * registered class; if that fails, LoadVarnell loads the library from the program folder and
 * creates the object through its class factory. Either way the object ends up in m_pCacheUtil,
 * which owns one reference until the destructor releases it.
 */
#include "CacheCleaner.h"

#include <filesystem>

#include "com/Bstr.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace playerui {
namespace {

constexpr char kCleanerLibrary[] = "Varnell.so";

}  // namespace

// The body runs before the members are destroyed, so the object is released while m_library, which
// may hold its code, still exists.
CCacheCleaner::~CCacheCleaner() {
    if (m_pCacheUtil)
        m_pCacheUtil->Release();
}

bool CCacheCleaner::Run(const std::wstring& logName, bool installed, const std::wstring& programFolder,
                        const std::wstring& cacheFolder) {
    // A cleaner left from an earlier call is used again, without a second creation.
    if (!m_pCacheUtil) {
        const HRESULT hr = CoCreateInstance(CLSID_CacheUtil, nullptr, CLSCTX_INPROC_SERVER, IID_ICacheUtil,
                                            reinterpret_cast<void**>(&m_pCacheUtil));
        if (SUCCEEDED(hr) && m_pCacheUtil) {
            FILE_LOG(LOG_INFO) << "CKVZPlayerDlg::OnDestroy() - CoCreateInstance(CacheUtil) SUCCEEDED";
        } else {
            m_pCacheUtil = nullptr;
            // Only the log line depends on `installed`. The fallback to the library is tried in
            // both cases.
            if (installed) {
                FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::OnDestroy() - CoCreateInstance(CacheUtil) FAILED";
            }
            if (FAILED(LoadVarnell(programFolder))) {
                FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::OnDestroy() - LoadVarnell() FAILED";
                return false;
            }
        }
    }
    const bpcom::OwnedBstr log(logName);
    m_pCacheUtil->InitializeLogging(log.Get());
    // This test comes after the log has been set up, so an empty folder ends the run with a
    // cleaner created but nothing cleaned.
    if (cacheFolder.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::OnDestroy() - SHGetFolderPath() FAILED";
        return false;
    }
    const bpcom::OwnedBstr folder(cacheFolder);
    m_pCacheUtil->SetFolderPath(folder.Get(), VARIANT_FALSE);
    m_pCacheUtil->PerformCleanup();
    // True means that the clean-up was asked for, not that anything was removed.
    return true;
}

// Goes from folder to file, library, factory and object, and stops at the first step that fails.
// m_pCacheUtil is changed only at the very end, so a failure leaves it as it was.
HRESULT CCacheCleaner::LoadVarnell(const std::wstring& programFolder) {
    FILE_LOG(LOG_INFO) << "CKVZPlayerDlg::LoadVarnell(ENTERING)";
    if (programFolder.empty()) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - Failed to get directory name, returning E_FAIL";
        return E_FAIL;
    }
    const std::filesystem::path path = std::filesystem::path(WideToUtf8(programFolder)) / kCleanerLibrary;
    // With an error code passed in, is_regular_file returns false for a missing or unreadable path
    // instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - File does not exist: " << path.string();
        return E_HANDLE;
    }
    if (FAILED(m_library.Load(path))) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - LoadLibrary() Failed";
        return E_FAIL;
    }
    if (m_library.Symbol("DllGetClassObject") == nullptr) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - GetProcAddress() Failed, returning E_HANDLE";
        return E_HANDLE;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = m_library.GetClassObject(CLSID_CacheUtil, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - CreateInstance(Varnell) Failed";
        // A success code that comes with a null pointer is turned into E_FAIL, so the caller can
        // rely on FAILED alone.
        return FAILED(hr) ? hr : E_FAIL;
    }
    ICacheUtil* util = nullptr;
    hr = factory->CreateInstance(nullptr, IID_ICacheUtil, reinterpret_cast<void**>(&util));
    // The factory is released before the result is examined, so that both the failing and the
    // successful path give it back.
    factory->Release();
    if (FAILED(hr) || !util) {
        FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::LoadVarnell(EXITING) - CreateInstance(ICacheUtil) Failed";
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (m_pCacheUtil)
        m_pCacheUtil->Release();
    m_pCacheUtil = util;
    FILE_LOG(LOG_INFO) << "CKVZPlayerDlg::LoadVarnell(EXITING) - returning SUCCESS";
    return S_OK;
}

}  // namespace playerui
