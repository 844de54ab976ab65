// The sink the splitter advises on the indexer's _IKVZIndexerEvents
// connection point. It is not reference counted: its owner creates it and
// deletes it once the indexer can no longer call it.
//
// Unadvise does not wait for an event that the indexer's generation thread
// is firing at that moment, so the owner detaches the sink (later events
// reach no handler) and, before the handler goes away, waits for the calls
// already inside it.
#pragma once

#include <atomic>

#include "IKVZIndexer.h"

// Receives the indexer's events, on the thread that fires them.
class IIndexerEventHandler {
public:
    virtual HRESULT OnIndexCreated(LONGLONG llDuration) = 0;
    virtual HRESULT OnIndexLoaded(LONGLONG llDuration, VARIANT_BOOL bResult) = 0;
    virtual HRESULT OnStreamIndexed(VIDEO_STREAM videoStream, LONGLONG llTimestamp) = 0;
    // A background generation stopped on an error; no index will come.
    virtual HRESULT OnIndexFailed(HRESULT hr) = 0;

protected:
    ~IIndexerEventHandler() = default;
};

class CKVZIndexerEventListener final : public IDispatch {
public:
    explicit CKVZIndexerEventListener(IIndexerEventHandler* pHandler) : m_pHandler(pHandler) {}

    // Events from now on reach no handler.
    void Detach() { m_pHandler.store(nullptr); }
    // Returns once no call is inside the handler any more.
    void WaitForCalls() const;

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
    HRESULT Dispatch(IIndexerEventHandler* handler, DISPID dispIdMember, const DISPPARAMS& params);

    std::atomic<IIndexerEventHandler*> m_pHandler;
    std::atomic<int> m_callsInside{0};
};
