// Building graphs: intelligent connection through registered filters with
// the builder callback's veto, rendering to existing renderers, removal,
// the capture graph builder's searches, the classes reached by class id,
// error texts and the event queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/Init.h"
#include "com/Library.h"
#include "com/TaskMem.h"
#include "dshow/BaseClasses.h"
#include "dshowtest/ClockRenderer.h"
#include "dshowtest/MakeObject.h"
#include "dshowtest/PassThrough.h"
#include "dshowtest/TimedSource.h"

namespace {

// The class ids the player accepts for its picture, and one it refuses.
BP_DEFINE_GUID(CLSID_TestAcceptedRenderer, 0xB87BEB7B, 0x8D29, 0x423F, 0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC);
// Its text form is what the render test below expects inside the first candidate's display name,
// so changing any part of this id means changing that string as well.
BP_DEFINE_GUID(CLSID_TestOtherRenderer, 0x1D2B3C4E, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99);
BP_DEFINE_GUID(CLSID_TestConverter, 0x1D2B3C4F, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99);

// Holds a reference of its own across the query. If the interface is refused, the release drops
// the last reference and the object destroys itself; if it is granted, the caller's reference is
// the only one left.
template <typename T>
HRESULT Hand(T* object, REFIID riid, void** ppv) {
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

// The outer unknown is ignored, so these factories do not support aggregation.
HRESULT CreateAcceptedRenderer(LPUNKNOWN, REFIID riid, void** ppv) {
    return Hand(new CClockRenderer(CLSID_TestAcceptedRenderer), riid, ppv);
}

// Differs from the factory above only in the class id, so the two renderers can be told apart by
// name and merit but not by what they can connect to.
HRESULT CreateOtherRenderer(LPUNKNOWN, REFIID riid, void** ppv) {
    return Hand(new CClockRenderer(CLSID_TestOtherRenderer), riid, ppv);
}

// Takes audio and offers video: the decoder the graph has to insert.
HRESULT CreateConverter(LPUNKNOWN, REFIID riid, void** ppv) {
    // The type is set before the object is handed over, because the graph may ask for the output's
    // type as soon as it has the filter.
    auto* converter = new CPassThrough();
    CMediaType video;
    video.majortype = MEDIATYPE_Video;
    video.subtype = MEDIASUBTYPE_NULL;
    converter->outputType = video;
    return Hand(converter, riid, ppv);
}

// GUID_NULL as the subtype stands for any subtype, so a registered pin is matched on its major
// type alone.
const AMOVIESETUP_MEDIATYPE kVideoIn{&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAudioIn{&MEDIATYPE_Audio, &GUID_NULL};
// The first flag marks the input as rendered, meaning the stream ends in this filter. The
// converter's input below has FALSE there, since its stream goes on through the output pin.
const AMOVIESETUP_PIN kRendererPins[] = {{L"In", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoIn}};
const AMOVIESETUP_PIN kConverterPins[] = {{L"In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kAudioIn},
                                          {L"Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &kVideoIn}};
// The refused renderer has the higher merit, so it is offered first.
const AMOVIESETUP_FILTER kOtherRenderer{&CLSID_TestOtherRenderer, L"Other Renderer", MERIT_PREFERRED, 1,
                                        kRendererPins};
// Has the same pins as the other renderer and a lower merit, so only the order of the offers
// separates them: MERIT_PREFERRED comes before MERIT_NORMAL.
const AMOVIESETUP_FILTER kAcceptedRenderer{&CLSID_TestAcceptedRenderer, L"Video Renderer", MERIT_NORMAL, 1,
                                           kRendererPins};
// Audio in and video out: this filter is a candidate for an audio pin but not for a video one, so
// tests with a video source are not affected by it.
const AMOVIESETUP_FILTER kConverter{&CLSID_TestConverter, L"Converter", MERIT_NORMAL, 2, kConverterPins};

// The player's callback: records every candidate, accepts only names
// carrying the accepted class id.
class CAllowList : public CUnknown, public IAMGraphBuilderCallback {
public:
    // An empty string means that no filter is allowed, not that all of them are.
    explicit CAllowList(std::wstring allowed) : CUnknown(L"CAllowList", nullptr), m_allowed(std::move(allowed)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The graph is given this object as a plain IUnknown and has to query for the callback
        // interface, so that interface must be answered here.
        if (riid == IID_IAMGraphBuilderCallback) return GetInterface(static_cast<IAMGraphBuilderCallback*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // Asked before a candidate is created. S_OK lets the graph create it, a failure makes the
    // graph pass on to the next one. The name is recorded in both cases, so `selected` shows the
    // order of the offers.
    HRESULT SelectedFilter(IMoniker* pMon) override {
        if (pMon == nullptr) return E_POINTER;
        LPOLESTR name = nullptr;
        const HRESULT hr = pMon->GetDisplayName(nullptr, nullptr, &name);
        if (FAILED(hr)) return hr;
        // The name is allocated by the moniker and belongs to the caller, so it is copied and then
        // freed with the COM task allocator.
        std::wstring text = name;
        CoTaskMemFree(name);
        selected.push_back(text);
        // The emptiness test is needed because find(L"") returns 0 for any text, which would
        // accept each candidate instead of none.
        return !m_allowed.empty() && text.find(m_allowed) != std::wstring::npos ? S_OK : E_FAIL;
    }
    // Called only for filters that passed SelectedFilter and were created, so a vetoed candidate
    // must leave this count unchanged. Returning S_OK keeps the new filter.
    HRESULT CreatedFilter(IBaseFilter*) override {
        ++created;
        return S_OK;
    }
    std::vector<std::wstring> selected;
    int created = 0;

private:
    // Compared case-sensitively with the display name, so it has to be written as the name has it:
    // in upper case, with braces.
    std::wstring m_allowed;
};

// Gives each test a fresh graph that holds one filter, "Source", with three test filters
// registered: two renderers and a converter. The helpers read the graph back through its public
// interfaces, so the tests check what a caller would see.
class GraphBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // The graph's own class must be registered before CoCreateInstance below can find it. The
        // test filters need two steps: the class id to create them by, and the setup entry by
        // which the graph finds them as candidates.
        RegisterGraphClasses();
        bpcom::RegisterInProcessClass(CLSID_TestAcceptedRenderer, CreateAcceptedRenderer);
        bpcom::RegisterInProcessClass(CLSID_TestOtherRenderer, CreateOtherRenderer);
        bpcom::RegisterInProcessClass(CLSID_TestConverter, CreateConverter);
        ASSERT_EQ(RegisterFilterSetup(&kOtherRenderer), S_OK);
        ASSERT_EQ(RegisterFilterSetup(&kAcceptedRenderer), S_OK);
        ASSERT_EQ(RegisterFilterSetup(&kConverter), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        // This reference belongs to the fixture and is released in TearDown, so `source` stays
        // valid even in a test that takes the filter out of the graph.
        source = MakeObject<CTimedSource>();
        ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    }
    // Also runs when an assertion in SetUp fails, which is why both pointers are tested for null.
    // The setup entries are removed so that they are not offered as candidates in tests that run
    // later in the same process.
    void TearDown() override {
        UnregisterFilterSetup(CLSID_TestOtherRenderer);
        UnregisterFilterSetup(CLSID_TestAcceptedRenderer);
        UnregisterFilterSetup(CLSID_TestConverter);
        if (source != nullptr) source->Release();
        if (graph != nullptr) graph->Release();
    }
    // Lists names in the enumerator's order. The tests compare whole vectors, so they rely on
    // filters being listed in the order in which they were added.
    std::vector<std::wstring> FilterNames() {
        std::vector<std::wstring> names;
        IEnumFilters* e = nullptr;
        graph->EnumFilters(&e);
        IBaseFilter* f = nullptr;
        ULONG n = 0;
        while (e->Next(1, &f, &n) == S_OK) {
            FILTER_INFO info{};
            f->QueryFilterInfo(&info);
            names.emplace_back(info.achName);
            // QueryFilterInfo hands out a counted reference to the graph. Without this release the
            // graph would outlive the fixture's own Release.
            if (info.pGraph != nullptr) info.pGraph->Release();
            f->Release();
        }
        e->Release();
        return names;
    }
    // The name of the filter downstream of the source's output, or "".
    std::wstring Downstream() {
        // Follows one link only. With a converter inserted the answer is the converter, not the
        // renderer behind it.
        IPin* peer = nullptr;
        if (FAILED(source->Output()->ConnectedTo(&peer))) return L"";
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        peer->Release();
        FILTER_INFO filter{};
        info.pFilter->QueryFilterInfo(&filter);
        // The pin information carries a counted filter pointer, and the filter information a
        // counted graph pointer; both are given back here.
        info.pFilter->Release();
        if (filter.pGraph != nullptr) filter.pGraph->Release();
        return filter.achName;
    }
    // Installs the callback as the graph's site; nullptr takes it off again.
    void SetCallback(CAllowList* callback) {
        ComRef<IObjectWithSite> site;
        ASSERT_EQ(graph->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)), S_OK);
        ASSERT_EQ(site->SetSite(callback != nullptr ? static_cast<IUnknown*>(callback->GetOwner()) : nullptr), S_OK);
    }

    IFilterGraph2* graph = nullptr;
    CTimedSource* source = nullptr;
};

TEST_F(GraphBuild, RenderAddsTheRendererTheCallbackAccepts) {
    // The braced text is CLSID_TestAcceptedRenderer as a display name spells it.
    ComRef<CAllowList> callback(MakeObject<CAllowList>(L"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}"));
    SetCallback(callback.get());
    ASSERT_EQ(graph->Render(source->Output()), S_OK);
    EXPECT_EQ(Downstream(), L"Video Renderer");
    // The refused candidate (higher merit) was asked first and never created.
    ASSERT_GE(callback->selected.size(), 2u);
    // The first id is the category of DirectShow filters, the second is CLSID_TestOtherRenderer.
    // Finding it in slot 0 shows that candidates are offered by merit.
    EXPECT_EQ(callback->selected[0],
              L"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{1D2B3C4E-1111-4222-8333-445566778899}");
    // Two or more candidates were offered but one was created, so the veto came before creation
    // and not after it.
    EXPECT_EQ(callback->created, 1);
    EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"Source", L"Video Renderer"}));
    // Rendering a connected pin again is refused.
    EXPECT_EQ(graph->Render(source->Output()), VFW_E_ALREADY_CONNECTED);
    // Takes the callback off while it is still alive: the graph lasts until TearDown, the local
    // reference ends with this test.
    SetCallback(nullptr);
}

TEST_F(GraphBuild, RenderWithEveryCandidateVetoedFailsAndLeavesNothing) {
    // The empty string vetoes each candidate, so Render runs out of choices.
    ComRef<CAllowList> callback(MakeObject<CAllowList>(L""));
    SetCallback(callback.get());
    EXPECT_EQ(graph->Render(source->Output()), VFW_E_CANNOT_RENDER);
    EXPECT_EQ(callback->created, 0);
    // A failed Render must leave the graph as it was, with no half-connected candidate in it.
    EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Source"});
    SetCallback(nullptr);
    // Without a callback the highest merit wins.
    ASSERT_EQ(graph->Render(source->Output()), S_OK);
    EXPECT_EQ(Downstream(), L"Other Renderer");
}

TEST_F(GraphBuild, RenderExToExistingRendererConnectsDirectlyOrThroughAConverter) {
    ComRef<CClockRenderer> existing(MakeObject<CClockRenderer>());
    // Limits the renderer to video, so that the audio stream used later cannot connect to it
    // directly.
    existing->acceptedMajor = MEDIATYPE_Video;
    ASSERT_EQ(graph->AddFilter(existing.get(), L"Existing"), S_OK);
    ASSERT_EQ(graph->RenderEx(source->Output(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), S_OK);
    EXPECT_TRUE(existing->Input()->IsConnected());
    EXPECT_EQ(FilterNames().size(), 2u);  // no registered renderer added

    // An audio stream reaches the same video-only renderer through the
    // registered converter; no new renderer is added.
    ASSERT_EQ(graph->RemoveFilter(existing.get()), S_OK);
    EXPECT_FALSE(source->Output()->IsConnected());  // removal broke the link
    // The same object goes back in, which also shows that a removed filter can be used again.
    ASSERT_EQ(graph->AddFilter(existing.get(), L"Existing"), S_OK);
    CMediaType audio;
    audio.majortype = MEDIATYPE_Audio;
    // Takes effect at the next connection, so it is changed while the source's output is
    // unconnected.
    source->type = audio;
    ASSERT_EQ(graph->RenderEx(source->Output(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), S_OK);
    EXPECT_EQ(Downstream(), L"Converter");
    EXPECT_TRUE(existing->Input()->IsConnected());
    // The converter comes last because the graph added it during RenderEx, after both filters
    // placed by the test.
    EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"Source", L"Existing", L"Converter"}));

    // With the renderer gone, nothing may be added to end the chain.
    ASSERT_EQ(graph->RemoveFilter(existing.get()), S_OK);
    // The graph created this filter itself, so the test holds no pointer to it and has to look it
    // up by name. The pointer found is counted and is released below.
    IBaseFilter* converter = nullptr;
    ASSERT_EQ(graph->FindFilterByName(L"Converter", &converter), S_OK);
    // Removing the renderer broke only the link behind the converter. The source is still
    // connected to the converter, and its output has to be free before it can be rendered again.
    graph->RemoveFilter(converter);
    converter->Release();
    EXPECT_EQ(graph->RenderEx(source->Output(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr),
              VFW_E_CANNOT_RENDER);
    // The converter can take the audio, but no existing renderer is left to end the chain, so it
    // must not stay behind in the graph.
    EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Source"});
}

TEST_F(GraphBuild, ConnectInsertsAConverterWhenPinsDoNotMatch) {
    CMediaType audio;
    audio.majortype = MEDIATYPE_Audio;
    source->type = audio;
    ComRef<CClockRenderer> renderer(MakeObject<CClockRenderer>());
    renderer->acceptedMajor = MEDIATYPE_Video;
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Renderer"), S_OK);
    // ConnectDirect adds no filters. Its failure shows that the pins really do not match, so the
    // success of Connect on the same pins must come from the inserted converter.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(source->Output(), renderer->Input(), nullptr)));
    ASSERT_EQ(graph->Connect(source->Output(), renderer->Input()), S_OK);
    EXPECT_EQ(Downstream(), L"Converter");
}

TEST_F(GraphBuild, RemoveFilterBreaksLinksOnBothEndsAndEnumerationResets) {
    ComRef<CPassThrough> middle(MakeObject<CPassThrough>());
    ComRef<CClockRenderer> renderer(MakeObject<CClockRenderer>());
    ASSERT_EQ(graph->AddFilter(middle.get(), L"Middle"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), middle->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(middle->Output(), renderer->Input(), nullptr), S_OK);

    // Taken before the removal on purpose, to see what an older enumerator reports afterwards.
    IEnumFilters* e = nullptr;
    ASSERT_EQ(graph->EnumFilters(&e), S_OK);
    ASSERT_EQ(graph->RemoveFilter(middle.get()), S_OK);
    EXPECT_FALSE(source->Output()->IsConnected());
    EXPECT_FALSE(renderer->Input()->IsConnected());
    EXPECT_FALSE(middle->Input()->IsConnected());
    FILTER_INFO info{};
    middle->QueryFilterInfo(&info);
    // A removed filter no longer names a graph, so there is no reference to give back here.
    EXPECT_EQ(info.pGraph, nullptr);
    // After a removal the caller resets and sees the graph as it is now.
    e->Reset();
    // One slot more than the three filters, so that an extra entry would show in the count.
    std::vector<IBaseFilter*> seen(4, nullptr);
    ULONG fetched = 0;
    e->Next(4, seen.data(), &fetched);
    // Source, Middle and Renderer: the removed filter is still listed, and each entry is a counted
    // reference. The new enumerator inside FilterNames lists only the two that remain.
    EXPECT_EQ(fetched, 3u);  // an enumerator is a snapshot of its moment
    for (ULONG i = 0; i < fetched; ++i) seen[i]->Release();
    e->Release();
    EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"Source", L"Renderer"}));
    EXPECT_EQ(graph->RemoveFilter(middle.get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphBuild, CaptureGraphBuilderFindsPinsAndInterfaces) {
    ComRef<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC, IID_ICaptureGraphBuilder2,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    // The searches below walk this graph, so it has to be set first.
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    ComRef<CPassThrough> middle(MakeObject<CPassThrough>());
    ComRef<CClockRenderer> renderer(MakeObject<CClockRenderer>());
    graph->AddFilter(middle.get(), L"Middle");
    graph->AddFilter(renderer.get(), L"Renderer");

    struct Case {
        IUnknown* source;
        PIN_DIRECTION dir;
        const GUID* type;
        BOOL unconnected;
        // Counts from 0 among the pins that meet the other conditions: the pass-through filter has
        // one output, so 0 finds it and 1 finds nothing.
        int num;
        // Null stands for a search that must fail with E_FAIL and leave the pin null.
        IPin* expected;
    };
    // These rows need the filters unconnected, so they run before the links are made. The source
    // rows try the media type and the direction: its output carries video, not audio, and it has
    // no input.
    const Case before[] = {
        {static_cast<IBaseFilter*>(middle.get()), PINDIR_INPUT, nullptr, TRUE, 0, middle->Input()},
        {static_cast<IBaseFilter*>(middle.get()), PINDIR_OUTPUT, nullptr, TRUE, 0, middle->Output()},
        {static_cast<IBaseFilter*>(middle.get()), PINDIR_OUTPUT, nullptr, TRUE, 1, nullptr},
        {static_cast<IBaseFilter*>(source), PINDIR_OUTPUT, &MEDIATYPE_Video, FALSE, 0, source->Output()},
        {static_cast<IBaseFilter*>(source), PINDIR_OUTPUT, &MEDIATYPE_Audio, FALSE, 0, nullptr},
        {static_cast<IBaseFilter*>(source), PINDIR_INPUT, nullptr, FALSE, 0, nullptr},
    };
    for (const Case& c : before) {
        IPin* pin = nullptr;
        const HRESULT hr = builder->FindPin(c.source, c.dir, nullptr, c.type, c.unconnected, c.num, &pin);
        EXPECT_EQ(pin, c.expected);
        EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_FAIL);
        if (pin != nullptr) pin->Release();
    }
    ASSERT_EQ(graph->ConnectDirect(source->Output(), middle->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(middle->Output(), renderer->Input(), nullptr), S_OK);
    IPin* pin = nullptr;
    // The same input that the first row found is now connected, so asking for an unconnected pin
    // fails, while the next call drops that condition and finds it again.
    EXPECT_EQ(builder->FindPin(static_cast<IBaseFilter*>(middle.get()), PINDIR_INPUT, nullptr, nullptr, TRUE, 0, &pin), E_FAIL);
    EXPECT_EQ(builder->FindPin(static_cast<IBaseFilter*>(middle.get()), PINDIR_INPUT, nullptr, &MEDIATYPE_Video, FALSE, 0, &pin), S_OK);
    EXPECT_EQ(pin, middle->Input());
    pin->Release();

    // Downstream from the source: the renderer's frame stepping; nothing
    // upstream of the source.
    void* found = nullptr;
    // The renderer is two links away, so the search has to pass through the middle filter to reach
    // it.
    ASSERT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, source, IID_IVideoFrameStep, &found), S_OK);
    // Compared as the interface pointer, since an object with several bases has a different
    // address for each of them.
    EXPECT_EQ(found, static_cast<IVideoFrameStep*>(renderer.get()));
    static_cast<IVideoFrameStep*>(found)->Release();
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source, IID_IVideoFrameStep, &found),
              E_NOINTERFACE);
}

