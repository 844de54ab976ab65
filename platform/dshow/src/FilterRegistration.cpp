/*
 * Walks a table of class templates and registers or unregisters each class's COM server together
 * with its filter setup data, if the entry carries any. Entries are independent: one failure does
 * not stop the rest.
 */
#include "dshow/FilterRegistration.h"

#include "com/Registration.h"

HRESULT AMovieRegisterTemplates(const CFactoryTemplate* templates, int count, BOOL bRegister,
                                const void* addressInModule) {
    if (templates == nullptr && count > 0) return E_POINTER;
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& entry = templates[i];
        if (entry.m_ClsID == nullptr) continue;
        const auto* setup = static_cast<const AMOVIESETUP_FILTER*>(entry.m_pSetupData);
        HRESULT hr = S_OK;
        // Setup data goes in only once the server is registered. Removal runs the other way round
        // and ignores the setup result, so a filter already missing from the table is no error.
        if (bRegister) {
            hr = bpcom::RegisterServer(*entry.m_ClsID, entry.m_Name != nullptr ? entry.m_Name : L"",
                                       addressInModule);
            if (SUCCEEDED(hr) && setup != nullptr) hr = RegisterFilterSetup(setup);
        } else {
            if (setup != nullptr) UnregisterFilterSetup(*setup->clsID);
            hr = bpcom::UnregisterServer(*entry.m_ClsID, addressInModule);
        }
        // Every class is tried; the first failure is what the caller hears.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}
