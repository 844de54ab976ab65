// IDispatch of the indexer: every method of IKVZIndexer by name and by DISPID.
// Arguments come in declaration order (rgvarg[0] is the first parameter) with
// the automation type of each parameter:
//   BSTR VT_BSTR, VARIANT_BOOL VT_BOOL, LONG and the enumerations VT_I4,
//   ULONG VT_UI4, LONGLONG VT_I8, ULONGLONG VT_UI8, double VT_R8,
//   IAsyncReader* VT_UNKNOWN, an input array VT_ARRAY | its element type;
//   [out] values by reference: VT_BYREF | VT_I8, VT_UI8 or VT_R8, an [out]
//   array VT_BYREF | VT_ARRAY | its element type, and the four stream
//   records VT_BYREF | VT_RECORD pointing at STREAM_INFO[4].
// A value of another type is refused with DISP_E_TYPEMISMATCH, not converted:
// the callers are our own and a mismatch is a bug to surface.
#include <tuple>
#include <type_traits>
#include <utility>

#include "KVZIndexer.h"
#include "com/ComPtr.h"
#include "dshow/Guids.h"
#include "dshow/ReaderInterfaces.h"

namespace {

// Holds one argument read from DISPPARAMS until the call is made.
template <typename T, typename = void>
struct Arg;

// Storage shared by the arguments passed by value: each specialisation below adds only the Read
// for its automation type. The value is zeroed at the start, so it is defined even before Read has
// run.
template <typename T>
struct Value {
    T value{};
    T Get() const { return value; }
};

// The string is held as a plain pointer that nothing in this holder frees.
template <>
struct Arg<BSTR> : Value<BSTR> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgBstr(p, i, &value); }
};
template <>
struct Arg<VARIANT_BOOL> : Value<VARIANT_BOOL> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgBool(p, i, &value); }
};
template <>
struct Arg<LONG> : Value<LONG> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgI4(p, i, &value); }
};
template <>
struct Arg<ULONG> : Value<ULONG> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgUI4(p, i, &value); }
};
template <>
struct Arg<LONGLONG> : Value<LONGLONG> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgI8(p, i, &value); }
};
template <>
struct Arg<ULONGLONG> : Value<ULONGLONG> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgUI8(p, i, &value); }
};
template <>
struct Arg<double> : Value<double> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgR8(p, i, &value); }
};
template <>
struct Arg<SAFEARRAY*> : Value<SAFEARRAY*> {
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgArray(p, i, &value); }
};

// Enumerations travel as VT_I4.
template <typename E>
struct Arg<E, std::enable_if_t<std::is_enum_v<E>>> {
    // Read into a LONG first, because the reading call writes through a LONG pointer while E may
    // have another underlying type; Get then casts the number to E as it came.
    LONG value = 0;
    HRESULT Read(const DISPPARAMS* p, UINT i) { return bpcom::DispatchArgI4(p, i, &value); }
    E Get() const { return static_cast<E>(value); }
};

// Holds an [out] argument: the address taken from the argument goes to the method itself, so the
// method writes its result there and nothing is copied back after the call. `vt` is the type
// without VT_BYREF, and it has to describe T.
template <typename T, VARTYPE vt>
struct Out {
    T* value = nullptr;
    HRESULT Read(const DISPPARAMS* p, UINT i) {
        // The pointer comes back untyped. The cast below relies on the `vt` given for T, so a
        // wrong pairing in a specialisation would compile and then write the wrong type.
        void* pointer = nullptr;
        HRESULT hr = bpcom::DispatchArgByRef(p, i, vt, &pointer);
        value = static_cast<T*>(pointer);
        return hr;
    }
    T* Get() const { return value; }
};
template <>
struct Arg<LONGLONG*> : Out<LONGLONG, VT_I8> {};
template <>
struct Arg<ULONGLONG*> : Out<ULONGLONG, VT_UI8> {};
template <>
struct Arg<double*> : Out<double, VT_R8> {};
// T is SAFEARRAY* here, so Get yields the SAFEARRAY** the method expects. Only VT_ARRAY is given,
// since the parameter type does not tell which element type the array has.
template <>
struct Arg<SAFEARRAY**> : Out<SAFEARRAY*, VT_ARRAY> {};
template <>
struct Arg<STREAM_INFO*> : Out<STREAM_INFO, VT_RECORD> {};

// The reader comes as an IUnknown and is asked for IAsyncReader; a null
// reader is passed on as null for the method to refuse.
template <>
struct Arg<IAsyncReader*> {
    // The reference is held until the argument tuple goes away, which is after the method has
    // returned. A method that keeps the reader for longer has to take a reference of its own.
    bpcom::ComPtr<IAsyncReader> value;
    HRESULT Read(const DISPPARAMS* p, UINT i) {
        IUnknown* unknown = nullptr;
        HRESULT hr = bpcom::DispatchArgUnknown(p, i, &unknown);
        if (FAILED(hr) || !unknown) return hr;
        // An object without IAsyncReader counts as an argument of the wrong type, so the caller
        // gets the same code as for any other mismatch.
        return value.QueryFrom(unknown, IID_IAsyncReader) == S_OK ? S_OK : DISP_E_TYPEMISMATCH;
    }
    IAsyncReader* Get() const { return value.Get(); }
};

