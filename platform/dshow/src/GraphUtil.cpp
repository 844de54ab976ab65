/*
 * Helpers for walking a DirectShow graph: from a filter to its pins, from a pin to its filter or
 * connected peer, and comparisons of COM identity and major type. They report a failed COM query
 * as an empty list, null or false instead of an HRESULT. Pins and filters come back holding the
 * reference that the COM call added, so the caller releases them, with ReleaseAll for a list from
 * PinsOf.
 */
#include "dshow/GraphUtil.h"

#include "dshow/MediaType.h"

namespace dshowgraph {

std::vector<IPin*> PinsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (filter == nullptr || FAILED(filter->EnumPins(&e)) || e == nullptr) return pins;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
    e->Release();
    return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* pin : pins) pin->Release();
    pins.clear();
}

IBaseFilter* OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

IPin* PeerOf(IPin* pin, PIN_DIRECTION dir) {
    PIN_DIRECTION actual;
    if (FAILED(pin->QueryDirection(&actual)) || actual != dir) return nullptr;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
    return peer;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    if (a == nullptr || b == nullptr) return false;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    // COM fixes one pointer per object for IID_IUnknown, so two interfaces of the same object may
    // differ as pointers yet match here.
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    const bool same = ua != nullptr && ua == ub;
    if (ua != nullptr) ua->Release();
    if (ub != nullptr) ub->Release();
    return same;
}

bool PinHasMajorType(IPin* pin, const GUID* majorType) {
    if (majorType == nullptr) return true;
    // A connected pin answers for its connection's type.
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
        const bool match = connected.majortype == *majorType;
        FreeMediaType(connected);
        return match;
    }
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e)) || e == nullptr) return false;
    bool match = false;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    // Each fetched type is deleted before match is tested again, so stopping early leaks nothing.
    while (!match && e->Next(1, &mt, &fetched) == S_OK && fetched == 1) {
        match = mt->majortype == *majorType;
        DeleteMediaType(mt);
    }
    e->Release();
    return match;
}

}  // namespace dshowgraph
