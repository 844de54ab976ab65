// Filter setup data (what a filter library registers about its filters) and
// the table of registered filters that intelligent connection reads.
#pragma once

#include <string>
#include <vector>

#include "win32/Types.h"

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// The setup data of one registered filter, owned by the table.
struct RegisteredFilterType {
    GUID majorType;
    GUID subType;
};
struct RegisteredFilterPin {
    std::wstring name;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    CLSID connectsToFilter;
    std::wstring connectsToPin;
    std::vector<RegisteredFilterType> mediaTypes;
};
struct RegisteredFilter {
    CLSID clsid;
    std::wstring name;
    DWORD merit;
    std::vector<RegisteredFilterPin> pins;
};

// Adds (or replaces) a filter's setup data; E_POINTER for null data.
HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER* pSetup);
// S_FALSE when the class was not registered.
HRESULT UnregisterFilterSetup(REFCLSID clsid);
// Registered filters, highest merit first (equal merits in registration order).
std::vector<RegisteredFilter> RegisteredFilters();
