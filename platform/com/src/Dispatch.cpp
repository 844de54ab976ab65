/*
 * Provides the building blocks of an IDispatch implementation: finding a member's id by name,
 * checking the shape of an argument list and reading single arguments. CheckDispatchArgs is meant
 * to pass before the DispatchArg readers run, though these still check the index themselves. The
 * index counts into rgvarg, which COM fills from the last parameter to the first. Types must match
 * exactly, by value or by reference, and nothing is converted.
 */
#include "com/Dispatch.h"

#include <cwctype>

namespace {

// Only A to Z are folded, so the result does not depend on the locale. A shorter string differs at
// its terminator, which stops the loop before either string is overrun.
bool EqualsIgnoringAsciiCase(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        wchar_t x = (*a >= L'A' && *a <= L'Z') ? *a - L'A' + L'a' : *a;
        wchar_t y = (*b >= L'A' && *b <= L'Z') ? *b - L'A' + L'a' : *b;
        if (x != y) return false;
        if (x == L'\0') return true;
    }
}

// The argument at `index`, looking through one VT_BYREF; null when absent.
const VARIANT* ArgAt(const DISPPARAMS* params, UINT index) {
    if (!params || !params->rgvarg || index >= params->cArgs) return nullptr;
    return &params->rgvarg[index];
}

// `member` must be the union field that belongs to `vt`, and T its type, because a by-reference
// argument is read as a T. With VT_I4, both VT_I4 and VT_I4 | VT_BYREF are accepted, while VT_I2
// gives DISP_E_TYPEMISMATCH.
template <typename T>
HRESULT ReadArg(const DISPPARAMS* params, UINT index, VARTYPE vt, T VARIANT::*member, T* value) {
    if (!value) return E_POINTER;
    const VARIANT* arg = ArgAt(params, index);
    if (!arg) return DISP_E_PARAMNOTFOUND;
    if (arg->vt == vt) {
        *value = arg->*member;
        return S_OK;
    }
    if (arg->vt == (vt | VT_BYREF) && arg->byref) {
        *value = *static_cast<const T*>(arg->byref);
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

namespace bpcom {

HRESULT LookUpDispatchNames(const DispatchName* table, size_t count, LPOLESTR* rgszNames, UINT cNames,
                            DISPID* rgDispId) {
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    // The ids are preset before the name is looked at, so names that stay unresolved still have a
    // defined value.
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    if (!rgszNames[0]) return E_INVALIDARG;
    for (size_t i = 0; i < count; ++i) {
        if (EqualsIgnoringAsciiCase(table[i].name, rgszNames[0])) {
            rgDispId[0] = table[i].dispid;
            // Names after the first are parameter names, which the table does not hold. The
            // member's id is still filled in, but the call reports DISP_E_UNKNOWNNAME.
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT CheckDispatchArgs(const DISPPARAMS* params, WORD wFlags, UINT expected) {
    UINT cArgs = params ? params->cArgs : 0;
    UINT cNamed = params ? params->cNamedArgs : 0;
    bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (cNamed > 0) {
        // A property put passes its new value as one argument named DISPID_PROPERTYPUT, the sole
        // named argument accepted. It counts in cArgs too, so a put without an index has
        // `expected` 1.
        bool propertyValue = put && cNamed == 1 && params->rgdispidNamedArgs &&
                             params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        if (!propertyValue) return DISP_E_NONAMEDARGS;
    }
    if (cArgs != expected) return DISP_E_BADPARAMCOUNT;
    if (cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    return S_OK;
}

HRESULT DispatchArgI4(const DISPPARAMS* params, UINT index, LONG* value) {
    return ReadArg(params, index, VT_I4, &VARIANT::lVal, value);
}

HRESULT DispatchArgI8(const DISPPARAMS* params, UINT index, LONGLONG* value) {
    return ReadArg(params, index, VT_I8, &VARIANT::llVal, value);
}

HRESULT DispatchArgBool(const DISPPARAMS* params, UINT index, VARIANT_BOOL* value) {
    return ReadArg(params, index, VT_BOOL, &VARIANT::boolVal, value);
}

// The string still belongs to the argument list, so a caller that keeps it must copy it.
HRESULT DispatchArgBstr(const DISPPARAMS* params, UINT index, BSTR* borrowed) {
    return ReadArg(params, index, VT_BSTR, &VARIANT::bstrVal, borrowed);
}

HRESULT DispatchArgUI4(const DISPPARAMS* params, UINT index, ULONG* value) {
    return ReadArg(params, index, VT_UI4, &VARIANT::ulVal, value);
}

HRESULT DispatchArgUI8(const DISPPARAMS* params, UINT index, ULONGLONG* value) {
    return ReadArg(params, index, VT_UI8, &VARIANT::ullVal, value);
}

HRESULT DispatchArgR8(const DISPPARAMS* params, UINT index, DOUBLE* value) {
    return ReadArg(params, index, VT_R8, &VARIANT::dblVal, value);
}

HRESULT DispatchArgUnknown(const DISPPARAMS* params, UINT index, IUnknown** borrowed) {
    if (!borrowed) return E_POINTER;
    const VARIANT* arg = ArgAt(params, index);
    if (!arg) return DISP_E_PARAMNOTFOUND;
    // IDispatch derives from IUnknown, so either kind of pointer can be read as IUnknown. No
    // reference is added, and the pointer may be null.
    if (arg->vt == VT_UNKNOWN || arg->vt == VT_DISPATCH) {
        *borrowed = arg->punkVal;
        return S_OK;
    }
    if ((arg->vt == (VT_UNKNOWN | VT_BYREF) || arg->vt == (VT_DISPATCH | VT_BYREF)) && arg->byref) {
        *borrowed = *static_cast<IUnknown* const*>(arg->byref);
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT DispatchArgArray(const DISPPARAMS* params, UINT index, SAFEARRAY** borrowed) {
    if (!borrowed) return E_POINTER;
    const VARIANT* arg = ArgAt(params, index);
    if (!arg) return DISP_E_PARAMNOTFOUND;
    // VT_ARRAY is a flag combined with the element type, so the bit is tested alone. VT_ARRAY |
    // VT_UI1 and VT_ARRAY | VT_R8 both pass, and checking the element type is left to the caller.
    if ((arg->vt & VT_ARRAY) == 0) return DISP_E_TYPEMISMATCH;
    if ((arg->vt & VT_BYREF) == 0) {
        *borrowed = arg->parray;
        return S_OK;
    }
    if (!arg->byref) return DISP_E_TYPEMISMATCH;
    *borrowed = *static_cast<SAFEARRAY* const*>(arg->byref);
    return S_OK;
}

HRESULT DispatchArgByRef(const DISPPARAMS* params, UINT index, VARTYPE vt, void** pointer) {
    if (!pointer) return E_POINTER;
    const VARIANT* arg = ArgAt(params, index);
    if (!arg) return DISP_E_PARAMNOTFOUND;
    // Passing plain VT_ARRAY as `vt` accepts a by-reference array of any element type; other
    // values need the exact type. The result points at the caller's own variable, so a method can
    // write an output through it.
    const bool sameType = vt == VT_ARRAY ? (arg->vt & (VT_ARRAY | VT_BYREF)) == (VT_ARRAY | VT_BYREF)
                                         : arg->vt == (vt | VT_BYREF);
    if (!sameType || !arg->byref) return DISP_E_TYPEMISMATCH;
    *pointer = arg->byref;
    return S_OK;
}

}  // namespace bpcom
