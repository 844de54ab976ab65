// Building graphs: the graph builder with intelligent connection, the callback
// that can veto the filters it picks, the capture graph builder's pin and
// interface searches, and the classes of the graph, the system clock, the
// null renderer and the capture graph builder.
//
// Intelligent connection (Connect, Render, RenderEx) picks among the filters
// registered in the filter table (RegisterFilterSetup), highest merit first.
// For each candidate it asks the IAMGraphBuilderCallback set with
// IObjectWithSite::SetSite: SelectedFilter gets a moniker whose display name
// ends with the candidate's class id in braces, upper-case hexadecimal
// ("@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\{<CLSID>}"); a failure
// skips the candidate. CreatedFilter follows once the filter exists; a
// failure there skips it too. A video renderer meant to be accepted by the
// player registers under the class id the player allows.
#pragma once

#include "com/GlobalInterfaceTable.h"
#include "com/Unknown.h"
#include "dshow/FilterInterfaces.h"

struct IBindCtx;

BP_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(CLSID_SystemClock, 0xE436EBB1, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
BP_DEFINE_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
               0xC5);
// The category of DirectShow filters, the prefix of every candidate's moniker.
BP_DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
               0x86);

BP_DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BP_DEFINE_GUID(IID_IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
BP_DEFINE_GUID(IID_IAMGraphBuilderCallback, 0x4995F511, 0x9DDB, 0x4F12, 0xBD, 0x3B, 0xF0, 0x46, 0x11, 0x80, 0x7B,
               0x79);
BP_DEFINE_GUID(IID_IObjectWithSite, 0xFC4801A3, 0x2BA9, 0x11CF, 0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52);
BP_DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3,
               0x8D);
BP_DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// FindInterface/FindPin search directions (as the category argument).
BP_DEFINE_GUID(LOOK_UPSTREAM_ONLY, 0xAC798BE0, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
BP_DEFINE_GUID(LOOK_DOWNSTREAM_ONLY, 0xAC798BE1, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);

// RenderEx flags
constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 0x01;

// A name for a filter the graph may create. Only the display name is used
// here: the graph's candidates are monikers of registered filters.
struct IMoniker : IUnknown {
    // A new string (CoTaskMemFree); both arguments may be null.
    virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;

protected:
    ~IMoniker() = default;
};

struct IGraphBuilder : IFilterGraph {
    // Connects two pins, inserting registered filters between them when the
    // pins do not connect directly.
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    // Connects the output pin on to a renderer, adding filters as needed.
    virtual HRESULT Render(IPin* ppinOut) = 0;
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;

protected:
    ~IGraphBuilder() = default;
};

struct IFilterGraph2 : IGraphBuilder {
    virtual HRESULT AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                              IBaseFilter** ppFilter) = 0;
    virtual HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
    // AM_RENDEREX_RENDERTOEXISTINGRENDERERS: only renderers already in the
    // graph may end the chain (filters between may still be added).
    virtual HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;

protected:
    ~IFilterGraph2() = default;
};

struct IAMGraphBuilderCallback : IUnknown {
    // A failure code skips the candidate.
    virtual HRESULT SelectedFilter(IMoniker* pMon) = 0;
    virtual HRESULT CreatedFilter(IBaseFilter* pFil) = 0;

protected:
    ~IAMGraphBuilderCallback() = default;
};

struct IObjectWithSite : IUnknown {
    // The graph keeps a reference to the site (null clears it) and asks it
    // for IAMGraphBuilderCallback while connecting.
    virtual HRESULT SetSite(IUnknown* pUnkSite) = 0;
    virtual HRESULT GetSite(REFIID riid, void** ppvSite) = 0;

protected:
    ~IObjectWithSite() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;
    // Searches pf, then (category LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY or
    // null for downstream then upstream) its neighbours for riid. pType is
    // unused for the search directions.
    virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                  void** ppint) = 0;
    // The num-th (from 0) pin of pSource (a filter, or a pin's filter) with
    // this direction, major type (null = any) and, when fUnconnected, no
    // connection. pCategory must be null (pins carry no categories here).
    virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                            BOOL fUnconnected, int num, IPin** ppPin) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};
