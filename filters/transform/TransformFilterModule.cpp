// The library's exports: the filter class, its class factory and its
// registration (the registration file and the filter's setup data).
#include "KVZTransformFilter.h"
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "dshow/FilterSetup.h"
#include "dshow/Guids.h"

namespace {

// A null subtype registers the pins for video of any subtype.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};

// Of the four flags, the second marks an output pin. The row count has to agree with the 3 given
// in kFilterSetup.
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};

// This merit keeps the graph builder from picking the filter by itself; an application has to
// create it by its class id.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_KVZTransformFilter, L"KVZTransformFilter", MERIT_DO_NOT_USE, 3, kPins};

const CFactoryTemplate kTemplates[] = {
    {L"KVZTransformFilter", &CLSID_KVZTransformFilter, &CKVZTransformFilter::CreateInstance, nullptr, &kFilterSetup},
};

const void* ModuleAddress() { return reinterpret_cast<const void*>(&ModuleAddress); }

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    // The 1 is the length of kTemplates and must grow with it.
    return bpcom::GetClassObject(kTemplates, 1, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() {
    const HRESULT hr = bpcom::RegisterServer(CLSID_KVZTransformFilter, L"KVZTransformFilter", ModuleAddress());
    if (FAILED(hr)) return hr;
    return RegisterFilterSetup(&kFilterSetup);
}

BP_COM_EXPORT HRESULT DllUnregisterServer() {
    // Registration in reverse: the filter's setup goes before the class it refers to.
    UnregisterFilterSetup(CLSID_KVZTransformFilter);
    return bpcom::UnregisterServer(CLSID_KVZTransformFilter, ModuleAddress());
}
