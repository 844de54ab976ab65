/*
 * Sets up, clears and copies VARIANTs according to their type tag. By-reference values own
 * nothing, while arrays, strings and interfaces are released or duplicated through their own
 * functions. Arrays of VARIANTs call back into this code for each element, so clearing and copying
 * can nest.
 */
#include "com/Variant.h"

#include "com/Dispatch.h"
#include "com/SafeArray.h"

void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (vt & VT_BYREF) {
        VariantInit(pvarg);  // a reference owns nothing
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        if (pvarg->parray) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // A locked array cannot be destroyed, so the variant keeps it and its type.
            if (FAILED(hr)) return hr;
        }
    } else {
        switch (vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // Both interface kinds share the pointer's place in the union and release through
            // IUnknown.
            if (pvarg->punkVal) pvarg->punkVal->Release();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
        case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Clearing the destination below would destroy the source if they were the same.
    if (pvargDest == pvargSrc) return S_OK;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    // A bitwise copy is enough for plain and by-reference values; the branches below replace or
    // count what is owned.
    VARIANT copy = *pvargSrc;
    VARTYPE vt = pvargSrc->vt;
    if ((vt & VT_ARRAY) && !(vt & VT_BYREF)) {
        copy.parray = nullptr;
        if (pvargSrc->parray) {
            hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            // The destination was cleared above, so a failed copy leaves it VT_EMPTY.
            if (FAILED(hr)) return hr;
        }
    } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal) {
        pvargSrc->punkVal->AddRef();
    }
    *pvargDest = copy;
    return S_OK;
}
