// Late-bound calls of the indexer: every method through Invoke answers as the
// same call through the interface does, on two indexers kept in step.
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "IndexerTestSupport.h"
#include "dshow/Guids.h"

using namespace indexertest;
namespace fs = std::filesystem;

namespace {

// What a call can hand back, compared between the two ways of calling.
struct Outs {
    // Every slot starts at zero, so one that neither call writes compares equal, and one written
    // by only a single side stands out unless it was given zero.
    LONGLONG ll[4]{};
    ULONGLONG ull[2]{};
    double d[3]{};
    SAFEARRAY* array = nullptr;
    STREAM_INFO streams[4]{};
    // The array a call handed back belongs to this object and is freed here, at the end of each
    // case. An Outs must therefore not be copied: two copies would destroy the same array.
    ~Outs() {
        if (array) SafeArrayDestroy(array);
    }
};

// Turns an array into a string that EXPECT_EQ can compare: the lower bound, a colon, then the raw
// element memory. Two VT_I8 elements from bound 0 give "0:" and 16 bytes. Raw memory only compares
// well for elements that hold values, not pointers.
std::string ArrayBytes(SAFEARRAY* array) {
    if (!array) return "(none)";
    // These starting values describe an empty array: should the bound calls leave them alone, the
    // length below is -1 - 0 + 1 = 0.
    LONG lb = 0, ub = -1;
    SafeArrayGetLBound(array, 1, &lb);
    SafeArrayGetUBound(array, 1, &ub);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return "(inaccessible)";
    // The length is passed explicitly because the elements may contain zero bytes, which would
    // otherwise end the string early.
    std::string bytes(static_cast<const char*>(data),
                      static_cast<size_t>(ub - lb + 1) * SafeArrayGetElemsize(array));
    // The bytes are copied before this call, as the data pointer is only valid while access is
    // held. Without it the array would stay locked and SafeArrayDestroy in ~Outs would refuse to
    // free it.
    SafeArrayUnaccessData(array);
    // The bound is part of the text so that equal elements in arrays with different bases still
    // count as a difference.
    return std::to_string(lb) + ":" + bytes;
}

// Compares all the slots, not just those the current method fills, so a value that Invoke delivers
// to the wrong slot is noticed too.
void ExpectSameOuts(const Outs& a, const Outs& b) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.ll[i], b.ll[i]) << "ll" << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(a.ull[i], b.ull[i]) << "ull" << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.d[i], b.d[i]) << "d" << i;
    // The two sides hold separate arrays, so their pointers differ even when the answers agree;
    // the contents are compared instead.
    EXPECT_EQ(ArrayBytes(a.array), ArrayBytes(b.array));
    EXPECT_EQ(std::memcmp(a.streams, b.streams, sizeof a.streams), 0);
}

