/*
 * Turns the indexer's event calls, which arrive through IDispatch, into plain calls on the handler
 * given at construction. Invoke checks the shape of the arguments, picks the handler method by
 * dispatch id and runs it on the calling thread, so the indexer waits until the handler returns.
 */
#include "IndexerEventListener.h"

HRESULT CKVZIndexerEventListener::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The event interface is answered with the IDispatch pointer because its events arrive through
    // Invoke. No AddRef is needed, as the sink keeps no count.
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
    // Named arguments come first in rgvarg and would shift the positions read below.
    if (pDispParams->cNamedArgs != 0) return DISP_E_NONAMEDARGS;

    // The variant types are taken on trust, but an event with fewer arguments
    // than it declares would have us read past the caller's array.
    auto needs = [pDispParams](UINT count) { return pDispParams->cArgs >= count && pDispParams->rgvarg != nullptr; };
    // Only copied here, possibly null; each case that reads it calls needs() first.
    const VARIANTARG* args = pDispParams->rgvarg;
    switch (dispIdMember) {
        case DISPID_KVZINDEXEREVENTS_ONINDEXCREATED:
            if (!needs(1)) return DISP_E_BADPARAMCOUNT;
            m_pHandler->OnIndexCreated(args[0].llVal);
            return S_OK;
        // Accepted without a count check, since no argument is read.
        case DISPID_KVZINDEXEREVENTS_ONINDEXSAVED:
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONINDEXLOADED:
            // With cArgs = 1, args[1] would lie outside the array, so the handler is not called.
            if (!needs(2)) return DISP_E_BADPARAMCOUNT;
            m_pHandler->OnIndexLoaded(args[0].llVal, args[1].boolVal);
            return S_OK;
        case DISPID_KVZINDEXEREVENTS_ONSTREAMINDEXED:
            if (!needs(2)) return DISP_E_BADPARAMCOUNT;
            m_pHandler->OnStreamIndexed(static_cast<VIDEO_STREAM>(args[0].lVal), args[1].llVal);
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
}
