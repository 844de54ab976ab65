// The library's exports: its one class, KVZIndexer, and its registration in
// the registration file (per machine, or per user after DllInstall "user").
#include "KVZIndexer.h"
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "smb/UncFileProvider.h"

namespace {

const CFactoryTemplate kTemplates[] = {
    {L"KVZIndexer", &CLSID_KVZIndexer, &CKVZIndexer::CreateInstance, nullptr, nullptr},
};

constexpr wchar_t kDescription[] = L"KVZIndexer Class";

// Any address inside this library tells the registration where the library lies.
const void* ModuleAddress() { return reinterpret_cast<const void*>(&ModuleAddress); }

bool IsUserCommand(LPCWSTR text) {
    static constexpr wchar_t kUser[] = L"user";
    if (!text) return false;
    for (size_t i = 0; i < 5; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
        if (c != kUser[i]) return false;
        if (c == L'\0') return true;
    }
    return false;
}

// The record types this library hands out in SAFEARRAYs, registered when it loads.
struct RecordTypesAtLoad {
    RecordTypesAtLoad() { CKVZIndexer::RegisterRecordTypes(); }
} recordTypesAtLoad;

// Recordings read in place on a share reach this library by their UNC names;
// this library's copy of the file calls serves them through the share client.
struct ShareFilesAtLoad {
    ShareFilesAtLoad() { smb::RegisterUncFiles(); }
} shareFilesAtLoad;

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() {
    return bpcom::RegisterServer(CLSID_KVZIndexer, kDescription, ModuleAddress());
}

BP_COM_EXPORT HRESULT DllUnregisterServer() { return bpcom::UnregisterServer(CLSID_KVZIndexer, ModuleAddress()); }

BP_COM_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    // "user" (any case, nothing after it) switches this and later calls to per-user registration.
    if (IsUserCommand(pszCmdLine)) bpcom::SetPerUserRegistration(true);
    if (!bInstall) return DllUnregisterServer();
    HRESULT hr = DllRegisterServer();
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
