// A test library with its own copy of the COM layer, like every deliverable:
// it looks up a Global Interface Table cookie that the test program made.
#include "com/Export.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Library.h"

BP_COM_EXPORT HRESULT ProbeGetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) {
    IGlobalInterfaceTable* table = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                  reinterpret_cast<void**>(&table));
    if (FAILED(hr)) return hr;
    hr = table->GetInterfaceFromGlobal(cookie, riid, ppv);
    table->Release();
    return hr;
}
