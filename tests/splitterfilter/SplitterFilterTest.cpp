// The splitter filter object in process: its pin set, duration rule, input
// media types, options and the refusals of its connection set-up.
#include <gtest/gtest.h>

#include "IKVZSourceFilter.h"
#include "KVZSplitterFilter.h"
#include "TestSupport.h"
#include "dshow/FilterGraph.h"
#include "dshow/Guids.h"
#include "dshow/VfwErrors.h"
#include "dshowtest/FileAsyncSource.h"
#include "dshowtest/MakeObject.h"
#include "pins/SplitterInputPin.h"
#include "pins/SplitterOutputPin.h"
#include "pins/VideoOutputPin.h"
#include "win32/Strings.h"

namespace {

// A filter made in process with one reference held by the test.
struct Splitter {
    // The new object is given its one reference here, and the destructor gives it back. The
    // reference is taken before hr is checked, so the pair stays balanced even when the
    // expectation fails.
    Splitter() {
        HRESULT hr = S_OK;
        filter = static_cast<CKVZSplitterFilter*>(CKVZSplitterFilter::CreateInstance(nullptr, &hr));
        filter->NonDelegatingAddRef();
        EXPECT_EQ(S_OK, hr);
    }
    ~Splitter() { filter->NonDelegatingRelease(); }
    CKVZSplitterFilter* operator->() const { return filter; }
    CKVZSplitterFilter* filter = nullptr;
};

// A missing pin reads as "(none)", so it fails a name comparison instead of being dereferenced.
std::wstring PinName(CBasePin* pin) { return pin == nullptr ? L"(none)" : pin->Name(); }

}  // namespace

// One filter goes through the whole life of its pins: input only, a refused stream number, two
// output pins, then their removal. Later steps depend on the pins and version left by earlier
// ones.
TEST(SplitterFilter, StartsWithTheInputAndAddsOutputPinsByStream) {
    Splitter s;
    EXPECT_EQ(1, s->GetPinCount());
    EXPECT_EQ(L"Input", PinName(s->GetPin(0)));
    EXPECT_EQ(nullptr, s->GetPin(1));
    EXPECT_EQ(nullptr, s->GetPin(-1));

    // The version is only compared with this starting value. A refused create leaves it alone, the
    // two successful creates bring it to version + 2, and removing both pins together adds just
    // one more, version + 3.
    const LONG version = s->GetPinVersion();
    EXPECT_EQ(nullptr, s->CreateOutputPin(5));
    EXPECT_EQ(1, s->GetPinCount());
    EXPECT_EQ(version, s->GetPinVersion());

    s->SetVideoMode(KVZ_VIDEO_MODE);
    ASSERT_NE(nullptr, s->CreateOutputPin(AUDIO_STREAM2));
    ASSERT_NE(nullptr, s->CreateOutputPin(VIDEO_STREAM1));
    EXPECT_EQ(3, s->GetPinCount());
    // Pins are listed in the order they were made, not by stream number: the second audio stream
    // was asked for first, so it is pin 1 and the video pin is pin 2.
    EXPECT_EQ(L"Audio Out 2", PinName(s->GetPin(1)));
    EXPECT_EQ(L"Video Out 1", PinName(s->GetPin(2)));
    EXPECT_EQ(s->GetOutputPin(VIDEO_STREAM1), s->GetPin(2));
    EXPECT_EQ(nullptr, s->GetOutputPin(VIDEO_STREAM2));
    EXPECT_EQ(version + 2, s->GetPinVersion());

    // Only "Video Out 1" carries the seeking interface.
    void* seeking = nullptr;
    // A successful query hands out a reference, which is released at once. The refused query below
    // gives none, so nothing is released after it.
    EXPECT_EQ(S_OK, s->GetPin(2)->QueryInterface(IID_IMediaSeeking, &seeking));
    static_cast<IUnknown*>(seeking)->Release();
    EXPECT_EQ(E_NOINTERFACE, s->GetPin(1)->QueryInterface(IID_IMediaSeeking, &seeking));

    // A pin the graph still holds outlives its removal, without holding the filter.
    CBasePin* held = s->GetPin(1);
    // The reference has to be taken before the removal. Afterwards it is what lets the test still
    // read the pin's name, and releasing it is the last use of the pin.
    held->AddRef();
    s->RemoveOutputPins();
    EXPECT_EQ(1, s->GetPinCount());
    EXPECT_EQ(version + 3, s->GetPinVersion());
    EXPECT_EQ(L"Audio Out 2", PinName(held));
    held->Release();
}

