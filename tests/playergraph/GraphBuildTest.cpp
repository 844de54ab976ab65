// Recordings of every container opened through the graph manager with the real source,
// splitter and transform libraries and the platform's decoders and
// renderers: which filters the graph holds and how they connect, playback
// onto a headless surface, seeking, frame steps and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <unistd.h>

#include "FakeHost.h"
#include "FilterGraphManager.h"
#include "GraphManagerTestAccess.h"
#include "GraphTestSupport.h"
#include "TestSupport.h"
#include "com/Registration.h"
#include "dshow/FilterGraph.h"
#include "dshow/EventCodes.h"
#include "dshow/GraphInterfaces.h"
#include "dshowfilters/VideoSurface.h"
#include "win32/InstalledLocation.h"
#include "win32/Strings.h"
#include "win32/Thread.h"

namespace fs = std::filesystem;
using namespace playergraph;
using namespace playergraphtest;

namespace {

constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second
constexpr REFERENCE_TIME kSecond = 10000000;

fs::path Recording(const std::string& name, const std::string& options) {
    return bptest::KvzFixture(name, options);
}

std::wstring OpenString(const fs::path& file) {
    return Utf8ToWide(file.string() + "?clear_cache=0;play_local=0;");
}

// The name of the filter at the other end of `filter`'s first connected pin
// in direction `dir`, or empty.
std::wstring PeerOf(IBaseFilter* filter, PIN_DIRECTION dir, int index = 0) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Put());
    ComPtr<IPin> pin;
    int seen = 0;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        ComPtr<IPin> peer;
        if (d != dir || FAILED(pin->ConnectedTo(peer.Put()))) continue;
        if (seen++ != index) continue;
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        FILTER_INFO filterInfo{};
        info.pFilter->QueryFilterInfo(&filterInfo);
        info.pFilter->Release();
        if (filterInfo.pGraph != nullptr) filterInfo.pGraph->Release();
        return filterInfo.achName;
    }
    return L"";
}

// The graph that holds the filter of `pin`, or nullptr.
IFilterGraph* GraphOfPin(IPin* pin) {
    PIN_INFO info{};
    if (pin == nullptr || FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return nullptr;
    FILTER_INFO filterInfo{};
    info.pFilter->QueryFilterInfo(&filterInfo);
    info.pFilter->Release();
    if (filterInfo.pGraph != nullptr) filterInfo.pGraph->Release();
    return filterInfo.pGraph;
}

class GraphBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClassesOnce();
        CaptureLog();
        m_home = std::make_unique<bptest::ScopedXdgHome>();
        m_dir = std::make_unique<bptest::TempDir>();
        host.app.logName = Utf8ToWide((m_dir->path() / "filters.log").string());
        RegisterVideoSurface(reinterpret_cast<LONG_PTR>(host.window), &surface);
        manager = new CFilterGraphManager(&host);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
    void TearDown() override {
        delete manager;
        UnregisterVideoSurface(reinterpret_cast<LONG_PTR>(host.window));
    }
    ComPtr<IBaseFilter> Filter(const wchar_t* name) {
        ComPtr<IBaseFilter> filter;
        CGraphManagerTestAccess::Graph(*manager)->FindFilterByName(name, filter.Put());
        return filter;
    }
    bool WaitForTimeAbove(REFERENCE_TIME t, int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (manager->GetCurrentMediaTime() > t) return true;
            Sleep(10);
        }
        return false;
    }

    FakeHost host;
    CHeadlessSurface surface;
    CFilterGraphManager* manager = nullptr;
    std::unique_ptr<bptest::ScopedXdgHome> m_home;
    std::unique_ptr<bptest::TempDir> m_dir;
};