TEST(GraphClassesTest, ClassIdsCreateTheirObjects) {
    RegisterGraphClasses();
    const struct {
        const CLSID* clsid;
        const IID* iid;
    } cases[] = {
        {&CLSID_FilterGraph, &IID_IMediaControl},     {&CLSID_FilterGraph, &IID_IMediaEventEx},
        {&CLSID_FilterGraph, &IID_IVideoFrameStep},   {&CLSID_FilterGraph, &IID_IBasicAudio},
        {&CLSID_FilterGraph, &IID_IVideoWindow},      {&CLSID_FilterGraph, &IID_IMediaFilter},
        {&CLSID_FilterGraph, &IID_IGraphConfig},      {&CLSID_SystemClock, &IID_IReferenceClock},
        {&CLSID_NullRenderer, &IID_IBaseFilter},      {&CLSID_CaptureGraphBuilder2, &IID_ICaptureGraphBuilder2},
        {&CLSID_StdGlobalInterfaceTable, &IID_IGlobalInterfaceTable},
    };
    for (const auto& c : cases) {
        // Any COM interface starts with the IUnknown methods, so one pointer type can receive and
        // release each of the interfaces asked for.
        IUnknown* object = nullptr;
        // EXPECT rather than ASSERT, so one class that fails does not hide the rest; the null test
        // below then skips the release.
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, reinterpret_cast<void**>(&object)),
                  S_OK);
        if (object != nullptr) object->Release();
    }
}

