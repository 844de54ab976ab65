// A push source of prepared samples: once active, a thread of its own
// delivers each sample (bytes, times, flags) in order and then end of stream.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/BaseOutputPin.h"

struct RawSample {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool hasTime = true;
    bool syncPoint = true;
    bool discontinuity = false;
};

class CRawSampleSource;

class CRawSampleOutput : public CBaseOutputPin {
public:
    CRawSampleOutput(CRawSampleSource* pSource, CCritSec* pLock, HRESULT* phr);
    ~CRawSampleOutput() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    void SetTryMyTypesFirst(bool first) { m_bTryMyTypesFirst = first ? TRUE : FALSE; }

private:
    void Push();

    CRawSampleSource* m_pSource;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
};

class CRawSampleSource : public CBaseFilter {
public:
    CRawSampleSource();
    ~CRawSampleSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_output : nullptr; }

    // Types offered while connecting, in order of preference; the pin accepts only these.
    std::vector<CMediaType> offered;
    std::vector<RawSample> samples;
    LONG buffers = 4;
    // Results of delivery, in order (for checking what downstream answered).
    std::vector<HRESULT> results;
    // Set once the last sample and end of stream went out.
    std::atomic<bool> finished{false};

    CRawSampleOutput* Output() { return &m_output; }

private:
    CCritSec m_csFilter;
    CRawSampleOutput m_output;
};
