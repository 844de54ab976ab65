// The null renderer (CLSID_NullRenderer): accepts any stream and drops
// every sample, so a stream with nowhere to go (sound without a device)
// still lets the graph run and end.
#pragma once

#include <mutex>

#include "dshow/BaseFilter.h"
#include "dshow/BaseInputPin.h"

class CNullRenderer;

class CNullRendererInput : public CBaseInputPin {
public:
    CNullRendererInput(CNullRenderer* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;

private:
    CNullRenderer* m_pRenderer;
};

class CNullRenderer : public CBaseFilter {
public:
    CNullRenderer(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }
    HRESULT Stop() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

private:
    friend class CNullRendererInput;
    void EndOfStream();

    CCritSec m_csFilter;
    CNullRendererInput m_input;
    std::mutex m_lock;
    bool m_eos = false;
    bool m_completeSent = false;
};
