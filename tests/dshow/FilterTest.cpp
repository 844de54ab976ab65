// Connection and negotiation, sample properties, the base filter's graph
// membership and events, and filter registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dshow/EventCodes.h"
#include "dshow/Formats.h"
#include "dshow/FilterGraph.h"
#include "dshow/FilterRegistration.h"
#include "com/Registration.h"
#include "TestSupport.h"
#include "dshow/MemAllocator.h"
#include "dshow/VfwErrors.h"
#include "dshowtest/CaptureSink.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/RawSampleSource.h"

namespace {

// Builds a video type whose only varying part is the subtype, so the tests can tell types apart by
// subtype alone. The format block has the size of a VIDEOINFOHEADER, but no field of it is set
// here.
CMediaType VideoType(const GUID& subtype) {
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    return type;
}

// A graph holding one source and one sink, added but not yet connected, so a test can set the
// offered and accepted types before it calls Connect. The three raw pointers each stand for one
// reference that Chain gives back in its destructor.
struct Chain {
    Chain() {
        CFilterGraph* raw = nullptr;
        CFilterGraph::Create(&raw);
        graph = raw;
        source = MakeObject<CRawSampleSource>();
        sink = MakeObject<CCaptureSink>();
        graph->AddFilter(source, L"Source");
        graph->AddFilter(sink, L"Sink");
    }
    // Stops the graph before any reference is dropped, so no filter is let go while still
    // streaming. Chain's own references keep source and sink usable even after a test has taken
    // one out of the graph with RemoveFilter.
    ~Chain() {
        graph->Stop();
        source->Release();
        sink->Release();
        graph->Release();
    }
    // With a null pmt the two pins negotiate the type between them. With a complete type only that
    // one is tried: the connection fails if it is refused, even when the pins have another type in
    // common.
    HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr) {
        return graph->ConnectDirect(source->GetPin(0), sink->GetPin(0), pmt);
    }
    // Returns GUID_NULL when the sink's pin is not connected, the same value NegotiationCase uses
    // for "no connection". On success mt owns a copy of the format block, so the subtype is taken
    // out first and the block is then freed.
    GUID ConnectedSubtype() {
        AM_MEDIA_TYPE mt{};
        if (FAILED(sink->GetPin(0)->ConnectionMediaType(&mt))) return GUID_NULL;
        const GUID subtype = mt.subtype;
        FreeMediaType(mt);
        return subtype;
    }
    CFilterGraph* graph;
    CRawSampleSource* source;
    CCaptureSink* sink;
};

