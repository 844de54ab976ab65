// The playback filters as the player creates them: by class id in this
// process (never "qhi-ffdshow"), from their libraries beside the program,
// and in the filter table with the renderers the player allows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "RenderSupport.h"
#include "TestSupport.h"
#include "com/Library.h"
#include "dshow/FilterInterfaces.h"
#include "dshow/FilterSetup.h"
#include "dshow/VfwErrors.h"
#include "dshowfilters/Fieldmix.h"
#include "dshowfilters/FilterIds.h"
#include "dshow/GraphInterfaces.h"
#include "dshowfilters/PlaybackFilters.h"
#include "dshowfilters/VideoDecoderFilter.h"
#include "dshowfilterstest/AvPacketSource.h"
#include "dshowtest/MakeObject.h"

// Checks creation by class id in both directions, then loads each library by its file name, which
// must work even for the class that creation by id refuses.
TEST(PlaybackFilters, CreatedByClassAndFromTheirLibraries) {
    ASSERT_EQ(S_OK, RegisterPlaybackFilters());
    // Creating the audio renderer depends on a working SDL audio driver; the dummy one lets its
    // row succeed on a machine without a sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const GUID* clsid;
        bool registered;
    };
    // Only the first row expects failure: CLSID_QhiFfdshow can't be created by id, yet the library
    // loop below gets it from qhi-ffdshow.so.
    const Case cases[] = {
        {&CLSID_QhiFfdshow, false},      {&CLSID_QHVideoDecoder, true},     {&CLSID_CMPEG2VidDecoderDS, true},
        {&CLSID_QHAudioDecoder, true},   {&CLSID_Fieldmix, true},           {&CLSID_DSoundRender, true},
        {&CLSID_VideoRendererDefault, true}, {&CLSID_VideoMixingRenderer, true},
    };
    for (const Case& c : cases) {
        IBaseFilter* filter = nullptr;
        const HRESULT hr = CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            reinterpret_cast<void**>(&filter));
        // Comparing the two flags catches a class that is missing as well as one that can be
        // created but shouldn't be. The hex value in the message tells which row failed.
        EXPECT_EQ(c.registered, SUCCEEDED(hr)) << std::hex << c.clsid->Data1;
        // The refused class leaves the pointer null, so the release has to be conditional.
        if (filter != nullptr) filter->Release();
    }
    // The environment belongs to the whole process, so the setting is removed before other tests
    // run.
    unsetenv("SDL_AUDIODRIVER");

    struct Library {
        const char* file;
        const GUID* clsid;
    };
    const Library libraries[] = {{"qhi-ffdshow.so", &CLSID_QhiFfdshow},
                                 {"QHVideoDecoder.so", &CLSID_QHVideoDecoder},
                                 {"QHAudioDecoder.so", &CLSID_QHAudioDecoder},
                                 {"Fieldmix.so", &CLSID_Fieldmix}};
    for (const Library& l : libraries) {
        SCOPED_TRACE(l.file);
        IBaseFilter* filter = nullptr;
        std::string error;
        // A fatal check, because the filter is used right after it; the loader's error text is
        // printed only on failure.
        ASSERT_EQ(S_OK, bpcom::CreateInstanceFromLibrary(bptest::BinDir() / l.file, *l.clsid, nullptr, IID_IBaseFilter,
                                                         reinterpret_cast<void**>(&filter), &error))
            << error;
        // The object must report the class id that was asked for, which would expose a library
        // that hands out a different filter.
        CLSID clsid{};
        filter->GetClassID(&clsid);
        EXPECT_EQ(*l.clsid, clsid);
        // QueryInterface adds a reference of its own, so the control interface is released
        // separately from the filter.
        if (*l.clsid == CLSID_Fieldmix) {
            IFieldmix* fieldmix = nullptr;
            ASSERT_EQ(S_OK, filter->QueryInterface(IID_IFieldmix, reinterpret_cast<void**>(&fieldmix)));
            EXPECT_EQ(S_OK, fieldmix->EnableDeinterlacing(FALSE));
            fieldmix->Release();
        }
        filter->Release();
    }
}

