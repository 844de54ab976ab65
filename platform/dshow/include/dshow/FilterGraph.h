// The filter graph manager (CLSID_FilterGraph): holds filters by name,
// connects pins directly or through registered filters, drives the filters'
// states downstream first against a reference clock, passes seeking to the
// renderers, steps frames, and queues the events filters raise for the
// application. ControlInterfaces.h says what it expects of renderers.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com/ComBase.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/FilterInterfaces.h"
#include "dshow/GraphEventQueue.h"
#include "dshow/GraphInterfaces.h"
#include "dshow/SeekingInterfaces.h"

class CRendererRouter;

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CFilterGraph : public CUnknown,
                     public IFilterGraph2,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaSeeking,
                     public IMediaFilter,
                     public IVideoFrameStep,
                     public IObjectWithSite,
                     public IGraphConfig {
public:
    CFilterGraph(LPCWSTR pName, LPUNKNOWN pUnk);
    ~CFilterGraph() override;
    // A new graph with one reference.
    static HRESULT Create(CFilterGraph** ppGraph);
    // Test seam: while set to a failure code, Create fails with it (a graph
    // that cannot be made is otherwise out of a test's reach). S_OK ends it.
    static void FailCreateForTesting(HRESULT hr);
    // The class factory's create function.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    DECLARE_NO_TYPEINFO_DISPATCH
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

    // IGraphBuilder / IFilterGraph2 (GraphBuilder.cpp)
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT Render(IPin* ppinOut) override;
    HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
    HRESULT SetLogFile(DWORD_PTR hFile) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;
    HRESULT AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                      IBaseFilter** ppFilter) override;
    HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) override;

    // IMediaControl (Pause and Stop also serve IMediaFilter)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
    HRESULT RenderFile(BSTR strFilename) override;
    HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    HRESULT get_FilterCollection(IDispatch** ppUnk) override;
    HRESULT get_RegFilterCollection(IDispatch** ppUnk) override;
    HRESULT StopWhenReady() override;

    // IMediaFilter
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    // Only while stopped; null runs the graph without a clock (as fast as
    // the filters go).
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;

    // IMediaEvent / IMediaEventEx
    HRESULT GetEventHandle(OAEVENT* hEvent) override;
    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT CancelDefaultHandling(LONG lEvCode) override;
    HRESULT RestoreDefaultHandling(LONG lEvCode) override;
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
    HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // IMediaEventSink: may be called from any thread, streaming threads included.
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IMediaSeeking: setting positions goes to every renderer that serves
    // seeking (they pass it upstream); a running graph is paused around the
    // seek and run again, so the new position plays from stream time 0.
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

    // IVideoFrameStep: E_NOINTERFACE when no renderer can step.
    HRESULT Step(DWORD dwFrames, IUnknown* pStepObject) override;
    HRESULT CanStep(LONG bMultiple, IUnknown* pStepObject) override;
    HRESULT CancelStep() override;

    // IObjectWithSite: the site may offer IAMGraphBuilderCallback.
    HRESULT SetSite(IUnknown* pUnkSite) override;
    HRESULT GetSite(REFIID riid, void** ppvSite) override;

    // IGraphConfig: what dynamic pins need (reconnection, start time,
    // removal); the filter cache and reconfiguration are not served.
    HRESULT Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                      IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override;
    HRESULT Reconfigure(IGraphConfigCallback* pCallback, PVOID pvContext, DWORD dwFlags, HANDLE hAbortEvent) override;
    HRESULT AddFilterToCache(IBaseFilter* pFilter) override;
    HRESULT EnumCacheFilter(IEnumFilters** pEnum) override;
    HRESULT RemoveFilterFromCache(IBaseFilter* pFilter) override;
    HRESULT GetStartTime(REFERENCE_TIME* prtStart) override;
    HRESULT PushThroughData(IPin* pOutputPin, IPinConnection* pConnection, HANDLE hEventAbort) override;
    HRESULT SetFilterFlags(IBaseFilter* pFilter, DWORD dwFlags) override;
    HRESULT GetFilterFlags(IBaseFilter* pFilter, DWORD* pdwFlags) override;
    HRESULT RemoveFilterEx(IBaseFilter* pFilter, DWORD Flags) override;

    FILTER_STATE State();
    // Every event raised by the filters so far, oldest first (the most
    // recent few thousand), whether or not it reached the application.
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
    // Counted snapshots.
    std::vector<IBaseFilter*> Snapshot();
    std::vector<IBaseFilter*> Renderers();
    std::vector<IMediaSeeking*> RendererSeeking();
    bool IsRenderer(IBaseFilter* filter);
    bool InGraph(IBaseFilter* filter);
    void* FindInFilters(REFIID riid);
    IVideoFrameStep* FindStepper(LONG bMultiple);

    HRESULT SetStateAll(FILTER_STATE target, REFERENCE_TIME tStart);
    HRESULT PauseLocked();
    // cueFirst: waits (bounded) for the renderers to cue before starting the clock.
    HRESULT RunLocked(bool cueFirst);
    HRESULT StopLocked();
    HRESULT PrepareFromStopped();
    REFERENCE_TIME ClockNow();
    void ResetCompletion();
    void RaiseStateChange(FILTER_STATE state);
    void HandleComplete(LONG_PTR param1, LONG_PTR param2);
    void ControlWorker();
    template <typename Call>
    HRESULT AskFirstSeeking(Call call);

    // Intelligent connection (GraphBuilder.cpp)
    HRESULT ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth);
    HRESULT RenderPin(IPin* ppinOut, bool existingOnly, int depth);
    HRESULT TryExisting(IPin* ppinOut);  // to a renderer already in the graph
    IAMGraphBuilderCallback* BuilderCallback();  // counted, or null

    std::recursive_mutex m_lock;  // filters, state, clock; held across state changes
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_pClock = nullptr;  // counted
    bool m_clockChosen = false;           // by SetSyncSource or SetDefaultSyncSource
    REFERENCE_TIME m_tStart = 0;          // clock time of stream time 0 while running
    REFERENCE_TIME m_tPausedAt = 0;       // stream time reached when last paused
    IUnknown* m_pSite = nullptr;          // counted
    std::unique_ptr<CRendererRouter> m_pRouter;

    CGraphEventQueue m_queue;
    std::mutex m_eventLock;  // history, completion and step bookkeeping
    std::condition_variable m_eventRaised;
    std::deque<GraphEvent> m_history;
    std::set<LONG_PTR> m_completed;  // renderers that reported EC_COMPLETE
    std::set<LONG_PTR> m_renderers;  // renderers counted when the graph started
    bool m_completeSent = false;
    bool m_stepping = false;
    bool m_stepDone = false;  // the renderer finished; the worker pauses the graph
    bool m_quit = false;
    std::thread m_worker;
};