template <typename... A, size_t... I>
HRESULT CallWithArgs(IKVZIndexer* self, HRESULT (IKVZIndexer::*method)(A...), const DISPPARAMS* p,
                     std::index_sequence<I...>) {
    (void)p;  // a method without arguments reads none
    // The general Arg is only declared, so a method with a parameter type that has no
    // specialisation above fails to compile here. The tuple outlives the call below, which keeps
    // what the holders own alive while the method runs.
    std::tuple<Arg<A>...> args;
    // Starting from S_OK lets a method without parameters go straight to its call.
    HRESULT hr = S_OK;
    // Read left to right, stopping at the first argument that does not fit.
    ((SUCCEEDED(hr) ? (hr = std::get<I>(args).Read(p, static_cast<UINT>(I)), 0) : 0), ...);
    // The method runs only once all its arguments have been read, so a mismatch in the last one
    // still leaves the indexer untouched.
    if (FAILED(hr)) return hr;
    // The compiler may run the Get calls in any order; that does not matter, as they only hand
    // back what Read stored. The method's own HRESULT becomes the result of the Invoke.
    return (self->*method)(std::get<I>(args).Get()...);
}

// Deduces the parameter list from the method pointer and has the flags and the argument count
// checked against it before any argument is read.
template <typename... A>
HRESULT Call(IKVZIndexer* self, HRESULT (IKVZIndexer::*method)(A...), const DISPPARAMS* p, WORD wFlags) {
    HRESULT hr = bpcom::CheckDispatchArgs(p, wFlags, static_cast<UINT>(sizeof...(A)));
    if (FAILED(hr)) return hr;
    return CallWithArgs(self, method, p, std::index_sequence_for<A...>{});
}

// Takes the method as a template argument instead of a function argument, so that methods of
// differing signatures all become plain functions of one type, which a table can hold.
template <auto Method>
HRESULT Invoker(IKVZIndexer* self, const DISPPARAMS* p, WORD wFlags) {
    return Call(self, Method, p, wFlags);
}

// One row of the table: the name and DISPID a caller may use, and the Invoker made for that
// method.
struct Member {
    bpcom::DispatchName name;
    HRESULT (*invoke)(IKVZIndexer*, const DISPPARAMS*, WORD);
};

