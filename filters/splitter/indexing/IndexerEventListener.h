// The sink the splitter advises on the indexer's _IKVZIndexerEvents
// connection point. It is not reference counted: its owner creates it, keeps
// it alive while it is advised and deletes it after Unadvise.
#pragma once

#include "IKVZIndexer.h"

// Receives the indexer's events, on the thread that fires them.
class IIndexerEventHandler {
public:
    virtual HRESULT OnIndexCreated(LONGLONG llDuration) = 0;
    virtual HRESULT OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult) = 0;
    virtual HRESULT OnStreamIndexed(VIDEO_STREAM videoStream, LONGLONG llTimestamp) = 0;

protected:
    ~IIndexerEventHandler() = default;
};

class CKVZIndexerEventListener final : public IDispatch {
public:
    explicit CKVZIndexerEventListener(IIndexerEventHandler* pHandler) : m_pHandler(pHandler) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Arguments come in declaration order (argument 0 first), as the
    // indexer's firing code fills them.
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    IIndexerEventHandler* m_pHandler;
};
