// IDispatch of the indexer: names and Invoke by DISPID for the methods whose
// arguments are plain values; the others are reached through the vtable.
#include "KVZIndexer.h"

namespace {

constexpr bpcom::DispatchName kNames[] = {
    {L"LoadIndex", DISPID_KVZINDEXER_LOADINDEX},
    {L"GenerateIndex", DISPID_KVZINDEXER_GENERATEINDEX},
    {L"GetNearestTimeEntry", DISPID_KVZINDEXER_GETNEARESTTIMEENTRY},
    {L"GetDuration", DISPID_KVZINDEXER_GETDURATION},
    {L"GetStreamTimes", DISPID_KVZINDEXER_GETSTREAMTIMES},
    {L"GetNearestPosEntry", DISPID_KVZINDEXER_GETNEARESTPOSENTRY},
    {L"GetNearestTracePointEntry", DISPID_KVZINDEXER_GETNEARESTTRACEPOINTENTRY},
    {L"GetTracePoints", DISPID_KVZINDEXER_GETTRACEPOINTS},
    {L"GetMaxFileLength", DISPID_KVZINDEXER_GETMAXFILELENGTH},
    {L"ResetIndexer", DISPID_KVZINDEXER_RESETINDEXER},
    {L"Abort", DISPID_KVZINDEXER_ABORT},
    {L"GetStreamInfo", DISPID_KVZINDEXER_GETSTREAMINFO},
    {L"ParseStreamStopTimesFromFile", DISPID_KVZINDEXER_PARSESTREAMSTOPTIMESFROMFILE},
    {L"ParseStartTimesFromReader", DISPID_KVZINDEXER_PARSESTARTTIMESFROMREADER},
    {L"GetEffectiveLength", DISPID_KVZINDEXER_GETEFFECTIVELENGTH},
    {L"SetRurOvParameters", DISPID_KVZINDEXER_SETRUROVPARAMETERS},
    {L"SetMKVParameters", DISPID_KVZINDEXER_SETMKVPARAMETERS},
    {L"LoadRurOvIndexFile", DISPID_KVZINDEXER_LOADRUROVINDEXFILE},
    {L"GetUpdatedMKVTrackValues", DISPID_KVZINDEXER_GETUPDATEDMKVTRACKVALUES},
    {L"SetUpdatedMKVTrackValues", DISPID_KVZINDEXER_SETUPDATEDMKVTRACKVALUES},
    {L"InitializeLogging", DISPID_KVZINDEXER_INITIALIZELOGGING},
    {L"GetPreviousKVZFrames", DISPID_KVZINDEXER_GETPREVIOUSKVZFRAMES},
    {L"GetPreviousMKVFrames", DISPID_KVZINDEXER_GETPREVIOUSMKVFRAMES},
    {L"LoadInterviewRoomIndex", DISPID_KVZINDEXER_LOADINTERVIEWROOMINDEX},
    {L"GetInterviewRoomFileStartTimes", DISPID_KVZINDEXER_GETINTERVIEWROOMFILESTARTTIMES},
    {L"GetPreviousInterviewRoomKVZFrames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMKVZFRAMES},
    {L"SetSourceFilterInterfaceCookie", DISPID_KVZINDEXER_SETSOURCEFILTERINTERFACECOOKIE},
    {L"GetAviChunkInfo", DISPID_KVZINDEXER_GETAVICHUNKINFO},
    {L"GetPreviousInterviewRoomMKVFrames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMKVFRAMES},
    {L"GetNextKVZFrames", DISPID_KVZINDEXER_GETNEXTKVZFRAMES},
    {L"GetNextMKVFrames", DISPID_KVZINDEXER_GETNEXTMKVFRAMES},
    {L"GetNextInterviewRoomKVZFrames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMKVZFRAMES},
    {L"GetNextInterviewRoomMKVFrames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMKVFRAMES},
    {L"GetPreviousMP4Frames", DISPID_KVZINDEXER_GETPREVIOUSMP4FRAMES},
    {L"GetPreviousInterviewRoomMP4Frames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMP4FRAMES},
    {L"GetNextMP4Frames", DISPID_KVZINDEXER_GETNEXTMP4FRAMES},
    {L"GetNextInterviewRoomMP4Frames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMP4FRAMES},
    {L"SetMP4Parameters", DISPID_KVZINDEXER_SETMP4PARAMETERS},
    {L"GetUpdatedMp4TrackValues", DISPID_KVZINDEXER_GETUPDATEDMP4TRACKVALUES},
    {L"SetUpdatedMp4TrackValues", DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES},
};

}  // namespace

HRESULT CKVZIndexer::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CKVZIndexer::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CKVZIndexer::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    return bpcom::LookUpDispatchNames(kNames, std::size(kNames), rgszNames, cNames, rgDispId);
}

HRESULT CKVZIndexer::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO*, UINT*) {
    return InvokeMethod(dispIdMember, wFlags, pDispParams, pVarResult);
}

HRESULT CKVZIndexer::InvokeMethod(DISPID dispid, WORD wFlags, DISPPARAMS* p, VARIANT*) {
    HRESULT hr = S_OK;
    switch (dispid) {
    case DISPID_KVZINDEXER_LOADINDEX: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(p, wFlags, 5))) return hr;
        BSTR name = nullptr;
        VARIANT_BOOL streaming = VARIANT_FALSE;
        LONGLONG length = 0, movi = 0;
        LONG mode = 0;
        if (FAILED(hr = bpcom::DispatchArgBstr(p, 0, &name)) || FAILED(hr = bpcom::DispatchArgBool(p, 1, &streaming)) ||
            FAILED(hr = bpcom::DispatchArgI8(p, 2, &length)) || FAILED(hr = bpcom::DispatchArgI8(p, 3, &movi)) ||
            FAILED(hr = bpcom::DispatchArgI4(p, 4, &mode)))
            return hr;
        return LoadIndex(name, streaming, length, movi, static_cast<IDX_VIDEO_MODE>(mode));
    }
    case DISPID_KVZINDEXER_GENERATEINDEX: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(p, wFlags, 3))) return hr;
        BSTR name = nullptr;
        VARIANT_BOOL sync = VARIANT_FALSE;
        LONG mode = 0;
        if (FAILED(hr = bpcom::DispatchArgBstr(p, 0, &name)) || FAILED(hr = bpcom::DispatchArgBool(p, 1, &sync)) ||
            FAILED(hr = bpcom::DispatchArgI4(p, 2, &mode)))
            return hr;
        return GenerateIndex(name, sync, static_cast<IDX_VIDEO_MODE>(mode));
    }
    case DISPID_KVZINDEXER_RESETINDEXER: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(p, wFlags, 1))) return hr;
        VARIANT_BOOL clear = VARIANT_FALSE;
        if (FAILED(hr = bpcom::DispatchArgBool(p, 0, &clear))) return hr;
        return ResetIndexer(clear);
    }
    case DISPID_KVZINDEXER_ABORT:
        if (FAILED(hr = bpcom::CheckDispatchArgs(p, wFlags, 0))) return hr;
        return Abort();
    case DISPID_KVZINDEXER_INITIALIZELOGGING: {
        if (FAILED(hr = bpcom::CheckDispatchArgs(p, wFlags, 1))) return hr;
        BSTR name = nullptr;
        if (FAILED(hr = bpcom::DispatchArgBstr(p, 0, &name))) return hr;
        return InitializeLogging(name);
    }
    default:
        // Methods with out-parameters, records or arrays are called through the interface.
        return dispid >= DISPID_KVZINDEXER_LOADINDEX && dispid <= DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES
                   ? E_NOTIMPL
                   : DISP_E_MEMBERNOTFOUND;
    }
}
