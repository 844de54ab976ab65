// The capture graph builder (CLSID_CaptureGraphBuilder2), for what filters
// and the player use of it: finding pins by direction, type and connection,
// and finding an interface on a filter or the filters up or down from it.
#pragma once

#include "com/ComBase.h"
#include "dshow/GraphInterfaces.h"

class CCaptureGraphBuilder : public CUnknown, public ICaptureGraphBuilder2 {
public:
    CCaptureGraphBuilder(LPUNKNOWN pUnk, HRESULT* phr);
    ~CCaptureGraphBuilder() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetFiltergraph(IGraphBuilder* pfg) override;
    HRESULT GetFiltergraph(IGraphBuilder** ppfg) override;
    HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                          void** ppint) override;
    HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                    BOOL fUnconnected, int num, IPin** ppPin) override;

private:
    IGraphBuilder* m_pGraph = nullptr;  // counted
};
