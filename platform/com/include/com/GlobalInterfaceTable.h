// The Global Interface Table: hands an interface from one thread (or one
// library of the process) to another by a cookie. Everything runs in one
// process, so the table keeps the AddRef'd pointer itself. There is one table
// per process, shared by every library (CoCreateInstance with
// CLSID_StdGlobalInterfaceTable from any of them gives the same table).
#pragma once

#include "com/Unknown.h"

BP_DEFINE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
BP_DEFINE_GUID(IID_IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IGlobalInterfaceTable : public IUnknown {
    // Keeps an AddRef'd pointer to `riid` of pUnk; the cookie is never 0.
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    // Releases the entry; E_INVALIDARG for an unknown cookie.
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
    // A new reference to interface `riid` of the registered object; E_INVALIDARG for an unknown cookie.
    virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

namespace bpcom {

// The process's table (not AddRef'd: it lives as long as the process).
IGlobalInterfaceTable* ProcessGlobalInterfaceTable();

}  // namespace bpcom