struct NegotiationCase {
    const char* name;
    bool outputFirst;
    std::vector<GUID> sinkAccepts;  // empty: anything
    GUID expected;                  // GUID_NULL: no connection
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure message, not the raw bytes of the struct.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// Both sides offer the same two subtypes in opposite order, so the subtype that ends up connected
// shows whose list was walked first.
TEST_P(Negotiation, PicksTheFirstAcceptableTypeOfWhicheverSideGoesFirst) {
    const NegotiationCase& c = GetParam();
    Chain chain;
    chain.source->offered = {VideoType(MEDIASUBTYPE_YV12), VideoType(MEDIASUBTYPE_NV12)};
    chain.sink->offered = {VideoType(MEDIASUBTYPE_NV12), VideoType(MEDIASUBTYPE_YV12)};
    // An empty sinkAccepts adds nothing, and a sink with an empty accepted list takes any type.
    for (const GUID& subtype : c.sinkAccepts) chain.sink->accepted.push_back(VideoType(subtype));
    chain.source->Output()->SetTryMyTypesFirst(c.outputFirst);

    const HRESULT hr = chain.Connect();
    // A failed negotiation must leave both pins unconnected; checking one end alone would miss a
    // link that was only half undone.
    if (c.expected == GUID_NULL) {
        EXPECT_EQ(hr, VFW_E_NO_ACCEPTABLE_TYPES);
        EXPECT_FALSE(chain.source->Output()->IsConnected());
        EXPECT_FALSE(chain.sink->InputPin()->IsConnected());
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(chain.ConnectedSubtype(), c.expected);
    // Compares the whole types, not just the subtypes: both ends must have recorded the same
    // agreement.
    EXPECT_TRUE(chain.source->Output()->CurrentMediaType() == chain.sink->InputPin()->CurrentMediaType());
}

// In OutputFirstFallsBack the source's YV12 is tried first, the sink refuses it, and the source's
// next type, NV12, connects. In NoCommonType the sink takes only RGB32, which neither side offers,
// so every candidate is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(NegotiationCase{"InputFirst", false, {}, MEDIASUBTYPE_NV12},
                      NegotiationCase{"OutputFirst", true, {}, MEDIASUBTYPE_YV12},
                      NegotiationCase{"OutputFirstFallsBack", true, {MEDIASUBTYPE_NV12}, MEDIASUBTYPE_NV12},
                      NegotiationCase{"NoCommonType", true, {MEDIASUBTYPE_RGB32}, GUID_NULL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, RulesOfConnectingAndDisconnecting) {
    Chain chain;
    chain.source->offered = {VideoType(MEDIASUBTYPE_YV12), VideoType(MEDIASUBTYPE_NV12)};
    chain.sink->accepted = {VideoType(MEDIASUBTYPE_NV12)};

    // The source does offer YV12, but the sink accepts NV12 only. The explicit type is refused
    // without falling back to NV12, and the pins stay free for the later connection.
    const CMediaType refused = VideoType(MEDIASUBTYPE_YV12);
    EXPECT_EQ(chain.Connect(&refused), VFW_E_TYPE_NOT_ACCEPTED);
    // The pins are passed the wrong way round, input first. This is reported as a direction error,
    // not as a type mismatch.
    EXPECT_EQ(chain.graph->ConnectDirect(chain.sink->GetPin(0), chain.source->GetPin(0), nullptr),
              VFW_E_INVALID_DIRECTION);
    const CMediaType wanted = VideoType(MEDIASUBTYPE_NV12);
    ASSERT_EQ(chain.Connect(&wanted), S_OK);
    EXPECT_EQ(chain.Connect(), VFW_E_ALREADY_CONNECTED);
    // A refusal here is S_FALSE, which SUCCEEDED() counts as success, so callers have to compare
    // with S_OK.
    EXPECT_EQ(chain.sink->GetPin(0)->QueryAccept(&refused), S_FALSE);
    EXPECT_EQ(chain.sink->GetPin(0)->QueryAccept(&wanted), S_OK);

    // Pausing is enough to leave the stopped state, and a link may only be broken while the filter
    // is stopped.
    ASSERT_EQ(chain.graph->Pause(), S_OK);
    EXPECT_EQ(chain.source->GetPin(0)->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(chain.graph->Stop(), S_OK);

    // Removing a filter breaks its links on both ends.
    ASSERT_EQ(chain.graph->RemoveFilter(chain.sink), S_OK);
    // Only the sink was removed, so the source's pin shows that the far end was disconnected as
    // well.
    EXPECT_FALSE(chain.source->Output()->IsConnected());
    IPin* peer = nullptr;
    EXPECT_EQ(chain.source->GetPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(chain.source->GetPin(0)->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
}

// Follows one sink through lookup by name, cueing, a complete run and removal. The order matters:
// the event list is checked by position, so nothing else may raise an event before the run.
TEST(BaseFilter, GraphMembershipStatesAndEvents) {
    Chain chain;
    chain.source->offered = {VideoType(MEDIASUBTYPE_YV12)};
    // Three samples of ten bytes, filled with 0, 1 and 2. The sink must have recorded exactly
    // three once the stream has completed.
    for (int i = 0; i < 3; ++i) chain.source->samples.push_back(RawSample{std::vector<BYTE>(10, BYTE(i)), i, i + 1});
    ASSERT_EQ(chain.Connect(), S_OK);

    FILTER_INFO info{};
    ASSERT_EQ(chain.sink->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Sink");
    EXPECT_EQ(static_cast<void*>(info.pGraph), static_cast<IFilterGraph*>(chain.graph));
    // QueryFilterInfo hands out a counted reference to the graph, which the caller has to release;
    // the found filter and pin below follow the same rule.
    info.pGraph->Release();
    IBaseFilter* found = nullptr;
    ASSERT_EQ(chain.graph->FindFilterByName(L"Source", &found), S_OK);
    found->Release();
    IPin* pin = nullptr;
    EXPECT_EQ(chain.sink->FindPin(L"In", &pin), S_OK);
    pin->Release();
    EXPECT_EQ(chain.sink->FindPin(L"Nope", &pin), VFW_E_NOT_FOUND);

    // A renderer that has nothing to show yet is still cueing.
    chain.sink->cues = true;
    FILTER_STATE state = State_Stopped;
    // Only the sink is paused, not the graph, so the source sends nothing and the sink stays
    // without a sample. The state is already State_Paused; only the return code says the change is
    // incomplete.
    ASSERT_EQ(chain.sink->Pause(), S_OK);
    EXPECT_EQ(chain.sink->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(chain.sink->Stop(), S_OK);

    ASSERT_EQ(chain.graph->Run(), S_OK);
    // cues is still set, yet a running filter reports S_OK: the intermediate answer belongs to the
    // paused state.
    EXPECT_EQ(chain.sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // Waiting for the end of the stream fixes the order of the list: EC_COMPLETE comes first, and
    // the event raised by hand below comes second.
    ASSERT_TRUE(chain.graph->WaitForEvent(EC_COMPLETE, 5000));
    chain.sink->NotifyEvent(EC_USER + 4, 1, 0);
    const std::vector<GraphEvent> events = chain.graph->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, EC_COMPLETE);
    // EC_COMPLETE carries the filter that finished as its IBaseFilter pointer. The cast to that
    // base has to come first, since the address of a base class can differ from that of the
    // object.
    EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(chain.sink)));
    EXPECT_EQ(events[1].code, EC_USER + 4);
    EXPECT_EQ(events[1].param1, 1);
    EXPECT_EQ(chain.sink->Count(CaptureEntry::Sample), 3u);
    ASSERT_EQ(chain.graph->Stop(), S_OK);

    // Outside a graph there is no one to tell.
    ASSERT_EQ(chain.graph->RemoveFilter(chain.sink), S_OK);
    EXPECT_EQ(chain.sink->NotifyEvent(EC_USER + 1, 0, 0), E_NOTIMPL);
}

// A streaming thread raises events while the graph lets its filter leave and
// join again (as a source leaves a graph that is being torn down): each event
// reaches the graph the filter is in at that moment or is refused, and the
// race detector sees the filter's view of its graph change under the events.
TEST(BaseFilter, EventsRaisedWhileTheFilterLeavesAndJoinsItsGraph) {
    Chain chain;
    constexpr int kEvents = 1000;
    std::atomic<bool> done{false};
    // The events start once the filter has left its graph the first time: on
    // a busy machine the thread could otherwise raise all of them before the
    // graph's first round, and nothing would race.
    std::atomic<bool> leaving{false};
    std::thread streaming([&] {
        while (!leaving) std::this_thread::yield();
        // The counter moves on only when the graph took the event. A refused one is sent again
        // with the same number, so the accepted events should carry 0 to 999 in order.
        for (int sent = 0; sent < kEvents;) {
            if (chain.sink->NotifyEvent(EC_USER + 2, sent, 0) == S_OK) ++sent;
            else std::this_thread::yield();
        }
        done = true;
    });
    int rounds = 0;
    // The body runs at least once, which the streaming thread depends on: it spins until leaving
    // is set, and done can only follow that.
    do {
        EXPECT_EQ(chain.graph->RemoveFilter(chain.sink), S_OK);
        // Set between leaving and joining again, so the first events can meet a filter that has no
        // graph.
        leaving = true;
        EXPECT_EQ(chain.graph->AddFilter(chain.sink, L"Sink"), S_OK);
        ++rounds;
    } while (!done);
    streaming.join();
    EXPECT_GT(rounds, 0);
    const std::vector<GraphEvent> events = chain.graph->Events();
    std::vector<LONG_PTR> raised;
    for (const GraphEvent& e : events)
        if (e.code == EC_USER + 2) raised.push_back(e.param1);
    // A lost event would make the count short, and one recorded although it was refused would be
    // sent again and make it long. The sort check then catches events that arrived out of order.
    ASSERT_EQ(raised.size(), size_t(kEvents));
    EXPECT_TRUE(std::is_sorted(raised.begin(), raised.end()));
}

// Sends one sample again and again and changes only the pin's state in between, so each different
// answer comes from that state.
TEST(BaseInputPin, ReceiveRefusesWhenStoppedOrFlushing) {
    Chain chain;
    chain.source->offered = {VideoType(MEDIASUBTYPE_YV12)};
    ASSERT_EQ(chain.Connect(), S_OK);
    IMemAllocator* raw = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&raw), S_OK);
    ComRef<IMemAllocator> alloc(raw);
    // One buffer of 16 bytes is enough, because the test keeps the same sample throughout.
    ALLOCATOR_PROPERTIES request{1, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    alloc->SetProperties(&request, &actual);
    alloc->Commit();
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IMemInputPin* input = chain.sink->InputPin();

    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
    // The sink is paused alone. The source stays stopped, so the only calls to Receive are the
    // ones made here.
    ASSERT_EQ(chain.sink->Pause(), S_OK);
    EXPECT_EQ(input->Receive(sample), S_OK);
    chain.sink->InputPin()->BeginFlush();
    // While flushing, the pin drops the sample with S_FALSE, a success code that tells the sender
    // to stop, not that something broke.
    EXPECT_EQ(input->Receive(sample), S_FALSE);
    chain.sink->InputPin()->EndFlush();
    EXPECT_EQ(input->Receive(sample), S_OK);

    // A type change to a type the pin refuses is a run-time error until the next flush.
    chain.sink->accepted = {VideoType(MEDIASUBTYPE_YV12)};
    CMediaType other = VideoType(MEDIASUBTYPE_RGB24);
    // A type attached to a sample announces a format change in mid-stream. The pin was connected
    // with YV12, so RGB24 is checked against the narrowed accepted list and refused.
    sample->SetMediaType(&other);
    EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    // Taking the type off again does not help: the pin remembers the error and refuses even a
    // plain sample until a flush clears it.
    sample->SetMediaType(nullptr);
    EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);
    chain.sink->InputPin()->BeginFlush();
    chain.sink->InputPin()->EndFlush();
    EXPECT_EQ(input->Receive(sample), S_OK);
    chain.sink->Stop();
    sample->Release();
    alloc->Decommit();
}

TEST(MediaSample, TimesFlagsAndProperties) {
    IMemAllocator* raw = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&raw), S_OK);
    ComRef<IMemAllocator> alloc(raw);
    // A single 64-byte buffer serves two checks: a length of 65 is one too many, and the next
    // GetBuffer can only return the sample just released.
    ALLOCATOR_PROPERTIES request{1, 64, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 400000;
    ASSERT_EQ(sample->SetTime(&t0, nullptr), S_OK);
    // With a start time alone the call still succeeds, but with its own success code and a made-up
    // stop of start + 1, here 400001.
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, t0);
    EXPECT_EQ(stop, t0 + 1);
    REFERENCE_TIME t1 = 800000;
    ASSERT_EQ(sample->SetTime(&t0, &t1), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, t1);
    LONGLONG m0 = 0;
    LONGLONG m1 = 0;
    // Media times are kept apart from stream times, so the SetTime calls above have not set them.
    EXPECT_EQ(sample->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    ASSERT_EQ(sample->SetActualDataLength(10), S_OK);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(TRUE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);

    IMediaSample2* sample2 = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.lActual, 10);
    // The flag word gathers what the separate setters did: the sync point, the discontinuity and,
    // from SetTime with both ends, the two time flags.
    EXPECT_EQ(props.dwSampleFlags, AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID |
                                       AM_SAMPLE_STOPVALID);
    EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
    // SetProperties replaces the flags as a whole. With only the preroll flag left, the sync point
    // is cleared and the times no longer count, although props still holds their values.
    props.dwSampleFlags = AM_SAMPLE_PREROLL;
    ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    props.lActual = 1000;
    EXPECT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
    sample2->Release();

    // Back in the allocator and out again: nothing of the last use is left.
    sample->Release();
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    // The length is back to the whole buffer, 64, not the 10 bytes set during the last use.
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    sample->Release();
    alloc->Decommit();
}

TEST(FilterSetup, RegisteredFiltersAreListedByMerit) {
    static const CLSID CLSID_Low = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const CLSID CLSID_High = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const AMOVIESETUP_MEDIATYPE types[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
    static const AMOVIESETUP_PIN pins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_High, L"Input", 1, types}};
    // The filter with the lower merit is registered first, so finding High at index 0 proves
    // sorting by merit and not by order of registration.
    const AMOVIESETUP_FILTER low{&CLSID_Low, L"Low", MERIT_DO_NOT_USE, 1, pins};
    const AMOVIESETUP_FILTER high{&CLSID_High, L"High", MERIT_NORMAL, 0, nullptr};
    ASSERT_EQ(RegisterFilterSetup(&low), S_OK);
    ASSERT_EQ(RegisterFilterSetup(&high), S_OK);