TEST_F(GraphBuildTest, OneCameraWithAudioBuildsTheWholeChainAndPlays) {
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    EXPECT_TRUE(manager->IsOpen());
    const PlaybackState opened = manager->State();
    EXPECT_EQ(opened.playerMode, KVZ_MODE);
    EXPECT_TRUE(opened.localFile);
    EXPECT_TRUE(opened.audioStream1);
    EXPECT_FALSE(opened.audioStream2);

    // The first candidate connects camera 1; there is no camera 2.
    EXPECT_EQ(manager->DecoderId1(), 0);
    EXPECT_EQ(manager->DecoderId2(), kNoDecoder);
    ComPtr<IBaseFilter> splitter = Filter(L"KVZ Splitter");
    ComPtr<IBaseFilter> decoder = Filter(L"qhi-ffdshow");
    ComPtr<IBaseFilter> transform = Filter(L"KVZ Transform");
    ComPtr<IBaseFilter> audioDecoder = Filter(L"QH Audio Decoder 1");
    ASSERT_TRUE(splitter && decoder && transform && audioDecoder);
    EXPECT_EQ(PeerOf(Filter(L"KVZ Source").Get(), PINDIR_OUTPUT), L"KVZ Splitter");
    EXPECT_EQ(PeerOf(decoder.Get(), PINDIR_INPUT), L"KVZ Splitter");
    EXPECT_EQ(PeerOf(decoder.Get(), PINDIR_OUTPUT), L"KVZ Transform");
    EXPECT_EQ(PeerOf(audioDecoder.Get(), PINDIR_OUTPUT), L"Audio Renderer 1");
    EXPECT_FALSE(Filter(L"QHVideoDecoder"));
    // Only an allowed renderer sits behind the transform filter.
    ASSERT_NE(CGraphManagerTestAccess::RendererInputPin(*manager), nullptr);
    EXPECT_EQ(PeerOf(transform.Get(), PINDIR_OUTPUT), L"Video Renderer");
    const std::string log = CapturedLog();
    EXPECT_NE(log.find("Connected(Splitter -> qhi-ffdshow -> Transform 1) SUCCEEDED"), std::string::npos);
    EXPECT_NE(log.find("VIDEO RENDERER INPUT MEDIA TYPE:"), std::string::npos);
    EXPECT_EQ(log.find("clear_cache"), std::string::npos) << "open string parameters must not reach the log";

    ASSERT_EQ(manager->Play(), S_OK);
    EXPECT_TRUE(surface.WaitForFrames(5, 5000));
    EXPECT_TRUE(surface.Visible());
    ASSERT_EQ(manager->Pause(), S_OK);

    // A seek while paused shows the picture at the new time.
    ASSERT_EQ(manager->SetCurrentMediaTime(kSecond + kSecond / 2, -1), S_OK);
    ASSERT_TRUE(WaitForTimeAbove(kSecond + kSecond / 2 - kFrame, 3000));
    const REFERENCE_TIME atSeek = manager->GetCurrentMediaTime();
    EXPECT_LE(std::llabs(atSeek - (kSecond + kSecond / 2)), 1) << atSeek;

    // One step forward shows the next frame, and only it, and stays paused;
    // the position reported is that of the picture on the screen.
    CFilterGraph* graph = static_cast<CFilterGraph*>(CGraphManagerTestAccess::Graph(*manager));
    const auto steps = [&] {
        int n = 0;
        for (const GraphEvent& e : graph->Events()) n += e.code == EC_STEP_COMPLETE;
        return n;
    };
    const int stepsBefore = steps();
    OAFilterState state = State_Running;
    ASSERT_EQ(CGraphManagerTestAccess::MediaControl(*manager)->GetState(2000, &state), S_OK);  // the seek's picture is on the screen
    const long shownBefore = surface.FrameCount();
    ASSERT_EQ(manager->AdvanceFrame(), S_OK);
    EXPECT_EQ(steps() - stepsBefore, 1);
    Sleep(300);  // anything that would run past the stepped picture does so by now
    const REFERENCE_TIME afterStep = manager->GetCurrentMediaTime();
    EXPECT_LE(std::llabs(afterStep - atSeek - kFrame), 1) << atSeek << " -> " << afterStep;
    EXPECT_EQ(surface.FrameCount() - shownBefore, 1);
    state = State_Running;
    CGraphManagerTestAccess::MediaControl(*manager)->GetState(1000, &state);
    EXPECT_EQ(state, State_Paused);

    // A seek past the end is clamped to the duration; a stop returns to 0 on Play.
    EXPECT_EQ(manager->StopKvz(), S_OK);
    EXPECT_TRUE(manager->RewindOnPlay());
    // A seek while stopped is where the next Play goes on from, whoever asks for it.
    ASSERT_EQ(manager->SetCurrentMediaTime(kSecond, -1), S_OK);
    EXPECT_FALSE(manager->RewindOnPlay());
    ASSERT_EQ(manager->Play(), S_OK);
    REFERENCE_TIME lowest = manager->GetCurrentMediaTime();
    for (int i = 0; i < 500 && manager->GetCurrentMediaTime() <= kSecond + 3 * kFrame; ++i, Sleep(10))
        lowest = std::min(lowest, manager->GetCurrentMediaTime());
    EXPECT_GT(manager->GetCurrentMediaTime(), kSecond + 3 * kFrame) << "playback did not go on";
    EXPECT_GE(lowest, kSecond - 1) << "Play started again from the beginning";
    EXPECT_EQ(manager->CloseGraph(), S_OK);
    EXPECT_FALSE(manager->IsOpen());
    EXPECT_EQ(manager->DecoderId1(), kNoDecoder);
    EXPECT_EQ(CGraphManagerTestAccess::Graph(*manager), nullptr);
}

TEST_F(GraphBuildTest, TwoCamerasWithoutAudioDeviceConnectBothChainsOnTheSystemClock) {
    host.audioDevice = FALSE;
    const fs::path dir = Recording("playergraph-kvz2",
                                   "--duration 2 --gop 15 --two-cameras --two-audio \"$OUT/rec.kvz\" -- --idx --xml");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    EXPECT_EQ(manager->DecoderId1(), 0);
    EXPECT_EQ(manager->DecoderId2(), 0);
    // Without a device the splitter offers no sound; nothing renders it.
    EXPECT_FALSE(Filter(L"Audio Renderer 1"));
    EXPECT_FALSE(Filter(L"QH Audio Decoder 1"));
    // Without an audio renderer the graph runs on the system clock.
    EXPECT_NE(CGraphManagerTestAccess::SystemClock(*manager), nullptr);
    EXPECT_EQ(PeerOf(Filter(L"KVZ Transform").Get(), PINDIR_INPUT, 1), L"qhi-ffdshow 1");
}

