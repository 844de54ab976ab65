// IUnknown, the root of every interface that crosses a library boundary.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"

BP_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // released through Release(), never deleted directly
};
using LPUNKNOWN = IUnknown*;
