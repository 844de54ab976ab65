// An audio track's output pin ("Audio Out 1", "Audio Out 2"): one media type
// built from the container's audio format; every frame it is given goes
// downstream, timed as a 100 ns unit at its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AviParser.h"
#include "SplitterOutputPin.h"

class CAudioOutputPin : public CSplitterOutputPin {
public:
    CAudioOutputPin(CBaseFilter* pFilter, IOutputPinHost* pHost, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                    int nStreamIndex);

    HRESULT Active() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT DeliverData(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart, DWORD dwFlags, int nStream,
                        REFERENCE_TIME rtDuration) override;

    // The media type of each container, as the filter's container reader chooses.
    HRESULT InitializeKvzType();
    HRESULT InitializeMp4Type();
    HRESULT InitializeMkvType();
    HRESULT InitializeRurOvType(const kvzparse::AviMediaType& type);

private:
    HRESULT InitializePin();
    HRESULT SetMp3Type(DWORD sampleRate);
    HRESULT SetRawAacType(std::uint32_t channels, std::uint32_t sampleRate, const std::uint8_t* config,
                          size_t configSize);
};
