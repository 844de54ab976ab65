// An in-process filter graph: holds filters by name, connects pins directly,
// changes the filters' states downstream first, passes seeking to the
// renderers and keeps the events filters raise. The player's graph manager
// grows from this class.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "dshow/FilterInterfaces.h"
#include "dshow/SeekingInterfaces.h"

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CFilterGraph : public CUnknown, public IFilterGraph, public IMediaEventSink, public IMediaSeeking {
public:
    CFilterGraph(LPCWSTR pName, LPUNKNOWN pUnk);
    ~CFilterGraph() override;
    // A new graph with one reference.
    static HRESULT Create(CFilterGraph** ppGraph);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Reconnect(IPin* ppin) override;
    HRESULT Disconnect(IPin* ppin) override;
    HRESULT SetDefaultSyncSource() override;

    // IMediaEventSink: may be called from any thread.
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IMediaSeeking: setting positions goes to every renderer (a filter
    // without connected outputs) that serves seeking; the others ask the first.
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT CheckCapabilities(DWORD* pCapabilities) override;
    HRESULT IsFormatSupported(const GUID* pFormat) override;
    HRESULT QueryPreferredFormat(GUID* pFormat) override;
    HRESULT GetTimeFormat(GUID* pFormat) override;
    HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
    HRESULT SetTimeFormat(const GUID* pFormat) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                              const GUID* pSourceFormat) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    HRESULT SetRate(double dRate) override;
    HRESULT GetRate(double* pdRate) override;
    HRESULT GetPreroll(LONGLONG* pllPreroll) override;

    // State control, each filter in turn from the renderers upstream.
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    FILTER_STATE State() const { return m_state; }

    // Events raised so far, oldest first.
    std::vector<GraphEvent> Events();
    // Waits until an event with this code has been raised; FALSE on time-out.
    BOOL WaitForEvent(LONG code, DWORD dwMilliseconds);

private:
    struct Entry {
        IBaseFilter* filter;  // counted
        std::wstring name;
    };
    // Filters ordered so that every filter comes before those upstream of it.
    std::vector<IBaseFilter*> DownstreamFirst();
    std::vector<IMediaSeeking*> RendererSeeking();  // counted
    HRESULT SetStateAll(FILTER_STATE target);
    template <typename Call>
    HRESULT AskFirstSeeking(Call call);

    std::recursive_mutex m_lock;  // filters and state
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    std::mutex m_eventLock;
    std::condition_variable m_eventRaised;
    std::vector<GraphEvent> m_events;
};
