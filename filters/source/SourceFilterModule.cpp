// The library's exports: the one filter class, its class factory and its
// registration (the registration file and the filter's setup data).
#include "KVZSourceFilter.h"
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "dshow/FilterSetup.h"
#include "dshow/Guids.h"
#include "smb/UncFileProvider.h"

namespace {

// The splitter the output pin connects to.
constexpr GUID kSplitterFilterClsid = {0x92993AA5, 0xE3E6, 0x4033, {0x96, 0xAE, 0xD0, 0xA2, 0x9F, 0x2A, 0x74, 0x29}};

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN kPins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &kSplitterFilterClsid, L"Input", 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_KVZSourceFilter, L"KVZSourceFilter", MERIT_DO_NOT_USE, 1, kPins};

const CFactoryTemplate kTemplates[] = {
    {L"KVZSourceFilter", &CLSID_KVZSourceFilter, &CKVZSourceFilter::CreateInstance, nullptr, &kFilterSetup},
};

const void* ModuleAddress() { return reinterpret_cast<const void*>(&ModuleAddress); }

// Recordings on shares are read by their UNC names through this library's
// copy of the file calls, which reach the share client once it is registered.
struct ShareFilesAtLoad {
    ShareFilesAtLoad() { smb::RegisterUncFiles(); }
} shareFilesAtLoad;

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() {
    const HRESULT hr = bpcom::RegisterServer(CLSID_KVZSourceFilter, L"KVZSourceFilter", ModuleAddress());
    if (FAILED(hr)) return hr;
    return RegisterFilterSetup(&kFilterSetup);
}

BP_COM_EXPORT HRESULT DllUnregisterServer() {
    UnregisterFilterSetup(CLSID_KVZSourceFilter);
    return bpcom::UnregisterServer(CLSID_KVZSourceFilter, ModuleAddress());
}