TEST_F(GraphBuildTest, BackwardStepAndSeekToTheEnd) {
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    ASSERT_EQ(manager->Pause(), S_OK);
    ASSERT_EQ(manager->SetCurrentMediaTime(kSecond, -1), S_OK);
    ASSERT_TRUE(WaitForTimeAbove(kSecond - kFrame, 3000));
    const REFERENCE_TIME atSeek = manager->GetCurrentMediaTime();

    // One step back shows the frame before and nothing else: the pictures
    // decoded from the key frame up to it are neither shown nor reported as
    // the position on the way.
    OAFilterState state = State_Running;
    ASSERT_EQ(CGraphManagerTestAccess::MediaControl(*manager)->GetState(2000, &state), S_OK);  // the seek's picture is on the screen
    const long shownBefore = surface.FrameCount();
    ASSERT_EQ(manager->ReverseAdvanceFrame(), S_OK);
    std::set<REFERENCE_TIME> seen;
    for (int i = 0; i < 100; ++i, Sleep(10)) seen.insert(manager->GetCurrentMediaTime());
    const REFERENCE_TIME back = manager->GetCurrentMediaTime();
    EXPECT_LE(std::llabs(atSeek - kFrame - back), 1) << atSeek << " -> " << back;
    seen.erase(atSeek);
    EXPECT_EQ(seen, std::set<REFERENCE_TIME>{back});
    EXPECT_EQ(surface.FrameCount() - shownBefore, 1);

    // Before the index is complete the end is out of reach; then the graph
    // stops on the last frame and the next Play starts from the beginning.
    EXPECT_EQ(manager->SeekToEnd(), S_FALSE);
    CGraphManagerTestAccess::State(*manager).SetIndexComplete(TRUE);
    ASSERT_EQ(manager->SeekToEnd(), S_OK);
    EXPECT_TRUE(manager->RewindOnPlay());
    state = State_Running;
    CGraphManagerTestAccess::MediaControl(*manager)->GetState(2000, &state);
    EXPECT_EQ(state, State_Stopped);
    // The stopped graph shows the last frame, cued before it stopped.
    ComPtr<IKVZSplitterFilter> splitter;
    splitter.QueryFrom(Filter(L"KVZ Splitter").Get(), IID_IKVZSplitterFilter);
    ASSERT_TRUE(splitter);
    REFERENCE_TIME last = 0, lastDuration = 0;
    ASSERT_EQ(splitter->GetCurrentStreamLastFrameTimes(&last, &lastDuration), S_OK);
    EXPECT_EQ(manager->GetCurrentMediaTime(), last);
}

// What the manager answers as the metadata record is the shown picture's or
// none, never an earlier picture's: a seek, a step back and an accepted
// camera switch withdraw the record held at once (the events of the picture
// they bring are not handled yet), and once they are, the new picture's own
// record is held when it has one. A refused switch leaves the picture and
// its record. Kvzgen's word 0 is the Video 1 frame of a record.
TEST_F(GraphBuildTest, TheMetadataRecordHeldIsThePictureShownsOrNone) {
    // Records from 0.5 s on, camera 2 from 1 s: frame 15 has the first record.
    const fs::path dir = Recording("playergraph-kvz2-late-metadata",
                                   "--duration 3 --gop 15 --two-cameras --video2-start 1 \"$OUT/rec.kvz\" -- --idx "
                                   "--xml --metadata-from 0.5");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    IMediaControl* control = CGraphManagerTestAccess::MediaControl(*manager);
    const auto seek = [&](REFERENCE_TIME time) { return [this, time] { return manager->SetCurrentMediaTime(time, -1); }; };
    const auto camera = [&](int n) { return [this, n] { return manager->SwitchCamera(n); }; };
    constexpr int kNone = -1;
    struct Step {
        const char* label;
        std::function<HRESULT()> command;
        bool moves;  // false: refused, the picture stays
        int frame;   // of the record held once the picture's events are handled
    };
    const Step steps[] = {
        {"paused at the start, before the first record", [this] { return manager->Pause(); }, true, kNone},
        {"a seek to a picture with a record", seek(8 * kSecond / 10), true, 24},
        {"camera 2 before it starts: refused", camera(1), false, 24},
        {"a seek back before the first record", seek(2 * kSecond / 10), true, kNone},
        {"a seek to 2.5 s", seek(25 * kSecond / 10), true, 75},
        {"a step back", [this] { return manager->ReverseAdvanceFrame(); }, true, 74},
        {"camera 2", camera(1), true, 74},
        {"camera 1 again", camera(0), true, 74},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        CKVZMetaData record{};
        REFERENCE_TIME time = 0;
        const bool heldBefore = manager->GetCurrentMetadata(nullptr, nullptr, nullptr);
        const HRESULT hr = step.command();
        EXPECT_EQ(SUCCEEDED(hr), step.moves) << std::hex << hr;
        EXPECT_EQ(manager->GetCurrentMetadata(&record, &time, nullptr), !step.moves && heldBefore)
            << "record of " << time << " held before the picture's events";
        OAFilterState state = State_Running;
        ASSERT_EQ(control->GetState(5000, &state), S_OK);
        const REFERENCE_TIME shown = manager->GetCurrentMediaTime();
        // A picture's record is told as the picture passes the transform
        // filter, or as soon as the splitter reads it when that is later.
        bool held = false;
        for (int i = 0; i < (step.frame == kNone ? 20 : 500) && !held; ++i) {
            manager->HandleGraphEvent();
            held = manager->GetCurrentMetadata(&record, &time, nullptr);
            if (!held) Sleep(10);
        }
        if (step.frame == kNone) {
            EXPECT_FALSE(held) << "record of " << time << " (frame " << record.ulWord0 << ") held for the picture at "
                               << shown;
            EXPECT_EQ(time, -1);
            continue;
        }
        ASSERT_TRUE(held) << "no record for the picture at " << shown;
        EXPECT_EQ(record.ulWord0, uint32_t(step.frame));
        EXPECT_LE(std::llabs(time - shown), 2) << "record of " << time << " for the picture at " << shown;
    }
    EXPECT_EQ(manager->CloseGraph(), S_OK);
    EXPECT_FALSE(manager->GetCurrentMetadata(nullptr, nullptr, nullptr)) << "a closed graph shows no picture";
}