TEST(GraphClassesTest, RoutedInterfacesSayWhenNoRendererServesThem) {
    CFilterGraph* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
    ComRef<IBasicAudio> audio;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
    // The graph hands out the interface even with no filters in it. Only the call itself looks for
    // a renderer, so the error shows up here and not in QueryInterface.
    EXPECT_EQ(audio->put_Volume(0), E_NOINTERFACE);
    ComRef<IVideoFrameStep> step;
    ASSERT_EQ(graph->QueryInterface(IID_IVideoFrameStep, reinterpret_cast<void**>(&step)), S_OK);
    EXPECT_EQ(step->CanStep(0, nullptr), E_NOINTERFACE);
    EXPECT_EQ(step->Step(1, nullptr), E_NOINTERFACE);
    graph->Release();
}

// A sound renderer: volume control and a clock of its own.
class CAudioDouble : public CClockRenderer, public IBasicAudio, public IReferenceClock {
public:
    CAudioDouble() {
        HRESULT hr = S_OK;
        m_pClock = new CSystemClock(nullptr, &hr);
        // The clock is held by a counted reference from the start and let go in the destructor, so
        // it lives exactly as long as this renderer.
        m_pClock->NonDelegatingAddRef();
    }
    ~CAudioDouble() override { m_pClock->NonDelegatingRelease(); }
    DECLARE_IUNKNOWN
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The graph finds the volume control and the clock by querying its filters, so both must
        // be answered before the base class gets the request.
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CClockRenderer::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT put_Volume(LONG v) override {
        volume = v;
        return S_OK;
    }
    HRESULT get_Volume(LONG* v) override {
        *v = volume;
        return S_OK;
    }
    // Deliberately not the E_NOINTERFACE that the graph gives when no renderer serves an
    // interface, so a test can tell which of the two answered.
    HRESULT put_Balance(LONG) override { return E_NOTIMPL; }
    HRESULT get_Balance(LONG*) override { return E_NOTIMPL; }
    // The clock methods pass straight on to the inner clock, while callers see this object as the
    // clock.
    HRESULT GetTime(REFERENCE_TIME* t) override { return m_pClock->GetTime(t); }
    HRESULT AdviseTime(REFERENCE_TIME b, REFERENCE_TIME s, HANDLE e, DWORD_PTR* c) override {
        return m_pClock->AdviseTime(b, s, e, c);
    }
    HRESULT AdvisePeriodic(REFERENCE_TIME s, REFERENCE_TIME p, HANDLE e, DWORD_PTR* c) override {
        return m_pClock->AdvisePeriodic(s, p, e, c);
    }
    HRESULT Unadvise(DWORD_PTR c) override { return m_pClock->Unadvise(c); }
    LONG volume = 0;

private:
    CSystemClock* m_pClock;
};

