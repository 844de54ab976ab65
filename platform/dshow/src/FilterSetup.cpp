/*
 * Keeps the process-wide, in-memory table of registered filters behind one mutex. Registration
 * deep-copies the caller's setup structures into owned strings and vectors, entries are keyed by
 * class ID, and readers receive a sorted copy.
 */
#include "dshow/FilterSetup.h"

#include <algorithm>
#include <mutex>

#include "win32/Errors.h"

namespace {

std::mutex g_registryLock;
std::vector<RegisteredFilter> g_registry;

std::wstring TextOrEmpty(LPCWSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Needs a non-null setup.clsID, which RegisterFilterSetup checks first. Null names become empty
// strings and null type pointers become GUID_NULL, which the graph builder's matching treats as a
// wildcard.
RegisteredFilter CopySetup(const AMOVIESETUP_FILTER& setup) {
    RegisteredFilter filter{*setup.clsID, TextOrEmpty(setup.strName), setup.dwMerit, {}};
    for (UINT p = 0; p < setup.nPins && setup.lpPin != nullptr; ++p) {
        const AMOVIESETUP_PIN& pin = setup.lpPin[p];
        RegisteredFilterPin copy{TextOrEmpty(pin.strName),
                                 pin.bRendered,
                                 pin.bOutput,
                                 pin.bZero,
                                 pin.bMany,
                                 pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL,
                                 TextOrEmpty(pin.strConnectsToPin),
                                 {}};
        for (UINT t = 0; t < pin.nMediaTypes && pin.lpMediaType != nullptr; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            copy.mediaTypes.push_back({type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                       type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL});
        }
        filter.pins.push_back(std::move(copy));
    }
    return filter;
}

}  // namespace

HRESULT RegisterFilterSetup(const AMOVIESETUP_FILTER* pSetup) {
    if (pSetup == nullptr || pSetup->clsID == nullptr) return E_POINTER;
    // Copied before the lock is taken, so other threads do not wait for the allocations.
    RegisteredFilter filter = CopySetup(*pSetup);
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = std::find_if(g_registry.begin(), g_registry.end(),
                           [&](const RegisteredFilter& f) { return f.clsid == filter.clsid; });
    // Registering a class ID again replaces its entry in place, so it keeps its position among
    // filters of equal merit.
    if (it != g_registry.end()) {
        *it = std::move(filter);
    } else {
        g_registry.push_back(std::move(filter));
    }
    return S_OK;
}

HRESULT UnregisterFilterSetup(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = std::find_if(g_registry.begin(), g_registry.end(),
                           [&](const RegisteredFilter& f) { return f.clsid == clsid; });
    // S_FALSE still passes SUCCEEDED, so removing an unknown filter does not count as a failure.
    if (it == g_registry.end()) return S_FALSE;
    g_registry.erase(it);
    return S_OK;
}

std::vector<RegisteredFilter> RegisteredFilters() {
    std::lock_guard<std::mutex> lock(g_registryLock);
    std::vector<RegisteredFilter> filters = g_registry;
    // Sorting the copy leaves registration order intact in the table. The stable sort keeps that
    // order between equals: merits 1, 5, 5 come out as second, third, first.
    std::stable_sort(filters.begin(), filters.end(),
                     [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return filters;
}