// The frame time of a frame-rate index, and a mode that gives none, are kept
// apart: an undefined mode is a failure, never a time of -2147418113.
TEST(SplitterFilter, FrameTimeIsNeverAnErrorCode) {
    Splitter s;
    s->SetVideoMode(RUROV2_VIDEO_MODE);
    auto* pin = static_cast<CVideoOutputPin*>(s->CreateOutputPin(VIDEO_STREAM1));
    ASSERT_NE(nullptr, pin);
    REFERENCE_TIME t = -1;
    EXPECT_EQ(S_OK, pin->GetAvgSampleTimeFromFrameRate(0, &t));
    EXPECT_EQ(333333, t);  // no fraction recorded: 30 frames a second
    s->SetVideoMode(UNDEF_VIDEO_MODE);
    // The value 77 is a marker: finding it unchanged after the call shows that a failure does not
    // write to the caller's variable.
    t = 77;
    EXPECT_EQ(E_UNEXPECTED, pin->GetAvgSampleTimeFromFrameRate(0, &t));
    EXPECT_EQ(77, t);
    // The mode is still undefined here, so E_POINTER also shows that a null result pointer is
    // reported ahead of the missing mode.
    EXPECT_EQ(E_POINTER, pin->GetAvgSampleTimeFromFrameRate(0, nullptr));
}

TEST(SplitterFilter, DurationNeverShrinksUnlessForced) {
    struct Case {
        REFERENCE_TIME value;
        BOOL force;
        HRESULT result;
        REFERENCE_TIME duration;
    };
    // The rows share one filter, so their order matters: each starts from the duration the row
    // before it left. An unforced 5 after 10 answers S_OK but keeps 10, a forced 0 or -1 changes
    // nothing, and a forced 5 does shorten it.
    const Case cases[] = {
        {0, FALSE, S_FALSE, 0}, {10, FALSE, S_OK, 10}, {5, FALSE, S_OK, 10},
        {-1, TRUE, E_FAIL, 10}, {0, TRUE, S_FALSE, 10}, {5, TRUE, S_OK, 5},
    };
    Splitter s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.result, s->SetDuration(c.value, c.force));
        EXPECT_EQ(c.duration, s->GetDuration());
    }
    // The segment's stop has followed the duration down to 5 as well. The start and rate are not
    // wanted, so null is passed for them.
    REFERENCE_TIME stop = 0;
    s->GetSegment(nullptr, &stop, nullptr);
    EXPECT_EQ(5, stop);
}

TEST(SplitterFilter, InputTakesTheFourContainerStreamsOnly) {
    Splitter s;
    auto* input = static_cast<CSplitterInputPin*>(s->GetPin(0));
    struct Case {
        const GUID* major;
        const GUID* sub;
        HRESULT result;
    };
    // Both halves of the type count: a known subtype under the video major type is refused, and so
    // is a stream with no subtype. The refusal is S_FALSE, itself a success code, so results are
    // compared exactly and not with SUCCEEDED.
    const Case cases[] = {
        {&MEDIATYPE_Stream, &MEDIASUBTYPE_KVZ, S_OK},     {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi, S_OK},
        {&MEDIATYPE_Stream, &MEDIASUBTYPE_Matroska, S_OK}, {&MEDIATYPE_Stream, &MEDIASUBTYPE_MP4, S_OK},
        {&MEDIATYPE_Stream, &GUID_NULL, S_FALSE},          {&MEDIATYPE_Video, &MEDIASUBTYPE_KVZ, S_FALSE},
    };
    for (const Case& c : cases) {
        CMediaType mt;
        mt.SetType(c.major);
        mt.SetSubtype(c.sub);
        EXPECT_EQ(c.result, input->CheckMediaType(&mt));
    }
    // Positions 0 and 1 give the same type and position 2 ends the list. That listed type has no
    // subtype, the very form CheckMediaType turns down above, so it names the major type without
    // being acceptable as it stands.
    CMediaType first, second, third;
    EXPECT_EQ(S_OK, input->GetMediaType(0, &first));
    EXPECT_EQ(S_OK, input->GetMediaType(1, &second));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, input->GetMediaType(2, &third));
    EXPECT_TRUE(first == second);
    EXPECT_EQ(MEDIATYPE_Stream, first.majortype);
    EXPECT_EQ(GUID_NULL, first.subtype);
}

