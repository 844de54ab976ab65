// Filters, pins, the graph they join and the control interfaces between them.
#pragma once

#include "com/Unknown.h"
#include "dshow/Guids.h"
#include "dshow/MediaType.h"
#include "dshow/SampleInterfaces.h"

// Declares the COM contracts through which a graph, its filters and their pins call one another.
// Pins agree on a media type while connecting; afterwards end of stream, flushes and new segments
// travel downstream from pin to pin. State changes and the clock come from the graph into its
// filters, which report events and quality problems back through sinks. Vtable slots follow
// declaration order, so inserting or reordering methods breaks callers built against the old
// layout.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IEnumFilters;
struct IPinConnection;
struct IGraphConfigCallback;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter passes through paused on the way between stopped and running, in either direction.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts WCHARs including the terminating null, so a name holds at most 127 characters.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

// A caller that wants only the name or direction must still release pFilter when it is not null,
// or the filter leaks.
struct PIN_INFO {
    IBaseFilter* pFilter;  // reference added
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    // Null while the filter is in no graph, so check before releasing.
    IFilterGraph* pGraph;  // reference added
};

struct IEnumMediaTypes : IUnknown {
    // S_FALSE means fewer types than asked for. Each returned type is its own allocation, which
    // the caller frees with DeleteMediaType.
    virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;

protected:
    // Protected so that nobody deletes an object through an interface pointer; lifetime goes
    // through Release. Being non-virtual, it takes no vtable slot.
    ~IEnumMediaTypes() = default;
};

struct IPin : IUnknown {
    // Called on the output pin, which proposes a type to the other pin through ReceiveConnection.
    // A null pmt leaves the choice of type to the pins.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    // Breaks this pin's side only; the peer needs its own call, or it still believes it is
    // connected.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** ppPin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    virtual HRESULT QueryId(LPWSTR* Id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    virtual HRESULT EndOfStream() = 0;
    // Samples are refused from here until EndFlush, which frees a streaming thread blocked
    // downstream; an unpaired call leaves the stream stuck.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;

protected:
    ~IPin() = default;
};

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPins) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;

protected:
    ~IEnumPins() = default;
};

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Sets the event once, at baseTime + streamTime: 50,000,000 + 10,000,000 fires at clock time
    // 60,000,000, one second after the base in 100 ns units.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                               DWORD_PTR* pdwAdviseCookie) = 0;
    // Takes a semaphore because ticks repeat until Unadvise, and its count keeps those the waiter
    // has not yet consumed.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                                   DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // tStart is the clock time of stream time 0. With the clock at 70,000,000 and tStart
    // 50,000,000, a sample stamped 20,000,000 is due now.
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
    virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // A null pGraph means leaving the graph. The filter must not count its graph pointer: the
    // graph already counts the filter, and the cycle would keep both alive.
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cFilters) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;

protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    // Adds no filters in between; the connection fails if these two pins cannot agree.
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Reconnect(IPin* ppin) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

struct IMediaEventSink : IUnknown {
    // May be called from any thread; pointer parameters stay the caller's.
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

protected:
    ~IMediaEventSink() = default;
};

enum QualityMessageType { Famine = 0, Flood = 1 };

// Proportion scales the current rate, so 500 asks for half as much data and 2000 for twice as
// much. A positive Late means samples arrive after they are due.
struct Quality {
    QualityMessageType Type;
    LONG Proportion;  // 1000 = full rate
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

struct IQualityControl : IUnknown {
    virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* piqc) = 0;

protected:
    ~IQualityControl() = default;
};

constexpr DWORD AM_PIN_FLOW_CONTROL_BLOCK = 0x1;

struct IPinFlowControl : IUnknown {
    // Block with AM_PIN_FLOW_CONTROL_BLOCK stops delivery; 0 resumes it. With an
    // event the call returns at once and the event is set once blocked.
    virtual HRESULT Block(DWORD dwBlockFlags, HANDLE hEvent) = 0;

protected:
    ~IPinFlowControl() = default;
};

struct IGraphConfig : IUnknown {
    virtual HRESULT Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                              IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) = 0;
    virtual HRESULT Reconfigure(IGraphConfigCallback* pCallback, PVOID pvContext, DWORD dwFlags,
                                HANDLE hAbortEvent) = 0;
    virtual HRESULT AddFilterToCache(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumCacheFilter(IEnumFilters** pEnum) = 0;
    virtual HRESULT RemoveFilterFromCache(IBaseFilter* pFilter) = 0;
    // Gives the tStart the graph is running with, so a filter started in the middle of a run
    // shares the others' stream time.
    virtual HRESULT GetStartTime(REFERENCE_TIME* prtStart) = 0;
    virtual HRESULT PushThroughData(IPin* pOutputPin, IPinConnection* pConnection, HANDLE hEventAbort) = 0;
    virtual HRESULT SetFilterFlags(IBaseFilter* pFilter, DWORD dwFlags) = 0;
    virtual HRESULT GetFilterFlags(IBaseFilter* pFilter, DWORD* pdwFlags) = 0;
    virtual HRESULT RemoveFilterEx(IBaseFilter* pFilter, DWORD Flags) = 0;

protected:
    ~IGraphConfig() = default;
};

struct IAMovieSetup : IUnknown {
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;

protected:
    ~IAMovieSetup() = default;
};