TEST_F(GraphBuild, RendererInterfacesAndClockComeFromTheRenderers) {
    ComRef<CAudioDouble> audio(MakeObject<CAudioDouble>());
    ASSERT_EQ(graph->AddFilter(audio.get(), L"Audio Renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), audio->Input(), nullptr), S_OK);
    ComRef<IBasicAudio> volume;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&volume)), S_OK);
    // Volume is in hundredths of a decibel, so -2500 is 25 dB below full. The value must arrive
    // unchanged in the renderer's own field.
    EXPECT_EQ(volume->put_Volume(-2500), S_OK);
    EXPECT_EQ(audio->volume, -2500);
    EXPECT_EQ(volume->put_Balance(0), E_NOTIMPL);  // the renderer's own answer
    ComRef<IVideoWindow> window;
    ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)), S_OK);
    // The renderer has no video window, so this answer comes from the graph.
    EXPECT_EQ(window->put_Owner(0), E_NOINTERFACE);

    // The renderer's clock is the graph's; removing the renderer lets go of it.
    ComRef<IMediaFilter> filter;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // Makes the graph choose a clock from its filters; here the audio renderer is the one that
    // offers it.
    ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
    // The clock is the renderer's own interface, not the system clock it keeps inside.
    EXPECT_EQ(clock, static_cast<IReferenceClock*>(audio.get()));
    clock->Release();
    ASSERT_EQ(graph->RemoveFilter(audio.get()), S_OK);
    // Having no clock is not an error: the call succeeds and gives null, so nothing has to be
    // released.
    ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, nullptr);
}