TEST(SplitterFilter, OptionsAndTheirRefusals) {
    Splitter s;
    bptest::TempDir dir;
    // A non-null start value, so that reading nullptr afterwards proves the call wrote its answer.
    // The video mode and audio flag below start from differing values for the same reason.
    BSTR name = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, s->GetIndexFilename(&name));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(E_INVALIDARG, s->SetIndexFilename(Utf8ToWide((dir / "missing.idx").string()).c_str()));
    EXPECT_EQ(E_INVALIDARG, s->InitializeLogging(nullptr));
    // The folder does not exist, so the log file cannot be created. That is E_FAIL, kept apart
    // from the E_INVALIDARG for a null name.
    EXPECT_EQ(E_FAIL, s->InitializeLogging(Utf8ToWide((dir / "no/such/folder/log.txt").string()).c_str()));
    EXPECT_EQ(E_INVALIDARG, s->SetStreamDetected(2, FALSE));
    // The camera switch needs the graph's interfaces, which Init takes.
    EXPECT_EQ(E_NOINTERFACE, s->SetCurrentStream(0, 0));

    // A dual-stream choice waits for the next seek.
    EXPECT_EQ(S_OK, s->SetDualStreamDelivery(1));
    EXPECT_EQ(0, s->GetDualStreamDelivery());
    EXPECT_EQ(1, s->GetPendingDualStream());

    VIDEO_MODE mode = KVZ_VIDEO_MODE;
    EXPECT_EQ(S_OK, s->GetVideoMode(&mode));
    EXPECT_EQ(UNDEF_VIDEO_MODE, mode);
    BOOL audio = FALSE;
    EXPECT_EQ(S_OK, s->GetAudioEnabled(&audio));
    EXPECT_TRUE(audio);
}

// Connections the splitter refuses, leaving its input unconnected and no
// output pins: a source that is not the recording source, and a source with
// nothing in it (which must not connect as if it were a recording).
TEST(SplitterFilter, RefusedConnections) {
    struct Case {
        const char* name;
        const char* make;
        HRESULT expected;  // S_OK: any failure
        const char* logged;
    };
    // The first source holds 4096 zero bytes and is turned down for not being the recording
    // source. The second holds no bytes and fails when its length is asked for, with a definite
    // error code.
    const Case cases[] = {
        {"splitterfilter-any.bin", "head -c 4096 /dev/zero > \"$OUT\"", S_OK,
         "CKVZSplitterFilter::CompleteConnect(EXITING) - Incorect Source Filter"},
        {"splitterfilter-empty.bin", ": > \"$OUT\"", VFW_E_NOT_FOUND,
         "CSplitterInputPin::CompleteConnect() - IAsyncReader::Length() FAILED with Error Code: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = bptest::Fixture(c.name, c.make);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(S_OK, CFilterGraph::Create(&graph));
        auto* source = MakeObject<CFileAsyncSource>();
        CMediaType mt;
        // The source claims a type the input pin accepts, so the refusal has to come from
        // completing the connection and not from the type check.
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&MEDIASUBTYPE_KVZ);
        ASSERT_EQ(S_OK, source->Load(Utf8ToWide(file.string()).c_str(), &mt));
        Splitter s;
        bptest::TempDir dir;
        const auto log = dir / "log.txt";
        ASSERT_EQ(S_OK, s->InitializeLogging(Utf8ToWide(log.string()).c_str()));
        graph->AddFilter(source, L"Source");
        graph->AddFilter(s.filter, L"Splitter");
        const HRESULT hr = graph->ConnectDirect(source->GetPin(0), s->GetPin(0), nullptr);
        EXPECT_TRUE(FAILED(hr));
        if (c.expected != S_OK) {
            EXPECT_EQ(c.expected, hr);
        }
        EXPECT_FALSE(s->GetPin(0)->IsConnected());
        EXPECT_EQ(1, s->GetPinCount());
        // The log is read while the filter is still alive, so its lines must already have reached
        // the file by then.
        EXPECT_NE(std::string::npos, bptest::ReadFile(log).find(c.logged)) << bptest::ReadFile(log);
        // Both filters leave the graph before it is released. The test's own reference to the
        // splitter goes last, when s ends with this pass of the loop.
        graph->RemoveFilter(s.filter);
        graph->RemoveFilter(source);
        source->Release();
        graph->Release();
    }
}