// Base of the builders below: it sets the type tag, and the caller must then fill the union member
// that belongs to that tag. Nothing here calls VariantClear on the results, so a pointer put into
// one stays the property of whoever supplied it.
VARIANT V(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT I4(LONG x) {
    VARIANT v = V(VT_I4);
    v.lVal = x;
    return v;
}
VARIANT UI4(ULONG x) {
    VARIANT v = V(VT_UI4);
    v.ulVal = x;
    return v;
}
VARIANT I8(LONGLONG x) {
    VARIANT v = V(VT_I8);
    v.llVal = x;
    return v;
}
VARIANT UI8(ULONGLONG x) {
    VARIANT v = V(VT_UI8);
    v.ullVal = x;
    return v;
}
VARIANT R8(double x) {
    VARIANT v = V(VT_R8);
    v.dblVal = x;
    return v;
}
// Takes a VARIANT_BOOL, whose true value is -1 (VARIANT_TRUE), not a C++ bool, which would be
// stored as 1.
VARIANT Boolean(VARIANT_BOOL x) {
    VARIANT v = V(VT_BOOL);
    v.boolVal = x;
    return v;
}
VARIANT Str(BSTR x) {  // borrowed
    VARIANT v = V(VT_BSTR);
    // No copy is made, so the string must outlive the call; the Bstr locals of the test see to
    // that.
    v.bstrVal = x;
    return v;
}
// For an output parameter: the VARIANT carries the address of a slot in Outs and the callee writes
// through it. The type names what is pointed at, so VT_ARRAY | VT_I8 goes with the address of a
// SAFEARRAY pointer, not with the array itself.
VARIANT Ref(VARTYPE vt, void* p) {
    VARIANT v = V(static_cast<VARTYPE>(vt | VT_BYREF));
    v.byref = p;
    return v;
}
// The pointer is stored without AddRef, so the object has to live until the call has returned.
VARIANT Unknown(IUnknown* p) {
    VARIANT v = V(VT_UNKNOWN);
    v.punkVal = p;
    return v;
}
// An array passed in by value: parray is the SAFEARRAY itself, where an output array goes through
// Ref with the address of the pointer.
VARIANT Array(SAFEARRAY* p, VARTYPE element) {
    VARIANT v = V(static_cast<VARTYPE>(VT_ARRAY | element));
    v.parray = p;
    return v;
}

// The vector is handed over as it stands, so args[0] is the method's first parameter and a new
// case has to list its arguments in declared order. No named arguments, result or exception info
// are passed: all that comes back is the HRESULT and what is written through the Ref arguments.
HRESULT InvokeWith(IKVZIndexer* indexer, DISPID dispid, std::vector<VARIANT> args) {
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return indexer->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                           nullptr);
}

// The file reader answering for IAsyncReader, as the source filter's pin does.
class Reader final : public IAsyncReader {
public:
    explicit Reader(const fs::path& file) : m_file(file) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
            *ppv = static_cast<IAsyncReader*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because the object is a local of the test; a Release that deleted it at
    // zero would free stack memory.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT RequestAllocator(IMemAllocator* a, ALLOCATOR_PROPERTIES* p, IMemAllocator** o) override {
        return m_file.RequestAllocator(a, p, o);
    }
    HRESULT Request(IMediaSample* s, DWORD_PTR u) override { return m_file.Request(s, u); }
    HRESULT WaitForNext(DWORD t, IMediaSample** s, DWORD_PTR* u) override { return m_file.WaitForNext(t, s, u); }
    HRESULT SyncReadAligned(IMediaSample* s) override { return m_file.SyncReadAligned(s); }
    HRESULT SyncRead(LONGLONG pos, LONG len, BYTE* buffer) override { return m_file.SyncRead(pos, len, buffer); }
    HRESULT Length(LONGLONG* t, LONGLONG* a) override { return m_file.Length(t, a); }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    FileReader m_file;
};

struct Case {
    // The text up to the first space must be the exact method name, since the loop looks it up
    // with GetIDsOfNames. Anything after the space only tells apart two cases of one method.
    const char* name;
    DISPID dispid;
    // Makes the call through the interface. It must use the same inputs and the same Outs slots as
    // args below, or the comparison fails although both calls are right.
    std::function<HRESULT(IKVZIndexer*, Outs&)> direct;
    // Builds the arguments only when the case runs, because the Ref entries need the addresses of
    // the Outs that belongs to that run.
    std::function<std::vector<VARIANT>(Outs&)> args;
};

}  // namespace

