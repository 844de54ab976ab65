// The base of every filter: state machine, pins, the graph it joined and the
// events it raises there.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "com/ComBase.h"
#include "dshow/FilterInterfaces.h"
#include "dshow/FilterSetup.h"
#include "win32/Sync.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock guards the filter state and is shared with its pins.
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT GetClassID(CLSID* pClsID) override;
    // IMediaFilter
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;
    // IAMovieSetup: registers the setup data of GetSetupData.
    HRESULT Register() override;
    HRESULT Unregister() override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Stream time = reference clock time - the start time given to Run.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Raises an event in the graph; E_NOTIMPL when not in a graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    BOOL IsActive();
    BOOL IsStopped();
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    // Asks the graph to reconnect a pin (with a new type where given).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    virtual LONG GetPinVersion();
    void IncrementPinVersion();
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

protected:
    // Read by streaming threads without the filter lock.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // counted
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::wstring m_pName;
    IFilterGraph* m_pGraph = nullptr;     // not counted: the graph holds the filter
    LONG m_PinVersion = 1;

private:
    // Streaming threads raise events while the graph lets the filter join or
    // leave; an event in flight finishes before the filter leaves, so the
    // sink is never used after its graph has let the filter go. Not the
    // filter lock: a streaming thread may raise an event while a Stop that
    // holds that lock waits for the thread.
    std::mutex m_sinkLock;
    IMediaEventSink* m_pSink = nullptr;  // not counted, the graph's; under m_sinkLock
};
