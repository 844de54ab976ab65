#include "KVZIndexerEventListener.h"

#include <chrono>
#include <thread>

void CKVZIndexerEventListener::WaitForCalls() const {
    while (m_callsInside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HRESULT CKVZIndexerEventListener::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IKVZIndexerEvents) {
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CKVZIndexerEventListener::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                         EXCEPINFO*, UINT*) {
    if (pDispParams == nullptr) return E_POINTER;
    if (pDispParams->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Counted in before the handler is read, so that a detach which still
    // saw the handler also sees this call and waits for it.
    ++m_callsInside;
    HRESULT hr = Dispatch(m_pHandler.load(), dispIdMember, *pDispParams);
    --m_callsInside;
    return hr;
}

HRESULT CKVZIndexerEventListener::Dispatch(IIndexerEventHandler* handler, DISPID dispIdMember,
                                           const DISPPARAMS& params) {
    // The variant types are taken on trust, but an event with fewer arguments
    // than it declares would have us read past the caller's array.
    auto needs = [&params](UINT count) { return params.cArgs >= count && params.rgvarg != nullptr; };
    const VARIANTARG* args = params.rgvarg;
    switch (dispIdMember) {
        case DISPID_KVZINDEXEREVENTS_ONINDEXCREATED:
            if (!needs(1)) return DISP_E_BADPARAMCOUNT;
            if (handler != nullptr) handler->OnIndexCreated(args[0].llVal);
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONINDEXSAVED:
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONINDEXLOADED:
            if (!needs(2)) return DISP_E_BADPARAMCOUNT;
            if (handler != nullptr) handler->OnIndexLoaded(args[0].llVal, args[1].boolVal);
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONSTREAMINDEXED:
            if (!needs(2)) return DISP_E_BADPARAMCOUNT;
            if (handler != nullptr) handler->OnStreamIndexed(static_cast<VIDEO_STREAM>(args[0].lVal), args[1].llVal);
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONINDEXFAILED:
            if (!needs(1)) return DISP_E_BADPARAMCOUNT;
            if (handler != nullptr) handler->OnIndexFailed(static_cast<HRESULT>(args[0].lVal));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}
