// The library's exports: its one class, CacheUtil, and its registration in
// the registration file (per machine, or per user after DllInstall "user").
#include <cwctype>

#include "CacheUtil.h"
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"

namespace {

const CFactoryTemplate kTemplates[] = {
    {L"CacheUtil", &CLSID_CacheUtil, &CCacheUtil::CreateInstance, nullptr, nullptr},
};

constexpr wchar_t kDescription[] = L"CacheUtil Class";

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

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() { return bpcom::RegisterServer(CLSID_CacheUtil, kDescription, ModuleAddress()); }

BP_COM_EXPORT HRESULT DllUnregisterServer() { return bpcom::UnregisterServer(CLSID_CacheUtil, ModuleAddress()); }

BP_COM_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    // "user" (any case) switches this and later calls to per-user registration.
    if (IsUserCommand(pszCmdLine)) bpcom::SetPerUserRegistration(true);
    if (!bInstall) return DllUnregisterServer();
    HRESULT hr = DllRegisterServer();
    if (FAILED(hr)) DllUnregisterServer();
    return hr;
}