    std::vector<RegisteredFilter> filters = RegisteredFilters();
    // The exact count needs a table that was empty on entry. The test in turn removes both entries
    // at its end, since the next one counts entries too.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, L"High");
    EXPECT_EQ(filters[1].merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(filters[1].pins.size(), 1u);
    EXPECT_EQ(filters[1].pins[0].connectsToPin, L"Input");
    EXPECT_EQ(filters[1].pins[0].mediaTypes[0].majorType, MEDIATYPE_Stream);

    EXPECT_EQ(UnregisterFilterSetup(CLSID_Low), S_OK);
    // Removing a filter that is not registered is no failure; S_FALSE only says there was nothing
    // to do.
    EXPECT_EQ(UnregisterFilterSetup(CLSID_Low), S_FALSE);
    EXPECT_EQ(UnregisterFilterSetup(CLSID_High), S_OK);
    EXPECT_TRUE(RegisteredFilters().empty());
}

TEST(FilterSetup, LibraryRegistrationWritesTheClassFileAndTheFilterTable) {
    bptest::ScopedXdgHome home;
    bpcom::SetPerUserRegistration(true);
    static const CLSID CLSID_Source = {0x33333333, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const CLSID CLSID_Plain = {0x44444444, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static const AMOVIESETUP_MEDIATYPE types[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
    static const AMOVIESETUP_PIN pins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, types}};
    static const AMOVIESETUP_FILTER setup{&CLSID_Source, L"Source", MERIT_DO_NOT_USE, 1, pins};
    // Only the first template carries filter setup data. Both classes must become known to COM
    // lookup, but only Source may appear in the filter table.
    const CFactoryTemplate templates[] = {{L"Source", &CLSID_Source, nullptr, nullptr, &setup},
                                          {L"Plain", &CLSID_Plain, nullptr, nullptr, nullptr}};

    // The last argument is an address inside this module, from which the library to register is
    // worked out. ModulePathOf gets the same address below, so the two paths must agree.
    ASSERT_EQ(AMovieRegisterTemplates(templates, 2, TRUE, static_cast<const void*>(&CLSID_Source)), S_OK);
    std::filesystem::path library;
    ASSERT_EQ(bpcom::LookUpClass(CLSID_Source, &library), S_OK);
    EXPECT_EQ(library, bpcom::ModulePathOf(static_cast<const void*>(&CLSID_Source)));
    EXPECT_EQ(bpcom::LookUpClass(CLSID_Plain, &library), S_OK);
    std::vector<RegisteredFilter> filters = RegisteredFilters();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].merit, MERIT_DO_NOT_USE);

    // FALSE runs the same templates in reverse and has to undo both records, the class entry and
    // the filter table entry.
    ASSERT_EQ(AMovieRegisterTemplates(templates, 2, FALSE, static_cast<const void*>(&CLSID_Source)), S_OK);
    EXPECT_EQ(bpcom::LookUpClass(CLSID_Source, &library), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(RegisteredFilters().empty());
    // The per-user setting outlives the test body, so it is put back for whatever runs next.
    bpcom::SetPerUserRegistration(false);
}

}  // namespace
