// Snapshot enumerators of a filter's pins and a pin's media types.
#pragma once

#include <vector>

#include "com/ComBase.h"
#include "dshow/FilterInterfaces.h"

// Both enumerators walk a private vector with an index, so a caller's progress is held per object
// and two enumerators over the same filter or pin advance independently.
class CBaseFilter;
class CBasePin;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // The vector must arrive with one counted reference per pin; the caller gives these up and
    // must not release them afterwards.
    explicit CEnumPins(std::vector<IPin*> pins);  // takes the references
    ~CEnumPins() override;
    static HRESULT Create(CBaseFilter* pFilter, IEnumPins** ppEnum);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** ppEnum) override;

private:
    std::vector<IPin*> m_pins;
    std::size_t m_position = 0;
};

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(std::vector<CMediaType> types);
    static HRESULT Create(CBasePin* pPin, IEnumMediaTypes** ppEnum);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // By the COM convention each returned structure belongs to the caller, who frees it together
    // with its format block.
    HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cMediaTypes) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** ppEnum) override;

private:
    // Held by value, so unlike the pin list this needs no destructor of its own.
    std::vector<CMediaType> m_types;
    std::size_t m_position = 0;
};
