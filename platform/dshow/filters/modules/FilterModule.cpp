// One filter library of the player's outside filters, loaded from beside the
// program when the player does not run installed. BP_MODULE_FIRST and
// BP_MODULE_COUNT pick the classes it serves from the playback filters' table.
#include "com/ClassFactory.h"
#include "com/Export.h"
#include "com/Registration.h"
#include "dshow/FilterSetup.h"
#include "dshowfilters/PlaybackFilters.h"

namespace {

const CFactoryTemplate* Templates() {
    return PlaybackFilterTemplates(nullptr) + BP_MODULE_FIRST;
}

const void* ModuleAddress() { return reinterpret_cast<const void*>(&ModuleAddress); }

}  // namespace

BP_COM_EXPORT HRESULT DllCanUnloadNow() { return bpcom::CanUnloadNow(); }

BP_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return bpcom::GetClassObject(Templates(), BP_MODULE_COUNT, rclsid, riid, ppv);
}

BP_COM_EXPORT HRESULT DllRegisterServer() {
    for (int i = 0; i < BP_MODULE_COUNT; ++i) {
        const CFactoryTemplate& t = Templates()[i];
        const HRESULT hr = bpcom::RegisterServer(*t.m_ClsID, t.m_Name, ModuleAddress());
        if (FAILED(hr)) return hr;
        RegisterFilterSetup(static_cast<const AMOVIESETUP_FILTER*>(t.m_pSetupData));
    }
    return S_OK;
}

BP_COM_EXPORT HRESULT DllUnregisterServer() {
    for (int i = 0; i < BP_MODULE_COUNT; ++i) {
        const CFactoryTemplate& t = Templates()[i];
        UnregisterFilterSetup(*t.m_ClsID);
        bpcom::UnregisterServer(*t.m_ClsID, ModuleAddress());
    }
    return S_OK;
}