// Two indexers receive the same sequence of calls, one through the interface and one through
// Invoke, so their state should stay equal from case to case. After each case the HRESULT and the
// outputs are compared, and after the table come calls that Invoke itself has to turn down.
TEST(IndexerDispatch, EveryMethodThroughInvokeAnswersAsTheInterface) {
    fs::path dir = RecordingFixture("indexer-two-cams", "--trace 17:2");
    const fs::path kvzPath = dir / "rec.kvz";
    const LONGLONG size = static_cast<LONGLONG>(fs::file_size(kvzPath));
    const auto boxes = ReadManifest(dir / "rec.kvz.manifest");
    LONGLONG shown = 0;  // a video frame some way in
    // Takes the first matching box strictly beyond the middle of the file: with a size of 1000,
    // one at offset 500 is passed over and one at 501 is taken. The frame queries then have data
    // on both sides of the time they ask for.
    for (const auto& b : boxes)
        if (b.id == 1 && (b.flags == 2 || b.flags == 6) && b.offset > static_cast<unsigned long long>(size) / 2) {
            shown = static_cast<LONGLONG>(b.time);
            break;
        }
    // Still 0 means that no box matched, and the frame cases would then ask about the start rather
    // than the middle of the recording.
    ASSERT_GT(shown, 0);
    bptest::TempDir temp;
    // These strings are lent to the VARIANTs and captured by reference in the table, so they have
    // to stay in scope until the last Invoke.
    Bstr kvz(kvzPath.string()), idx((dir / "rec.idx").string()), log((temp / "log.txt").string());
    // Nothing in the test creates this file; it serves the cases that are to be given a path with
    // no file behind it.
    Bstr missing((temp / "none.idx1").string());
    Reader reader(kvzPath);
    SAFEARRAY* setNames = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG zero = 0;
    // SafeArrayPutElement stores its own copy of the string, so idx keeps its own and destroying
    // setNames later does not touch it.
    SafeArrayPutElement(setNames, &zero, static_cast<BSTR>(idx));

    IKVZIndexer* direct = CreateIndexer();
    IKVZIndexer* late = CreateIndexer();
    // Stops here if either is missing, as the loop calls through both pointers without a further
    // check.
    ASSERT_TRUE(direct && late);

    // The order of the rows matters, since each works on the state left by those before it: the
    // index is loaded before it is queried, values are set before they are read back, and the
    // second GetStreamInfo follows GenerateIndex. A row moved elsewhere may still pass while
    // comparing only two failures.
    const Case cases[] = {
        {"InitializeLogging", DISPID_KVZINDEXER_INITIALIZELOGGING, [&](IKVZIndexer* i, Outs&) { return i->InitializeLogging(log); },
         [&](Outs&) { return std::vector<VARIANT>{Str(log)}; }},
        {"ResetIndexer", DISPID_KVZINDEXER_RESETINDEXER, [&](IKVZIndexer* i, Outs&) { return i->ResetIndexer(VARIANT_TRUE); },
         [&](Outs&) { return std::vector<VARIANT>{Boolean(VARIANT_TRUE)}; }},
        {"ParseStartTimesFromReader", DISPID_KVZINDEXER_PARSESTARTTIMESFROMREADER,
         [&](IKVZIndexer* i, Outs&) { return i->ParseStartTimesFromReader(&reader); },
         [&](Outs&) { return std::vector<VARIANT>{Unknown(&reader)}; }},
        {"LoadIndex", DISPID_KVZINDEXER_LOADINDEX,
         [&](IKVZIndexer* i, Outs&) { return i->LoadIndex(idx, VARIANT_FALSE, size, 0, IDX_KVZ_VIDEO_MODE); },
         [&](Outs&) {
             // Each VARIANT type has to fit its parameter: VT_BOOL for the flag, VT_I8 for the
             // 64-bit lengths and VT_I4 for the enum. The checks after the loop show that an enum
             // sent as VT_I8 is refused.
             return std::vector<VARIANT>{Str(idx), Boolean(VARIANT_FALSE), I8(size), I8(0), I4(IDX_KVZ_VIDEO_MODE)};
         }},
        {"GetDuration", DISPID_KVZINDEXER_GETDURATION, [&](IKVZIndexer* i, Outs& o) { return i->GetDuration(VIDEO2, &o.ll[0]); },
         [&](Outs& o) { return std::vector<VARIANT>{I4(VIDEO2), Ref(VT_I8, &o.ll[0])}; }},
        {"GetStreamTimes", DISPID_KVZINDEXER_GETSTREAMTIMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetStreamTimes(VIDEO1, &o.ll[0], &o.ll[1], &o.ll[2], &o.ll[3]); },
         [&](Outs& o) {
             // Each of the four times gets a slot of its own, so outputs delivered in the wrong
             // order show up whenever the times differ.
             return std::vector<VARIANT>{I4(VIDEO1), Ref(VT_I8, &o.ll[0]), Ref(VT_I8, &o.ll[1]), Ref(VT_I8, &o.ll[2]),
                                         Ref(VT_I8, &o.ll[3])};
         }},
        {"GetNearestTimeEntry", DISPID_KVZINDEXER_GETNEARESTTIMEENTRY,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNearestTimeEntry(VIDEO1, shown, &o.ll[0], &o.ull[0]); },
         [&](Outs& o) { return std::vector<VARIANT>{I4(VIDEO1), I8(shown), Ref(VT_I8, &o.ll[0]), Ref(VT_UI8, &o.ull[0])}; }},
        {"GetNearestPosEntry", DISPID_KVZINDEXER_GETNEARESTPOSENTRY,
         [&](IKVZIndexer* i, Outs& o) {
             // The outputs come in the opposite order to GetNearestTimeEntry: the unsigned value
             // first, then the signed one.
             return i->GetNearestPosEntry(VIDEO1, static_cast<ULONGLONG>(size / 2), &o.ull[0], &o.ll[0]);
         },
         [&](Outs& o) {
             return std::vector<VARIANT>{I4(VIDEO1), UI8(static_cast<ULONGLONG>(size / 2)), Ref(VT_UI8, &o.ull[0]),
                                         Ref(VT_I8, &o.ll[0])};
         }},
        {"GetNearestTracePointEntry", DISPID_KVZINDEXER_GETNEARESTTRACEPOINTENTRY,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNearestTracePointEntry(0, &o.ll[0], &o.ull[0]); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(0), Ref(VT_I8, &o.ll[0]), Ref(VT_UI8, &o.ull[0])}; }},
        {"GetTracePoints", DISPID_KVZINDEXER_GETTRACEPOINTS, [&](IKVZIndexer* i, Outs& o) { return i->GetTracePoints(&o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_ARRAY | VT_I8, &o.array)}; }},
        {"GetMaxFileLength", DISPID_KVZINDEXER_GETMAXFILELENGTH,
         [&](IKVZIndexer* i, Outs& o) { return i->GetMaxFileLength(&o.ull[0]); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_UI8, &o.ull[0])}; }},
        {"GetStreamInfo", DISPID_KVZINDEXER_GETSTREAMINFO, [&](IKVZIndexer* i, Outs& o) { return i->GetStreamInfo(o.streams); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_RECORD, o.streams)}; }},
        {"GetEffectiveLength", DISPID_KVZINDEXER_GETEFFECTIVELENGTH,
         [&](IKVZIndexer* i, Outs& o) { return i->GetEffectiveLength(&o.ll[0]); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_I8, &o.ll[0])}; }},
        {"ParseStreamStopTimesFromFile", DISPID_KVZINDEXER_PARSESTREAMSTOPTIMESFROMFILE,
         [&](IKVZIndexer* i, Outs&) { return i->ParseStreamStopTimesFromFile(kvz, size); },
         [&](Outs&) { return std::vector<VARIANT>{Str(kvz), I8(size)}; }},
        {"GetPreviousKVZFrames", DISPID_KVZINDEXER_GETPREVIOUSKVZFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousKVZFrames(kvz, 0, shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Str(kvz), I4(0), I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextKVZFrames", DISPID_KVZINDEXER_GETNEXTKVZFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextKVZFrames(kvz, 0, shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Str(kvz), I4(0), I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetPreviousMKVFrames", DISPID_KVZINDEXER_GETPREVIOUSMKVFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousMKVFrames(kvz, 1, 90000, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Str(kvz), I4(1), I8(90000), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextMKVFrames", DISPID_KVZINDEXER_GETNEXTMKVFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextMKVFrames(kvz, 5, 90000, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Str(kvz), I4(5), I8(90000), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetPreviousInterviewRoomKVZFrames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMKVZFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousInterviewRoomKVZFrames(0, shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I4(0), I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextInterviewRoomKVZFrames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMKVZFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextInterviewRoomKVZFrames(0, shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I4(0), I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetPreviousInterviewRoomMKVFrames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMKVFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousInterviewRoomMKVFrames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextInterviewRoomMKVFrames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMKVFRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextInterviewRoomMKVFrames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetPreviousMP4Frames", DISPID_KVZINDEXER_GETPREVIOUSMP4FRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousMP4Frames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextMP4Frames", DISPID_KVZINDEXER_GETNEXTMP4FRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextMP4Frames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetPreviousInterviewRoomMP4Frames", DISPID_KVZINDEXER_GETPREVIOUSINTERVIEWROOMMP4FRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetPreviousInterviewRoomMP4Frames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetNextInterviewRoomMP4Frames", DISPID_KVZINDEXER_GETNEXTINTERVIEWROOMMP4FRAMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetNextInterviewRoomMP4Frames(shown, &o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{I8(shown), Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"GetInterviewRoomFileStartTimes", DISPID_KVZINDEXER_GETINTERVIEWROOMFILESTARTTIMES,
         [&](IKVZIndexer* i, Outs& o) { return i->GetInterviewRoomFileStartTimes(&o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_ARRAY | VT_I8, &o.array)}; }},
        {"GetAviChunkInfo", DISPID_KVZINDEXER_GETAVICHUNKINFO, [&](IKVZIndexer* i, Outs& o) { return i->GetAviChunkInfo(&o.array); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_ARRAY | VT_RECORD, &o.array)}; }},
        {"SetUpdatedMKVTrackValues", DISPID_KVZINDEXER_SETUPDATEDMKVTRACKVALUES,
         [&](IKVZIndexer* i, Outs&) { return i->SetUpdatedMKVTrackValues(AUDIO_STREAM1, 3.5, 700, 3.4, 650, 3.0, 500); },
         [&](Outs&) {
             // All six numbers differ, so that two arguments swapped on the way through Invoke can
             // be noticed. This call has no outputs, so such a swap could only show in the reading
             // case that follows.
             return std::vector<VARIANT>{I4(AUDIO_STREAM1), R8(3.5), I8(700), R8(3.4), I8(650), R8(3.0), I8(500)};
         }},
        {"GetUpdatedMKVTrackValues", DISPID_KVZINDEXER_GETUPDATEDMKVTRACKVALUES,
         [&](IKVZIndexer* i, Outs& o) {
             return i->GetUpdatedMKVTrackValues(AUDIO_STREAM1, &o.d[0], &o.ll[0], &o.d[1], &o.ll[1], &o.d[2], &o.ll[2]);
         },
         [&](Outs& o) {
             // Doubles and 64-bit integers alternate here, so d and ll are each filled in steps of
             // one: d[0], ll[0], d[1], ll[1], d[2], ll[2].
             return std::vector<VARIANT>{I4(AUDIO_STREAM1),   Ref(VT_R8, &o.d[0]), Ref(VT_I8, &o.ll[0]),
                                         Ref(VT_R8, &o.d[1]), Ref(VT_I8, &o.ll[1]), Ref(VT_R8, &o.d[2]),
                                         Ref(VT_I8, &o.ll[2])};
         }},
        {"SetUpdatedMp4TrackValues", DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES,
         [&](IKVZIndexer* i, Outs&) { return i->SetUpdatedMp4TrackValues(VIDEO_STREAM1, 2.5, 70, 2.4, 65, 2.0, 50); },
         [&](Outs&) {
             // The stream and the numbers are not those of the MKV case, so an Invoke that mixed
             // up the two pairs of methods would not go unnoticed by chance.
             return std::vector<VARIANT>{I4(VIDEO_STREAM1), R8(2.5), I8(70), R8(2.4), I8(65), R8(2.0), I8(50)};
         }},
        {"GetUpdatedMp4TrackValues", DISPID_KVZINDEXER_GETUPDATEDMP4TRACKVALUES,
         [&](IKVZIndexer* i, Outs& o) {
             return i->GetUpdatedMp4TrackValues(VIDEO_STREAM1, &o.d[0], &o.ll[0], &o.d[1], &o.ll[1], &o.d[2], &o.ll[2]);
         },
         [&](Outs& o) {
             return std::vector<VARIANT>{I4(VIDEO_STREAM1),   Ref(VT_R8, &o.d[0]), Ref(VT_I8, &o.ll[0]),
                                         Ref(VT_R8, &o.d[1]), Ref(VT_I8, &o.ll[1]), Ref(VT_R8, &o.d[2]),
                                         Ref(VT_I8, &o.ll[2])};
         }},
        {"SetRurOvParameters", DISPID_KVZINDEXER_SETRUROVPARAMETERS,
         [&](IKVZIndexer* i, Outs&) { return i->SetRurOvParameters(29.97, 0, 1, 8000, 4000, 0); },
         [&](Outs&) { return std::vector<VARIANT>{R8(29.97), I4(0), I4(1), I4(8000), I4(4000), I4(0)}; }},
        {"SetMKVParameters", DISPID_KVZINDEXER_SETMKVPARAMETERS,
         [&](IKVZIndexer* i, Outs&) { return i->SetMKVParameters(missing, 4.0); },
         [&](Outs&) { return std::vector<VARIANT>{Str(missing), R8(4.0)}; }},
        {"SetMP4Parameters", DISPID_KVZINDEXER_SETMP4PARAMETERS,
         [&](IKVZIndexer* i, Outs&) { return i->SetMP4Parameters(missing, 4.0); },
         [&](Outs&) { return std::vector<VARIANT>{Str(missing), R8(4.0)}; }},
        {"SetSourceFilterInterfaceCookie", DISPID_KVZINDEXER_SETSOURCEFILTERINTERFACECOOKIE,
         [&](IKVZIndexer* i, Outs&) { return i->SetSourceFilterInterfaceCookie(0); },
         [&](Outs&) { return std::vector<VARIANT>{UI4(0)}; }},
        {"LoadRurOvIndexFile", DISPID_KVZINDEXER_LOADRUROVINDEXFILE,
         [&](IKVZIndexer* i, Outs&) {
             // The path has no file behind it, so the point of this case is that seven arguments
             // of mixed types arrive and both ways of calling give the same answer, whatever it
             // is.
             return i->LoadRurOvIndexFile(missing, VARIANT_FALSE, size, 0, IDX_RUROV2_VIDEO_MODE, 0, 16);
         },
         [&](Outs&) {
             return std::vector<VARIANT>{Str(missing), Boolean(VARIANT_FALSE), I8(size), I8(0),
                                         I4(IDX_RUROV2_VIDEO_MODE), I8(0), I8(16)};
         }},
        {"LoadInterviewRoomIndex", DISPID_KVZINDEXER_LOADINTERVIEWROOMINDEX,
         [&](IKVZIndexer* i, Outs&) { return i->LoadInterviewRoomIndex(setNames, VARIANT_FALSE, size, IDX_KVZ_VIDEO_MODE); },
         [&](Outs&) {
             // Both indexers are given the same array, and the test remains its owner; it is
             // destroyed only after the loop.
             return std::vector<VARIANT>{Array(setNames, VT_BSTR), Boolean(VARIANT_FALSE), I8(size),
                                         I4(IDX_KVZ_VIDEO_MODE)};
         }},
        {"GenerateIndex", DISPID_KVZINDEXER_GENERATEINDEX,
         [&](IKVZIndexer* i, Outs&) { return i->GenerateIndex(kvz, VARIANT_TRUE, IDX_KVZ_VIDEO_MODE); },
         [&](Outs&) { return std::vector<VARIANT>{Str(kvz), Boolean(VARIANT_TRUE), I4(IDX_KVZ_VIDEO_MODE)}; }},
        {"GetStreamInfo after generation", DISPID_KVZINDEXER_GETSTREAMINFO,
         [&](IKVZIndexer* i, Outs& o) { return i->GetStreamInfo(o.streams); },
         [&](Outs& o) { return std::vector<VARIANT>{Ref(VT_RECORD, o.streams)}; }},
        {"Abort", DISPID_KVZINDEXER_ABORT, [&](IKVZIndexer* i, Outs&) { return i->Abort(); },
         [&](Outs&) { return std::vector<VARIANT>{}; }},
    };
    // A set, because GetStreamInfo has two rows and must count once.
    std::set<DISPID> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        covered.insert(c.dispid);
        // Fresh for every case, so nothing left by an earlier method can hide a missing output.
        Outs viaInterface, viaInvoke;
        HRESULT expected = c.direct(direct, viaInterface);
        // The value is compared with the direct call's, not with S_OK: a method that fails is in
        // order as long as it fails alike both ways. The arguments point into viaInvoke, which
        // therefore has to outlive this call.
        EXPECT_EQ(InvokeWith(late, c.dispid, c.args(viaInvoke)), expected);
        // Done after failures as well, so outputs left behind by a failing call must also agree.
        ExpectSameOuts(viaInterface, viaInvoke);
        // The name leads to the same member.
        DISPID found = DISPID_UNKNOWN;
        // "GetStreamInfo after generation" is cut at the first space, after 13 characters; a name
        // without a space is taken whole. Widening char by char is enough because the names are
        // plain ASCII.
        std::wstring name(c.name, c.name + std::strcspn(c.name, " "));
        LPOLESTR names[] = {name.data()};
        EXPECT_EQ(late->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found), S_OK);
        // found began as DISPID_UNKNOWN, so a lookup that reports success without storing an id
        // fails here.
        EXPECT_EQ(found, c.dispid);
    }
    // Guards against a method without a row. It relies on the ids running from 1 without gaps up
    // to this one: the table's 41 rows, with GetStreamInfo in two, give 40 distinct ids, so the
    // highest has to be 40. A method added with a higher id needs a row and a new constant here.
    EXPECT_EQ(covered.size(), static_cast<size_t>(DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES));

    // Arguments that do not fit are refused before the method runs.
    LONGLONG out = 0;
    // The enum is sent as VT_I8 where VT_I4 is expected; the number itself would fit, but the type
    // is not converted.
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_GETDURATION, {I8(VIDEO1), Ref(VT_I8, &out)}), DISP_E_TYPEMISMATCH);
    // A plain value stands where the method needs an address to write to.
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_GETDURATION, {I4(VIDEO1), I8(0)}), DISP_E_TYPEMISMATCH);
    // The type is right but the address is null, which is also answered as a mismatch rather than
    // passed on to the method.
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_GETDURATION, {I4(VIDEO1), Ref(VT_I8, nullptr)}), DISP_E_TYPEMISMATCH);
    // One argument for a method of two: a wrong count has its own error code, apart from a wrong
    // type.
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_GETDURATION, {I4(VIDEO1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_PARSESTARTTIMESFROMREADER, {Str(kvz)}), DISP_E_TYPEMISMATCH);
    // One past the highest id, so no member answers to it. The empty argument list shows that the
    // unknown id is reported, not the count.
    EXPECT_EQ(InvokeWith(late, DISPID_KVZINDEXER_SETUPDATEDMP4TRACKVALUES + 1, {}), DISP_E_MEMBERNOTFOUND);

    // Only now, since the VARIANT in the LoadInterviewRoomIndex case merely borrowed the array.
    SafeArrayDestroy(setNames);
    // Both indexers are released while the reader and the strings they were given still exist.
    late->Release();
    direct->Release();
}
