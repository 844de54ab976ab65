/*
 * Provides the COM enumerators that list a filter's pins and a pin's media types. Each Create
 * gathers the whole list up front, so later changes to the filter or pin do not show in an
 * existing enumerator. Next, Skip and Reset move m_position through that list, and Clone copies
 * both the list and the position. Create and Clone return the new object through HandOut, which
 * sees to its reference count.
 */
#include "dshow/Enumerators.h"

#include "dshow/BaseFilter.h"
#include "dshow/BasePin.h"
#include "dshow/VfwErrors.h"

namespace {

// Holds a temporary reference during the query. On success the caller's reference remains after
// the release; on failure the release drops the last one and the object is destroyed.
template <typename Interface, typename Object>
HRESULT HandOut(Object* object, REFIID riid, Interface** pp) {
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, reinterpret_cast<void**>(pp));
    object->NonDelegatingRelease();
    return hr;
}

}  // namespace

// Takes over one reference per pin from the caller, and the destructor gives them back.
CEnumPins::CEnumPins(std::vector<IPin*> pins) : CUnknown(L"CEnumPins", nullptr), m_pins(std::move(pins)) {}

CEnumPins::~CEnumPins() {
    for (IPin* pin : m_pins) pin->Release();
}

HRESULT CEnumPins::Create(CBaseFilter* pFilter, IEnumPins** ppEnum) {
    std::vector<IPin*> pins;
    const int count = pFilter->GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = pFilter->GetPin(i);
        if (pin == nullptr) continue;
        pin->AddRef();
        pins.push_back(pin);
    }
    return HandOut(new CEnumPins(std::move(pins)), IID_IEnumPins, ppEnum);
}

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (ppPins == nullptr) return E_POINTER;
    // Without pcFetched the caller could not tell how many entries were filled, so it may be null
    // only when at most one is requested.
    if (pcFetched == nullptr && cPins > 1) return E_INVALIDARG;
    ULONG fetched = 0;
    // With three pins and the position at 2, a request for two returns one pin, moves to 3 and
    // gives S_FALSE. Entries past the fetched count are not written.
    while (fetched < cPins && m_position < m_pins.size()) {
        ppPins[fetched] = m_pins[m_position++];
        ppPins[fetched]->AddRef();
        ++fetched;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
    // Compares with what is left rather than adding to the position, so a huge cPins cannot
    // overflow. With three pins at position 1, Skip(2) lands on 3 with S_OK, while Skip(3) also
    // lands on 3 but gives S_FALSE.
    if (m_pins.size() - m_position < cPins) {
        m_position = m_pins.size();
        return S_FALSE;
    }
    m_position += cPins;
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    // The clone's destructor will release each pin, so it needs references of its own.
    for (IPin* pin : m_pins) pin->AddRef();
    auto* clone = new CEnumPins(m_pins);
    clone->m_position = m_position;
    return HandOut(clone, IID_IEnumPins, ppEnum);
}

CEnumMediaTypes::CEnumMediaTypes(std::vector<CMediaType> types)
    : CUnknown(L"CEnumMediaTypes", nullptr), m_types(std::move(types)) {}

// Asks for index 0, 1, 2 and so on until the pin stops returning S_OK. A pin that fails at index 0
// gives an empty list, not an error.
HRESULT CEnumMediaTypes::Create(CBasePin* pPin, IEnumMediaTypes** ppEnum) {
    std::vector<CMediaType> types;
    for (int i = 0;; ++i) {
        CMediaType mt;
        const HRESULT hr = pPin->GetMediaType(i, &mt);
        if (hr != S_OK) break;  // VFW_S_NO_MORE_ITEMS or a failure ends the list
        types.push_back(mt);
    }
    return HandOut(new CEnumMediaTypes(std::move(types)), IID_IEnumMediaTypes, ppEnum);
}

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    if (ppMediaTypes == nullptr) return E_POINTER;
    if (pcFetched == nullptr && cMediaTypes > 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cMediaTypes && m_position < m_types.size()) {
        // Each entry is a separate allocation that the caller frees with DeleteMediaType, as
        // CBasePin::TryMediaTypes does.
        AM_MEDIA_TYPE* copy = CreateMediaType(&m_types[m_position]);
        // When memory runs out, the copies made so far are still returned with S_FALSE, and the
        // position stays on the type that could not be copied.
        if (copy == nullptr) break;
        ppMediaTypes[fetched++] = copy;
        ++m_position;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (m_types.size() - m_position < cMediaTypes) {
        m_position = m_types.size();
        return S_FALSE;
    }
    m_position += cMediaTypes;
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_position = 0;
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    // The types are held by value, so copying the vector is enough and no references have to be
    // added.
    auto* clone = new CEnumMediaTypes(m_types);
    clone->m_position = m_position;
    return HandOut(clone, IID_IEnumMediaTypes, ppEnum);
}