TEST(ErrorTextTest, TextsForTheMediaRangeOnly) {
    WCHAR text[128];
    ASSERT_GT(AMGetErrorTextW(VFW_E_CANNOT_CONNECT, text, 128), 0u);
    EXPECT_EQ(std::wstring(text), L"No combination of filters connects these pins.");
    // A code inside the range but without a text of its own still gives a non-empty text; the next
    // code up, 0x80040316, gives 0.
    EXPECT_GT(AMGetErrorTextW(BP_HR(0x80040315), text, 128), 0u);  // last of the range, no own text
    EXPECT_EQ(AMGetErrorTextW(BP_HR(0x80040316), text, 128), 0u);
    EXPECT_EQ(AMGetErrorTextW(E_FAIL, text, 128), 0u);
    // Cut to the buffer, always terminated.
    EXPECT_EQ(AMGetErrorTextW(VFW_E_CANNOT_CONNECT, text, 3), 2u);
    EXPECT_EQ(std::wstring(text), L"No");
    char narrow[8];
    // The narrow form cuts in the same way: 8 bytes hold the 7 characters of "The pin" and the
    // terminator.
    EXPECT_EQ(AMGetErrorTextA(VFW_E_NOT_CONNECTED, narrow, 8), 7u);
    EXPECT_STREQ(narrow, "The pin");
}

}  // namespace