// Builds the text of the name from the method's identifier, so the two cannot drift apart: Abort
// gives the wide string "Abort" and the Invoker of IKVZIndexer::Abort. Renaming a method therefore
// also changes the name callers look up.
#define BP_INDEXER_MEMBER(method, dispid) \
    Member { {L"" #method, dispid}, &Invoker<&IKVZIndexer::method> }

// Serves both the lookup by name and the call by DISPID, so a method without a row here cannot be
// reached through IDispatch. Each DISPID must stand in one row only, because the call takes the
// first row that matches.
const Member kMembers[] = {
    BP_INDEXER_MEMBER(LoadIndex, DISPID_KVZINDEXER_LOADINDEX),
    BP_INDEXER_MEMBER(GenerateIndex, DISPID_KVZINDEXER_GENERATEINDEX),
    BP_INDEXER_MEMBER(GetNearestTimeEntry, DISPID_KVZINDEXER_GETNEARESTTIMEENTRY),
    BP_INDEXER_MEMBER(GetDuration, DISPID_KVZINDEXER_GETDURATION),
    BP_INDEXER_MEMBER(GetStreamTimes, DISPID_KVZINDEXER_GETSTREAMTIMES),
    BP_INDEXER_MEMBER(GetNearestPosEntry, DISPID_KVZINDEXER_GETNEARESTPOSENTRY),
    BP_INDEXER_MEMBER(GetNearestTracePointEntry, DISPID_KVZINDEXER_GETNEARESTTRACEPOINTENTRY),
    BP_INDEXER_MEMBER(GetTracePoints, DISPID_KVZINDEXER_GETTRACEPOINTS),
    BP_INDEXER_MEMBER(GetMaxFileLength, DISPID_KVZINDEXER_GETMAXFILELENGTH),
    BP_INDEXER_MEMBER(ResetIndexer, DISPID_KVZINDEXER_RESETINDEXER),
    BP_INDEXER_MEMBER(Abort, DISPID_KVZINDEXER_ABORT),
    BP_INDEXER_MEMBER(GetStreamInfo, DISPID_KVZINDEXER_GETSTREAMINFO),
    BP_INDEXER_MEMBER(ParseStreamStopTimesFromFile, DISPID_KVZINDEXER_PARSESTREAMSTOPTIMESFROMFILE),
    BP_INDEXER_MEMBER(ParseStartTimesFromReader, DISPID_KVZINDEXER_PARSESTARTTIMESFROMREADER),
    BP_INDEXER_MEMBER(GetEffectiveLength, DISPID_KVZINDEXER_GETEFFECTIVELENGTH),
    BP_INDEXER_MEMBER(SetRurOvParameters, DISPID_KVZINDEXER_SETRUROVPARAMETERS),
    BP_INDEXER_MEMBER(SetMKVParameters, DISPID_KVZINDEXER_SETMKVPARAMETERS),
    BP_INDEXER_MEMBER(LoadRurOvIndexFile, DISPID_KVZINDEXER_LOADRUROVINDEXFILE),
    BP_INDEXER_MEMBER(GetUpdatedMKVTrackValues, DISPID_KVZINDEXER_GETUPDATEDMKVTRACKVALUES),
    BP_INDEXER_MEMBER(SetUpdatedMKVTrackValues, DISPID_KVZINDEXER_SETUPDATEDMKVTRACKVALUES),
    BP_INDEXER_MEMBER(InitializeLogging, DISPID_KVZINDEXER_INITIALIZELOGGING),
    BP_INDEXER_MEMBER(GetPreviousKVZFrames, DISPID_KVZINDEXER_GETPREVIOUSKVZFRAMES),
    BP_INDEXER_MEMBER(GetPreviousMKVFrames, DISPID_KVZINDEXER_GETPREVIOUSMKVFRAMES),
    BP_INDEXER_MEMBER(LoadInterviewRoomIndex, DISPID_KVZINDEXER_LOADINTERVIEWROOMINDEX),
    BP_INDEXER_MEMBER(GetInterviewRoomFileStartTimes, DISPID_KVZINDEXER_GETINTERVIEWROOMFILESTARTTIMES),
    BP_INDEXER_MEMBER(GetPreviousInterviewRoomKVZFrames, DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMKVZFRAMES),
    BP_INDEXER_MEMBER(SetSourceFilterInterfaceCookie, DISPID_KVZINDEXER_SETSOURCEFILTERINTERFACECOOKIE),
    BP_INDEXER_MEMBER(GetAviChunkInfo, DISPID_KVZINDEXER_GETAVICHUNKINFO),
    BP_INDEXER_MEMBER(GetPreviousInterviewRoomMKVFrames, DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMKVFRAMES),
    BP_INDEXER_MEMBER(GetNextKVZFrames, DISPID_KVZINDEXER_GETNEXTKVZFRAMES),
    BP_INDEXER_MEMBER(GetNextMKVFrames, DISPID_KVZINDEXER_GETNEXTMKVFRAMES),
    BP_INDEXER_MEMBER(GetNextInterviewRoomKVZFrames, DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMKVZFRAMES),
    BP_INDEXER_MEMBER(GetNextInterviewRoomMKVFrames, DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMKVFRAMES),
    BP_INDEXER_MEMBER(GetPreviousMP4Frames, DISPID_KVZINDEXER_GETPREVIOUSMP4FRAMES),
    BP_INDEXER_MEMBER(GetPreviousInterviewRoomMP4Frames, DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMP4FRAMES),
    BP_INDEXER_MEMBER(GetNextMP4Frames, DISPID_KVZINDEXER_GETNEXTMP4FRAMES),
    BP_INDEXER_MEMBER(GetNextInterviewRoomMP4Frames, DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMP4FRAMES),
    BP_INDEXER_MEMBER(SetMP4Parameters, DISPID_KVZINDEXER_SETMP4PARAMETERS),
    BP_INDEXER_MEMBER(GetUpdatedMp4TrackValues, DISPID_KVZINDEXER_GETUPDATEDMP4TRACKVALUES),
    BP_INDEXER_MEMBER(SetUpdatedMp4TrackValues, DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES),
};

#undef BP_INDEXER_MEMBER

}  // namespace

// A count of 0 tells automation clients that there is no type information to ask for.
HRESULT CKVZIndexer::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

// The out pointer is cleared before the refusal, so a caller that ignores the result does not use
// a stale one.
HRESULT CKVZIndexer::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// The lookup wants a plain array of names, while the table keeps each name beside its function, so
// the names are copied out first. The interface id and the locale play no part.
HRESULT CKVZIndexer::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    bpcom::DispatchName names[std::size(kMembers)];
    for (size_t i = 0; i < std::size(kMembers); ++i) names[i] = kMembers[i].name;
    return bpcom::LookUpDispatchNames(names, std::size(names), rgszNames, cNames, rgDispId);
}

// Passes on only what the table needs. The exception record and the argument-error index are not
// filled in, so a failure is told by the HRESULT alone.
HRESULT CKVZIndexer::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO*, UINT*) {
    return InvokeMethod(dispIdMember, wFlags, pDispParams, pVarResult);
}

// Finds the row by a linear search. The result VARIANT is left untouched, as the methods give
// their values back through their by-reference arguments.
HRESULT CKVZIndexer::InvokeMethod(DISPID dispid, WORD wFlags, DISPPARAMS* p, VARIANT*) {
    for (const Member& member : kMembers)
        if (member.name.dispid == dispid) return member.invoke(this, p, wFlags);
    return DISP_E_MEMBERNOTFOUND;
}
