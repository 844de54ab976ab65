// The library's exports: the filter class, its class factory and its
// registration (the registration file and the filter's setup data).
#include "KVZSplitterFilter.h"
#include "SplitterSetup.h"
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "dshow/FilterSetup.h"
#include "smb/UncFileProvider.h"

namespace {

const CFactoryTemplate kTemplates[] = {
    {L"KVZSplitterFilter", &CLSID_KVZSplitterFilter, &CKVZSplitterFilter::CreateInstance, nullptr,
     &kSplitterFilterSetup},
};

const void* ModuleAddress() { return reinterpret_cast<const void*>(&ModuleAddress); }

// A recording read directly from a share reaches the splitter's own file
// checks (start-up and index names) by its UNC name, through this library's
// copy of the file calls.
struct ShareFilesAtLoad {
    ShareFilesAtLoad() { smb::RegisterUncFiles(); }
} shareFilesAtLoad;

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() {
    const HRESULT hr = bpcom::RegisterServer(CLSID_KVZSplitterFilter, L"KVZSplitterFilter", ModuleAddress());
    if (FAILED(hr)) return hr;
    return RegisterFilterSetup(&kSplitterFilterSetup);
}

BP_COM_EXPORT HRESULT DllUnregisterServer() {
    UnregisterFilterSetup(CLSID_KVZSplitterFilter);
    return bpcom::UnregisterServer(CLSID_KVZSplitterFilter, ModuleAddress());
}