TEST(PlaybackFilters, FilterTableOffersOnlyTheAllowedVideoRenderers) {
    ASSERT_EQ(S_OK, RegisterPlaybackFilters());
    // Stays false when the default renderer isn't in the table, so the last check covers both a
    // missing entry and a merit that is too low.
    bool defaultRenderer = false;
    for (const RegisteredFilter& f : RegisteredFilters()) {
        // A video renderer is taken to be a filter with exactly one pin, marked as rendered, whose
        // first media type is video. The size and emptiness tests come first because they guard
        // the [0] accesses; a decoder with an input and an output pin is skipped.
        const bool rendersVideo = f.pins.size() == 1 && f.pins[0].bRendered && !f.pins[0].mediaTypes.empty() &&
                                  f.pins[0].mediaTypes[0].majorType == MEDIATYPE_Video;
        if (!rendersVideo) continue;
        EXPECT_TRUE(f.clsid == CLSID_VideoRendererDefault || f.clsid == CLSID_VideoMixingRenderer);
        if (f.clsid == CLSID_VideoRendererDefault) defaultRenderer = f.merit >= MERIT_NORMAL;
    }
    EXPECT_TRUE(defaultRenderer);
}

// A driver name SDL doesn't know makes opening audio fail on any machine, so the error path is
// tested even where a sound card exists. The caller must get the specific error code and a null
// pointer.
TEST(PlaybackFilters, AudioRendererCreationFailsCleanlyWithoutADevice) {
    ASSERT_EQ(S_OK, RegisterPlaybackFilters());
    setenv("SDL_AUDIODRIVER", "no-such-audio-driver", 1);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(VFW_E_NO_AUDIO_HARDWARE, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(nullptr, filter);
    unsetenv("SDL_AUDIODRIVER");
}

TEST(PlaybackFilters, GraphRendersPicturesAndInsertsTheAudioDecoder) {
    ASSERT_EQ(S_OK, RegisterPlaybackFilters());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The fixture also carries an AAC track, which the second half of this test renders from the
    // source's audio pin.
    const auto file = rendertest::H264Fixture("render_bframes_mp4.mp4", 320, 240, 2.0, 2);
    rendertest::GraphHolder holder;
    CFilterGraph* g = holder.graph;
    ComRef<CAvPacketSource> source{MakeObject<CAvPacketSource>()};
    ComRef<CVideoDecoderFilter> decoder{MakeObject<CVideoDecoderFilter>(nullptr, CLSID_QHVideoDecoder,
                                                                       kQHVideoDecoderName)};
    ASSERT_EQ(S_OK, source->Load(file.string()));
    g->AddFilter(source.get(), L"Source");
    g->AddFilter(decoder.get(), kQHVideoDecoderName);
    // The decoder's input is connected by hand, so the Render call below has only its output pin
    // left to complete.
    ASSERT_EQ(S_OK, rendertest::ConnectFilters(g, source.get(), decoder.get()));

    // Pictures go to the default video renderer the graph picks itself.
    ASSERT_TRUE(SUCCEEDED(g->Render(decoder->GetPin(1))));
    // From the decoder's output the test walks to the connected pin and on to its owning filter.
    // Both calls return added references, hence the two releases.
    IPin* peer = nullptr;
    ASSERT_EQ(S_OK, decoder->GetPin(1)->ConnectedTo(&peer));
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    CLSID clsid{};
    info.pFilter->GetClassID(&clsid);
    EXPECT_EQ(CLSID_VideoRendererDefault, clsid);
    info.pFilter->Release();
    peer->Release();

    // Compressed audio rendered into the audio renderer already in the
    // graph gets the audio decoder in between.
    IBaseFilter* speaker = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&speaker)));
    // The renderer has to be in the graph before RenderEx, since the flag passed there limits
    // rendering to renderers already present.
    g->AddFilter(speaker, L"Audio Renderer");
    EXPECT_TRUE(SUCCEEDED(g->RenderEx(source->AudioPin(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr)));
    IBaseFilter* inserted = nullptr;
    bool decoderInserted = false;
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(S_OK, g->EnumFilters(&filters));
    while (filters->Next(1, &inserted, nullptr) == S_OK) {
        inserted->GetClassID(&clsid);
        // The result accumulates, so filters enumerated after the audio decoder don't reset it.
        decoderInserted = decoderInserted || clsid == CLSID_QHAudioDecoder;
        inserted->Release();
    }
    filters->Release();
    EXPECT_TRUE(decoderInserted);
    // Gives up the test's own reference; the graph keeps the one it took when the filter was
    // added.
    speaker->Release();
    unsetenv("SDL_AUDIODRIVER");
}