// A step back that cannot move (from the first picture) keeps the picture,
// and with it its record: the manager still answers the first picture's,
// and the window is never told to clear its read-out or the map.
TEST_F(GraphBuildTest, ABackwardStepThatCannotMoveKeepsThePicturesRecord) {
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    ASSERT_EQ(manager->Pause(), S_OK);
    OAFilterState state = State_Running;
    ASSERT_EQ(CGraphManagerTestAccess::MediaControl(*manager)->GetState(5000, &state), S_OK);
    const REFERENCE_TIME first = manager->GetCurrentMediaTime();
    CKVZMetaData record{};
    REFERENCE_TIME time = -1;
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        manager->HandleGraphEvent();
        held = manager->GetCurrentMetadata(&record, &time, nullptr);
        if (!held) Sleep(10);
    }
    ASSERT_TRUE(held) << "no record for the first picture, at " << first;
    ASSERT_EQ(record.ulWord0, 0u);
    const int resets = host.ResetMetadataCount();

    EXPECT_EQ(manager->ReverseAdvanceFrame(), S_FALSE);
    EXPECT_EQ(manager->GetCurrentMediaTime(), first);
    // Held at once, and still once whatever the refused step raised is handled.
    for (int i = 0; i < 20; ++i, Sleep(10)) {
        SCOPED_TRACE(i);
        record = CKVZMetaData{};
        ASSERT_TRUE(manager->GetCurrentMetadata(&record, &time, nullptr)) << "the first picture's record was dropped";
        EXPECT_EQ(record.ulWord0, 0u);
        EXPECT_LE(std::llabs(time - first), 2) << "record of " << time << " for the picture at " << first;
        manager->HandleGraphEvent();
    }
    EXPECT_EQ(host.ResetMetadataCount(), resets) << "the window was told to clear the first picture's read-out";
}

