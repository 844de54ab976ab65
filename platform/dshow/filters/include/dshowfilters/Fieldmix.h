// The deinterlacer's own interface.
#pragma once

#include "com/Unknown.h"

BP_DEFINE_GUID(IID_IFieldmix, 0x0585B798, 0x3FB0, 0x4E5C, 0xB2, 0x11, 0x80, 0x7A, 0x23, 0x29, 0xD4, 0xE2);

struct IFieldmix : IUnknown {
    // Whether the filter reports itself as in use; the player never calls it.
    virtual HRESULT IsActive(BOOL* pbActive) = 0;
    // TRUE: interlaced pictures are deinterlaced; FALSE: they pass unchanged.
    virtual HRESULT EnableDeinterlacing(BOOL bEnable) = 0;
    // The log file the filter writes to (may be null).
    virtual HRESULT InitializeLogging(const WCHAR* pszLogPath) = 0;

protected:
    ~IFieldmix() = default;
};
