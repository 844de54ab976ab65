// IDispatch for dual and dispatch-only interfaces. There is no type library
// here: Invoke works by DISPID, GetTypeInfo answers E_NOTIMPL.
//
// Argument order: rgvarg holds the arguments in declaration order (rgvarg[0]
// is the first parameter), for events and for dual interfaces alike.
#pragma once

#include "com/Variant.h"

using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = BP_HR(0x80020001);
constexpr HRESULT DISP_E_PARAMNOTFOUND = BP_HR(0x80020004);
constexpr HRESULT DISP_E_UNKNOWNNAME = BP_HR(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = BP_HR(0x80020007);
constexpr HRESULT DISP_E_EXCEPTION = BP_HR(0x80020009);

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct ITypeInfo;

BP_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};
using LPDISPATCH = IDispatch*;

namespace bpcom {

// One named member of a dispatch interface, for GetIDsOfNames.
struct DispatchName {
    const wchar_t* name;
    DISPID dispid;
};

// GetIDsOfNames over a table (names compared ignoring ASCII case); only the
// member name (rgszNames[0]) is looked up, parameter names get DISPID_UNKNOWN.
HRESULT LookUpDispatchNames(const DispatchName* table, size_t count, LPOLESTR* rgszNames, UINT cNames,
                            DISPID* rgDispId);

// Checks the positional argument count of an Invoke (no named arguments except
// the one DISPID_PROPERTYPUT of a property put).
HRESULT CheckDispatchArgs(const DISPPARAMS* params, WORD wFlags, UINT expected);

// Reads argument `index` (declaration order) with the given type; a VT_BYREF
// argument of that type is read through its pointer. DISP_E_TYPEMISMATCH
// for another type, DISP_E_PARAMNOTFOUND for an index out of range.
HRESULT DispatchArgI4(const DISPPARAMS* params, UINT index, LONG* value);
HRESULT DispatchArgI8(const DISPPARAMS* params, UINT index, LONGLONG* value);
HRESULT DispatchArgBool(const DISPPARAMS* params, UINT index, VARIANT_BOOL* value);
HRESULT DispatchArgBstr(const DISPPARAMS* params, UINT index, BSTR* borrowed);  // not a copy
HRESULT DispatchArgUI4(const DISPPARAMS* params, UINT index, ULONG* value);
HRESULT DispatchArgUI8(const DISPPARAMS* params, UINT index, ULONGLONG* value);
HRESULT DispatchArgR8(const DISPPARAMS* params, UINT index, DOUBLE* value);
HRESULT DispatchArgUnknown(const DISPPARAMS* params, UINT index, IUnknown** borrowed);  // not AddRef'd
// An array argument (VT_ARRAY | any element type, or by reference); the
// callee checks the element type.
HRESULT DispatchArgArray(const DISPPARAMS* params, UINT index, SAFEARRAY** borrowed);

// An [out] or [in, out] argument: `vt | VT_BYREF` with a non-null pointer,
// handed back as the pointer. For VT_ARRAY any element type is taken.
HRESULT DispatchArgByRef(const DISPPARAMS* params, UINT index, VARTYPE vt, void** pointer);

}  // namespace bpcom