// The body-camera containers: one camera chain through the transform filter
// to the video renderer, the audio through its decoder, the player's mode for
// the recording, and pictures on the surface once it plays.
TEST_F(GraphBuildTest, BodyCameraRecordingsGetOneChainThroughTheTransformFilter) {
    const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=SIZE:rate=30 -f lavfi -i "
                               "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset veryfast "
                               "-pix_fmt yuv420p -g 15 -bf 0 ";
    const auto sized = [&](const char* size) {
        std::string text = source;
        text.replace(text.find("SIZE"), 4, size);
        return text;
    };
    enum class Kind { Matroska, Mp4, RurOv };
    struct Case {
        const char* fixture;
        std::string recipe;
        Kind kind;
        VIDEO_MODE startMode;
        BREVANT_MODE playerMode;
        int decoderId;  // the first candidate the mode tries that connects
        const wchar_t* decoder;
    };
    const Case cases[] = {
        // mkvmerge writes the cues the indexer reads.
        {"playergraph-sd.mkv",
         sized("720x480") + "-c:a libmp3lame -ac 2 -b:a 128k -shortest -f matroska \"$OUT.src.mkv\" && "
                            "mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"",
         Kind::Matroska, ZRT3_SD_VIDEO_MODE, NON_STREAMING_ZRT3_SD_MODE, 0, L"qhi-ffdshow"},
        {"playergraph-sd.mp4", sized("720x480") + "-c:a aac -b:a 64k -shortest -f mp4 \"$OUT\"", Kind::Mp4,
         MP4_SD_VIDEO_MODE, NON_STREAMING_MP4_SD_MODE, 1, L"QHVideoDecoder"},
        {"playergraph-sd.avi", sized("848x480") + "-c:a pcm_s16le -ac 1 -shortest -f avi \"$OUT\"", Kind::RurOv,
         RUROV4_SD_VIDEO_MODE, NON_STREAMING_RUROV4_SD_MODE, 0, L"qhi-ffdshow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path file = bptest::Fixture(c.fixture, c.recipe);
        const std::wstring open = OpenString(file);
        ASSERT_EQ(manager->Open(open, host.window, c.startMode), S_OK) << CapturedLog();
        EXPECT_EQ(manager->State().playerMode, c.playerMode);
        EXPECT_EQ(manager->DecoderId1(), c.decoderId);
        EXPECT_EQ(manager->DecoderId2(), kNoDecoder);
        if (c.kind == Kind::Matroska) {
            // The mode is derived once with the start-up flag and once with the source's answer.
            EXPECT_EQ(host.videoModeChanges.size(), 2u);
        }
        // One Matroska file hands over its file information; an MP4 build
        // leaves its source in the global table for the open step to revoke.
        EXPECT_EQ(CGraphManagerTestAccess::SourceFilterCookie(*manager) != 0, c.kind == Kind::Mp4);
        manager->RevokeSourceFilterCookie();
        ComPtr<IBaseFilter> transform = Filter(L"KVZ Transform");
        ASSERT_TRUE(transform);
        ASSERT_TRUE(Filter(c.decoder)) << PeerOf(transform.Get(), PINDIR_INPUT);
        EXPECT_NE(CGraphManagerTestAccess::Transform(*manager), nullptr);
        EXPECT_EQ(PeerOf(transform.Get(), PINDIR_INPUT), c.decoder);
        EXPECT_EQ(PeerOf(transform.Get(), PINDIR_OUTPUT), L"Video Renderer");
        EXPECT_EQ(PeerOf(Filter(c.decoder).Get(), PINDIR_INPUT), L"KVZ Splitter");
        // RurOv 4 audio goes to the renderer without the player's audio decoder.
        ComPtr<IBaseFilter> audioDecoder = Filter(L"QH Audio Decoder");
        EXPECT_TRUE(Filter(L"Audio Renderer"));
        EXPECT_EQ(bool(audioDecoder), c.kind != Kind::RurOv);
        if (audioDecoder) {
            EXPECT_EQ(PeerOf(audioDecoder.Get(), PINDIR_OUTPUT), L"Audio Renderer");
        }
        const long shown = surface.FrameCount();
        ASSERT_EQ(manager->Play(), S_OK);
        EXPECT_TRUE(surface.WaitForFrames(shown + 5, 20000));

        // As the player opens the next recording: the old graph torn down, a new one given.
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
        host.videoModeChanges.clear();
    }
}

// The one open picks the recipe of the mode's container: a recording that
// is not there fails at the load, under the labels of that container's open
// and build that log readers search for, with the source's reason.
TEST_F(GraphBuildTest, AMissingRecordingFailsAtTheLoadUnderItsContainersLabels) {
    const struct {
        VIDEO_MODE mode;
        const char* file;
        const char* openLine;
        const char* loadLine;
    } cases[] = {
        {KVZ_VIDEO_MODE, "gone.kvz", "OpenKvz(EXITING) - BuildKvzGraph() FAILED",
         "BuildKvzGraph(EXITING) - Load() Failed with Error: "},
        {RUROV3_SD_VIDEO_MODE, "gone.avi", "OpenRurOv(EXITING) - BuildRurOvGraph() FAILED",
         "BuildRurOvGraph(EXITING) - Load() Failed with Error Code: "},
        {ZRT3_SD_VIDEO_MODE, "gone.mkv", "OpenMKV(EXITING) - BuildMKVGraph() FAILED",
         "BuildMKVGraph(EXITING) - Load() Failed with Error Code: "},
        {MP4_HD_VIDEO_MODE, "gone.mp4", "OpenMP4(EXITING) - BuildMP4Graph() FAILED",
         "BuildMP4Graph(EXITING) - Load() Failed with Error Code: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CaptureLog();
        EXPECT_TRUE(FAILED(manager->Open(OpenString(m_dir->path() / c.file), host.window, c.mode)));
        EXPECT_FALSE(manager->IsOpen());
        EXPECT_FALSE(manager->OpenFailureReason().empty());
        const std::string log = CapturedLog();
        EXPECT_NE(log.find(c.openLine), std::string::npos) << log;
        EXPECT_NE(log.find(c.loadLine), std::string::npos) << log;
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
    // A mode of no container has no recipe: told, not built.
    EXPECT_EQ(manager->Open(OpenString(m_dir->path() / "gone.kvz"), host.window, UNDEF_VIDEO_MODE),
              VFW_E_UNKNOWN_FILE_TYPE);
}

// The sound chain's renderer is made while the build's first steps run; an
// output that cannot be opened is still told by the sound chain's step, with
// the renderer's own code and as the open's reason, and the next open with a
// working output plays.
TEST_F(GraphBuildTest, ASoundOutputThatCannotBeOpenedFailsTheOpenAtTheSoundChain) {
    const struct {
        fs::path file;
        VIDEO_MODE mode;
        const char* failedLine;
    } cases[] = {
        {Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml") / "rec.kvz",
         KVZ_VIDEO_MODE, "BuildKvzGraph(EXITING) - CoCreateInstance(AUDIO RENDERER 1) FAILED"},
        // Two microphones: the second's renderer, made ahead as well, is let
        // go with the failed build, and both sound chains play at the next open.
        {Recording("playergraph-kvz2mic", "--duration 3 --gop 15 --two-audio \"$OUT/rec.kvz\" -- --idx --xml") /
             "rec.kvz",
         KVZ_VIDEO_MODE, "BuildKvzGraph(EXITING) - CoCreateInstance(AUDIO RENDERER 1) FAILED"},
        {bptest::Fixture("playergraph-sd.mp4",
                         "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
                         "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                         "-g 15 -bf 0 -c:a aac -b:a 64k -shortest -f mp4 \"$OUT\""),
         MP4_SD_VIDEO_MODE, "BuildMP4Graph(EXITING) - CoCreateInstance(AUDIO RENDERER) FAILED"},
    };
    const auto nextGraph = [&] {
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        CaptureLog();
        setenv("SDL_AUDIODRIVER", "no-such-audio-driver", 1);
        EXPECT_EQ(manager->Open(OpenString(c.file), host.window, c.mode), VFW_E_NO_AUDIO_HARDWARE);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_FALSE(manager->IsOpen());
        EXPECT_EQ(L"the sound output could not be opened: no audio device is available", manager->OpenFailureReason());
        const std::string log = CapturedLog();
        EXPECT_NE(log.find(c.failedLine), std::string::npos) << log;
        nextGraph();

        ASSERT_EQ(manager->Open(OpenString(c.file), host.window, c.mode), S_OK) << CapturedLog();
        EXPECT_TRUE(manager->State().audioStream1);
        EXPECT_EQ(manager->State().audioStream2, c.file.string().find("2mic") != std::string::npos ? TRUE : FALSE);
        const long shown = surface.FrameCount();
        ASSERT_EQ(manager->Play(), S_OK);
        EXPECT_TRUE(surface.WaitForFrames(shown + 5, 20000));
        nextGraph();
    }
}

TEST_F(GraphBuildTest, NoConnectingDecoderFailsTheOpenWithCannotConnect) {
    // Every candidate's library is missing: each is tried in turn, none stays.
    for (VideoDecoderCandidate& candidate : CGraphManagerTestAccess::VideoDecoders(*manager)) {
        candidate.bRegistered = FALSE;
        candidate.bHasDll = TRUE;
        candidate.bstrDllName = "missing-" + WideToUtf8(candidate.bstrFilterName) + ".dll";
    }
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    EXPECT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), VFW_E_CANNOT_CONNECT);
    EXPECT_FALSE(manager->IsOpen());
    EXPECT_EQ(manager->DecoderId1(), kNoDecoder);
    const std::string log = CapturedLog();
    // KVZ tries the first two candidates, in order, and never the third.
    const size_t first = log.find("missing-qhi-ffdshow.so");
    const size_t second = log.find("missing-QHVideoDecoder.so");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(log.find("missing-CMPEG2VidDecoderDS"), std::string::npos);
    EXPECT_NE(log.find("FAILED to connect splitter, decoder, (deinterlace) and transform filters"), std::string::npos);
}

// A build that stops at a step which knows why says so in the open's reason
// ("Could not open NAME: REASON"), instead of the code's generic words: the
// decoders missing, and decoders there that do not take the video, the
// codec and picture size named.
TEST_F(GraphBuildTest, AFailedBuildTellsItsCause) {
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const std::vector<VideoDecoderCandidate> shipped = CGraphManagerTestAccess::VideoDecoders(*manager);
    const struct {
        const char* label;
        void (*spoil)(VideoDecoderCandidate&);
        const wchar_t* reason;
    } cases[] = {
        {"no decoder library",
         [](VideoDecoderCandidate& candidate) {
             candidate.bRegistered = FALSE;
             candidate.bHasDll = TRUE;
             candidate.bstrDllName = "missing-" + WideToUtf8(candidate.bstrFilterName) + ".dll";
         },
         L"no video decoder could be made for its video of camera 1 (MPEG4 Video (H264), 320x240; tried qhi-ffdshow, "
         L"QHVideoDecoder): the player's part missing-QHVideoDecoder.so is missing from its folder; installing the "
         L"player again should mend it"},
        // A filter that takes any input but gives no pictures stands in for a
        // decoder without the codec.
        {"decoders that do not take the video",
         [](VideoDecoderCandidate& candidate) {
             candidate.clsid = CLSID_NullRenderer;
             candidate.bRegistered = TRUE;
             candidate.bHasDll = FALSE;
         },
         L"no video decoder of the player takes its video of camera 1 (MPEG4 Video (H264), 320x240; tried "
         L"qhi-ffdshow, QHVideoDecoder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<VideoDecoderCandidate>& decoders = CGraphManagerTestAccess::VideoDecoders(*manager);
        decoders = shipped;
        for (VideoDecoderCandidate& candidate : decoders) c.spoil(candidate);
        EXPECT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), VFW_E_CANNOT_CONNECT);
        EXPECT_EQ(c.reason, manager->OpenFailureReason());
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
}

// A decoder library that is there but that the system's loader refuses (a
// damaged or half-copied file, a library it needs missing) is told with the
// loader's own words, whether it is loaded from the program's folder (its
// reason in the log) or made through its registration (the open's reason).
// Before, the log said only that loading failed, and the reviewer read that
// a part failed "without giving a reason; the log names the step".
TEST_F(GraphBuildTest, ALibraryTheLoaderRefusesIsToldWithTheLoadersWords) {
    const fs::path dir = Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml");
    const std::string junk(200, 'x');
    // Libraries are only ever loaded from the program's own folder.
    const std::string beside = "refused-" + std::to_string(getpid()) + ".so";
    const fs::path besidePath = fs::path(WideToUtf8(GetProgramLibraryFolder())) / beside;
    const fs::path registeredPath = m_dir->path() / "registered.so";
    for (const fs::path& file : {besidePath, registeredPath}) {
        std::ofstream out(file);
        out << junk;
    }
    struct RemoveBeside {
        fs::path file;
        ~RemoveBeside() {
            std::error_code ec;
            fs::remove(file, ec);
        }
    } removeBeside{besidePath};
    constexpr CLSID kRegistered = {0x5d0c1e4b, 0x7a2f, 0x4c51, {0x9e, 0x13, 0x2b, 0x6d, 0x40, 0x8a, 0x11, 0xc7}};
    ASSERT_EQ(bpcom::RegisterClassInFile(bpcom::RegistrationFile(bpcom::RegistrationScope::User, {}), kRegistered,
                                         registeredPath, L"refused decoder"),
              S_OK);
    std::vector<VideoDecoderCandidate>& decoders = CGraphManagerTestAccess::VideoDecoders(*manager);
    decoders[0].bRegistered = FALSE;
    decoders[0].bHasDll = TRUE;
    decoders[0].bstrDllName = beside;
    decoders[1].clsid = kRegistered;
    decoders[1].bRegistered = TRUE;
    decoders[1].bHasDll = FALSE;

    EXPECT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), VFW_E_CANNOT_CONNECT);
    const std::string log = CapturedLog();
    EXPECT_NE(log.find("CoLoadLibrary(" + besidePath.string() + ") FAILED: cannot load library " + besidePath.string() +
                       ": " + besidePath.string() + ": invalid ELF header"),
              std::string::npos)
        << log;
    const std::wstring reason = manager->OpenFailureReason();
    EXPECT_NE(reason.find(L"could not be loaded: cannot load library " + Utf8ToWide(registeredPath.string()) + L": " +
                          Utf8ToWide(registeredPath.string()) + L": invalid ELF header"),
              std::wstring::npos)
        << WideToUtf8(reason);
}

// The window closes only a graph that opened: after a build that failed
// past its picture output it gives the next open a new graph and nothing
// more. What the failed build took (the renderer's input pin, the sound
// renderers) must not stand in for the next build's: with the old
// renderer's pin kept, every pause waited out its 2 s bound on a renderer
// in no graph, the window frozen, instead of for the picture on the screen.
TEST_F(GraphBuildTest, TheNextGraphReplacesWhatAFailedBuildLeft) {
    const fs::path file =
        Recording("playergraph-kvz1", "--duration 3 --gop 15 \"$OUT/rec.kvz\" -- --idx --xml") / "rec.kvz";
    setenv("SDL_AUDIODRIVER", "no-such-audio-driver", 1);
    EXPECT_EQ(manager->Open(OpenString(file), host.window, KVZ_VIDEO_MODE), VFW_E_NO_AUDIO_HARDWARE);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_FALSE(manager->IsOpen());
    CFilterGraph* graph = nullptr;
    ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
    manager->SetGraph(graph);
    graph->Release();

    CaptureLog();
    ASSERT_EQ(manager->Open(OpenString(file), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    EXPECT_EQ(GraphOfPin(CGraphManagerTestAccess::RendererInputPin(*manager)),
              static_cast<IFilterGraph*>(CGraphManagerTestAccess::Graph(*manager)));
    const long shown = surface.FrameCount();
    ASSERT_EQ(manager->Play(), S_OK);
    EXPECT_TRUE(surface.WaitForFrames(shown + 5, 20000));
    ASSERT_EQ(manager->Pause(), S_OK);
    const std::string log = CapturedLog();
    EXPECT_EQ(log.find("was not held on the screen"), std::string::npos) << log;
}

// A KVZ recording whose first microphone's sound the decoder refuses (its
// configuration names no channels) and whose second is sound: the first
// is left out and told, the second plays. Before, the second chain took
// the first unconnected sound pin, the first microphone's again, so the
// second microphone was left out too, told with the first one's reason.
TEST_F(GraphBuildTest, AMicrophoneLeftOutDoesNotCostTheOther) {
    const fs::path dir = Recording(
        "playergraph-kvz2mic-first-refused",
        "--duration 3 --gop 15 --two-audio \"$OUT/rec.kvz\" -- --idx --xml && perl -0777 -pi -e "
        "'s/(qbox.{6}\\x00\\x03\\x00\\x00\\x00\\x01.{5})(.)/$1.chr(ord($2) & 0x87)/se or die' \"$OUT/rec.kvz\"");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    EXPECT_FALSE(manager->State().audioStream1);
    EXPECT_TRUE(manager->State().audioStream2);
    const std::vector<std::wstring> leftOut = manager->LeftOutSound();
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_NE(leftOut[0].find(L"(microphone 1)"), std::wstring::npos) << WideToUtf8(leftOut[0]);
    EXPECT_EQ(PeerOf(Filter(L"Audio Renderer 2").Get(), PINDIR_INPUT), L"QH Audio Decoder 2");
}

}  // namespace

// A KVZ recording whose first sound stream is mono: it has no in-car
// channel, its one channel is the first microphone's. Played on both
// speakers, with the first microphone off and the in-car microphone on it
// was still heard on the right one.
TEST_F(GraphBuildTest, AMonoFirstMicrophoneIsSilentWhileItIsSwitchedOff) {
    const fs::path dir = bptest::Fixture(
        "playergraph-kvz-mono-microphone",
        "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -pix_fmt yuv420p "
        "-c:a aac -ac 1 \"$OUT/src.mp4\" && " +
            bptest::ShellQuote((bptest::BinDir() / "kvzgen").string()) +
            " -i \"$OUT/src.mp4\" -o \"$OUT/rec.kvz\" --idx --xml > /dev/null");
    ASSERT_EQ(manager->Open(OpenString(dir / "rec.kvz"), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
    ASSERT_TRUE(manager->State().audioStream1);
    ComPtr<IBasicAudio> audio;
    audio.QueryFrom(Filter(L"Audio Renderer 1").Get(), IID_IBasicAudio);
    ASSERT_TRUE(audio);
    manager->SetVolume(100);
    struct Case {
        BOOL microphone1, inCar;
        bool heard;
    };
    for (const Case c : {Case{FALSE, TRUE, false}, Case{TRUE, TRUE, true}, Case{TRUE, FALSE, true},
                         Case{FALSE, FALSE, false}, Case{TRUE, TRUE, true}}) {
        SCOPED_TRACE("microphone 1 " + std::to_string(c.microphone1) + ", in-car " + std::to_string(c.inCar));
        manager->SetInCarAudioEnabled(c.inCar);
        manager->SetMicrophone1Enabled(c.microphone1);
        LONG volume = 0;
        audio->get_Volume(&volume);
        EXPECT_EQ(volume > -10000, c.heard);
        manager->SetVolume(100);  // the volume slider moved afterwards
        audio->get_Volume(&volume);
        EXPECT_EQ(volume > -10000, c.heard);
    }
}

// A body camera's file with a second camera and a second sound track plays
// one of each; the others were left out without a word.
TEST_F(GraphBuildTest, TracksBeyondThosePlayedAreTold) {
    const std::string twoOfEach =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=2 -f lavfi -i "
        "testsrc=size=720x480:rate=30:duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -f lavfi "
        "-i sine=frequency=880:sample_rate=44100:duration=2 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset "
        "ultrafast -bf 0 -g 15 -pix_fmt yuv420p ";
    const struct {
        const char* fixture;
        std::string recipe;
        VIDEO_MODE mode;
    } cases[] = {
        {"playergraph-two-of-each.mkv", twoOfEach + "-c:a libmp3lame -ac 2 -f matroska \"$OUT\"", ZRT3_SD_VIDEO_MODE},
        {"playergraph-two-of-each.mp4", twoOfEach + "-c:a aac -ac 2 -f mp4 \"$OUT\"", MP4_SD_VIDEO_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ASSERT_EQ(manager->Open(OpenString(bptest::Fixture(c.fixture, c.recipe)), host.window, c.mode), S_OK)
            << CapturedLog();
        std::wstring told;
        for (const std::wstring& text : manager->LeftOutSound()) told += text + L"\n";
        EXPECT_NE(told.find(L"2 video tracks: only one is shown"), std::wstring::npos) << WideToUtf8(told);
        EXPECT_NE(told.find(L"2 sound tracks: only one is heard"), std::wstring::npos) << WideToUtf8(told);
        manager->RevokeSourceFilterCookie();
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
}

// An interlaced camera whose deinterlacer cannot be made, or is made but
// takes none of the decoder's pictures, plays on without it, its pictures
// combed wherever they move: the reviewer is told beside the recording, with
// why and how to mend it, not only in the log, and the deinterlacing command
// offers nothing (the graph holds no deinterlacer to switch). With the
// deinterlacer there, it is in the chain and nothing is told.
TEST_F(GraphBuildTest, AnInterlacedCameraShownWithoutItsDeinterlacerIsTold) {
    const fs::path file =
        Recording("playergraph-kvz-interlaced", "--duration 1 --gop 15 --interlaced \"$OUT/rec.kvz\" -- --idx") /
        "rec.kvz";
    const struct {
        const char* library;
        const wchar_t* told;
    } cases[] = {
        {"Fieldmix.dll", L""},
        {"missing-Fieldmix.dll",
         L"The recording's pictures are interlaced but are shown without deinterlacing, so moving edges look combed: "
         L"the player's part missing-Fieldmix.so is missing from its folder; installing the player again should "
         L"mend it.\n"},
        {"RefusingDeinterlacer.dll",
         L"The recording's pictures are interlaced but are shown without deinterlacing, so moving edges look combed: "
         L"the deinterlacer does not take the decoded pictures (YV12, 320x240).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const bool deinterlaced = *c.told == L'\0';
        CGraphManagerTestAccess::DeinterlacerLibrary(*manager) = c.library;
        ASSERT_EQ(manager->Open(OpenString(file), host.window, KVZ_VIDEO_MODE), S_OK) << CapturedLog();
        EXPECT_TRUE(manager->State().deinterlace1);
        EXPECT_EQ(PeerOf(Filter(L"KVZ Transform").Get(), PINDIR_INPUT),
                  deinterlaced ? L"Deinterlace 1" : L"qhi-ffdshow");
        EXPECT_EQ(bool(Filter(L"Deinterlace 1")), deinterlaced);
        EXPECT_EQ(manager->HasDeinterlacer(), deinterlaced);
        std::wstring told;
        for (const std::wstring& text : manager->LeftOutSound()) told += text + L"\n";
        EXPECT_EQ(told, c.told);
        manager->RevokeSourceFilterCookie();
        EXPECT_EQ(manager->CloseGraph(), S_OK);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
}
