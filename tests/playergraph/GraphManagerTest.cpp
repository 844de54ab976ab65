// The graph manager without real filters: which decoder candidates a video
// mode tries, which renderers the graph may pick, library loading, volume
// and channel mapping onto stand-in audio renderers, picture settings
// without a graph, and graph events turned into dialog messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "FakeHost.h"
#include "FilterGraphManager.h"
#include "FrameStep.h"
#include "GraphHostRelay.h"
#include "GraphManagerTestAccess.h"
#include "GraphTestSupport.h"
#include "KVZEvents.h"
#include "PlayerMessages.h"
#include "com/TaskMem.h"
#include "dshow/FilterGraph.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "win32/Thread.h"

namespace playergraph {

// Puts stand-ins where a build would put the real interfaces.
struct GraphManagerProbe {
    static void SetAudio(CFilterGraphManager& m, IBasicAudio* a1, IBasicAudio* a2) {
        m.m_pIBasicAudio1 = ComPtr<IBasicAudio>(a1);
        m.m_pIBasicAudio2 = ComPtr<IBasicAudio>(a2);
    }
    static void SetGraph(CFilterGraphManager& m, CFilterGraph* graph) {
        m.m_pIGraphBuilder = ComPtr<IGraphBuilder>(static_cast<IGraphBuilder*>(graph));
        m.m_pIMediaEventEx.QueryFrom(static_cast<IGraphBuilder*>(graph), IID_IMediaEventEx);
        m.m_pIMediaControl.QueryFrom(static_cast<IGraphBuilder*>(graph), IID_IMediaControl);
        m.m_bOpen = TRUE;
    }
};

}  // namespace playergraph

using namespace playergraph;
using namespace playergraphtest;

namespace {

TEST(VideoDecoderCandidates, EachVideoModeTriesItsCandidatesInOrder) {
    const std::vector<VideoDecoderCandidate> candidates = DefaultVideoDecoders();
    const struct {
        VIDEO_MODE mode;
        std::vector<int> tried;
    } cases[] = {
        {KVZ_VIDEO_MODE, {0, 1}},         {KVZ_HD_VIDEO_MODE, {0, 1}},      {RUROV2_VIDEO_MODE, {0, 1}},
        {RUROV3_SD_VIDEO_MODE, {0, 1, 2}}, {RUROV4_HD_VIDEO_MODE, {0, 1, 2}}, {RUROV4_FHD_VIDEO_MODE, {0}},
        {ZRT3_SD_VIDEO_MODE, {0, 1, 2}},  {ZRT3_HD_VIDEO_MODE, {0, 1, 2}},  {MP4_SD_VIDEO_MODE, {1, 2}},
        {MP4_FHD_VIDEO_MODE, {1, 2}},
    };
    for (const auto& c : cases) {
        std::vector<int> tried;
        for (const VideoDecoderCandidate& candidate : candidates)
            if (candidate.IsTriedFor(c.mode)) tried.push_back(candidate.nId);
        EXPECT_EQ(tried, c.tried) << "video mode " << c.mode;
    }
    // The first decoder ships only as a library; the system one only through its registration.
    EXPECT_TRUE(candidates[0].LoadsFromLibrary(TRUE));
    EXPECT_FALSE(candidates[1].LoadsFromLibrary(TRUE));
    EXPECT_TRUE(candidates[1].LoadsFromLibrary(FALSE));
    EXPECT_FALSE(candidates[2].LoadsFromLibrary(FALSE));
}

// A moniker with a fixed display name.
class FakeMoniker final : public IMoniker {
public:
    explicit FakeMoniker(std::wstring name) : m_name(std::move(name)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(wchar_t)));
        std::wcscpy(*name, m_name.c_str());
        return S_OK;
    }

private:
    std::wstring m_name;
};

TEST(GraphManager, OnlyTheAllowedVideoRenderersMayBeSelected) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    const std::wstring prefix = L"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\";
    const struct {
        std::wstring name;
        HRESULT expected;
    } cases[] = {
        {prefix + L"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}", S_OK},      // VMR-7
        {prefix + L"{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}", S_OK},      // default video renderer
        {prefix + L"{1643E180-90F5-11CE-97D5-00AA0055595A}", E_FAIL},    // a colour-space converter
        {prefix + L"{b87beb7b-8d29-423f-ae4d-6582c10175ac}", E_FAIL},    // the match is case-sensitive
    };
    for (const auto& c : cases) {
        FakeMoniker moniker(c.name);
        EXPECT_EQ(manager.SelectedFilter(&moniker), c.expected) << WideToUtf8(c.name);
    }
    EXPECT_EQ(manager.SelectedFilter(nullptr), E_POINTER);
    EXPECT_EQ(manager.CreatedFilter(nullptr), S_OK);
}

TEST(GraphManager, LibrariesComeOnlyFromTheProgramFolder) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    CaptureLog();
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(manager.LoadFilterFromLibrary(nullptr, &filter, CLSID_KVZSourceFilter), E_INVALIDARG);
    // Only the file-name part counts, looked for beside the program.
    EXPECT_EQ(manager.LoadFilterFromLibrary("/tmp/elsewhere/NoSuchFilter.dll", &filter, CLSID_KVZSourceFilter),
              VFW_E_NOT_FOUND);
    EXPECT_EQ(filter, nullptr);
    const std::string expected = WideToUtf8(GetProgramFolder()) + "/NoSuchFilter.so, returning VFW_E_NOT_FOUND";
    EXPECT_NE(CapturedLog().find("File not found: " + expected), std::string::npos) << CapturedLog();
}

TEST(GraphManager, OpenStringsReachTheLogWithoutParametersOrCredentials) {
    EXPECT_EQ(RedactOpenString(L"/data/rec.kvz?clear_cache=0;password=secret;"), "/data/rec.kvz");
    EXPECT_EQ(RedactOpenString(L"ftp://officer:secret@host/rec.kvz?user=officer;"), "ftp://***@host/rec.kvz");
    EXPECT_EQ(RedactOpenString(L"http://host/a@b.kvz"), "http://host/a@b.kvz");
    // Every address of a set, and a password holding an unescaped "@" or ";".
    EXPECT_EQ(RedactOpenString(L"http://u:one@h/a.mkv;http://u:two@h/b.mkv;/data/c@d.mkv?clear_cache=0;"),
              "http://***@h/a.mkv;http://***@h/b.mkv;/data/c@d.mkv");
    EXPECT_EQ(RedactOpenString(L"/data/a.mkv;ftp://u:p@ss@h/b.mkv"), "/data/a.mkv;ftp://***@h/b.mkv");
    EXPECT_EQ(RedactOpenString(L"ftp://h/a.mkv;ftp://u:p;ss@h/b.mkv"), "ftp://h/a.mkv;ftp://***@h/b.mkv");
    // A password holding an unescaped "/": nothing of it, even at the cost of the path.
    EXPECT_EQ(RedactOpenString(L"ftp://u:p/ss@h/b.mkv"), "ftp://***@h/b.mkv");
    EXPECT_EQ(RedactOpenString(L"ftp://u:p/ss@h/b@c.mkv;http://h:8080/d@e.mkv"),
              "ftp://***@c.mkv;http://h:8080/d@e.mkv");
}

TEST(GraphManager, RendererVolumeFollowsTheDecibelScale) {
    const std::pair<int, LONG> cases[] = {{0, -10000}, {1, -3999}, {50, -601}, {75, -249}, {100, 0}};
    for (const auto& [volume, level] : cases) EXPECT_EQ(CFilterGraphManager::RendererVolume(volume), level) << volume;
}

// Records what an audio renderer was told.
class FakeAudio final : public IBasicAudio {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT put_Volume(LONG v) override {
        volume = v;
        heard.push_back({volume, balance});
        return failVolume ? E_FAIL : S_OK;
    }
    HRESULT get_Volume(LONG* v) override { return *v = volume, S_OK; }
    HRESULT put_Balance(LONG b) override {
        balance = b;
        heard.push_back({volume, balance});
        return S_OK;
    }
    HRESULT get_Balance(LONG* b) override { return *b = balance, S_OK; }
    LONG volume = 1, balance = 1;
    bool failVolume = false;
    std::vector<std::pair<LONG, LONG>> heard;  // volume and balance after each call
};

struct AudioFixture {
    FakeHost host;
    FakeAudio audio1, audio2;  // outlive the manager, which releases them
    CFilterGraphManager manager{&host};
    AudioFixture() { GraphManagerProbe::SetAudio(manager, &audio1, &audio2); }
};

TEST(AudioControls, VolumeGoesToTheRenderersOfEnabledChannels) {
    AudioFixture f;
    EXPECT_EQ(f.manager.SetVolume(0), S_OK);
    EXPECT_EQ(f.audio1.volume, -10000);
    EXPECT_EQ(f.manager.SetVolume(100), S_OK);
    EXPECT_EQ(f.audio1.volume, 0);
    EXPECT_EQ(f.audio2.volume, 0);
    EXPECT_EQ(f.manager.SetVolume(101), E_INVALIDARG);
    EXPECT_EQ(f.manager.SetVolume(-1), E_INVALIDARG);
    EXPECT_EQ(f.manager.Volume(), 100);
    f.audio2.failVolume = true;
    EXPECT_EQ(f.manager.SetVolume(50), E_FAIL);
    // Without an audio device nothing is stored.
    f.host.audioDevice = FALSE;
    EXPECT_EQ(f.manager.SetVolume(10), S_FALSE);
    EXPECT_EQ(f.manager.Volume(), 50);
}

TEST(AudioControls, KvzChannelSwitchesChooseTheBalanceOfTheFirstStream) {
    AudioFixture f;
    CGraphManagerTestAccess::State(f.manager).ExpectVideoMode(KVZ_VIDEO_MODE);
    f.manager.SetVolume(100);
    // Microphone 1 left, in-car right.
    f.manager.SetInCarAudioEnabled(FALSE);
    EXPECT_EQ(f.audio1.balance, -10000);
    EXPECT_EQ(f.audio1.volume, 0);
    f.manager.SetMicrophone1Enabled(FALSE);
    EXPECT_EQ(f.audio1.volume, -10000);
    f.manager.SetInCarAudioEnabled(TRUE);
    EXPECT_EQ(f.audio1.balance, 10000);
    EXPECT_EQ(f.audio1.volume, 0);
    f.manager.SetMicrophone1Enabled(TRUE);
    EXPECT_EQ(f.audio1.balance, 0);
    // The second microphone is always the left channel of the second stream.
    f.manager.SetMicrophone2Enabled(FALSE);
    EXPECT_EQ(f.audio2.balance, -10000);
    EXPECT_EQ(f.audio2.volume, -10000);
    f.manager.SetMicrophone2Enabled(TRUE);
    EXPECT_EQ(f.audio2.volume, 0);
}

// Each call is heard at the sound device's next buffer on its own: no
// moment between the calls of one switch may play a microphone that is off
// both before and after it.
TEST(AudioControls, NoMomentOfASwitchPlaysAMicrophoneThatIsOff) {
    AudioFixture f;
    CGraphManagerTestAccess::State(f.manager).ExpectVideoMode(KVZ_HD_VIDEO_MODE);
    f.manager.SetVolume(100);
    enum Channel { kMic1 = 1, kInCar = 2 };
    const auto audible = [](std::pair<LONG, LONG> state) {
        if (state.first <= -10000) return 0;
        return state.second == -10000 ? int(kMic1) : state.second == 10000 ? int(kInCar) : kMic1 | kInCar;
    };
    struct Switch {
        bool mic1;  // else the in-car microphone
        BOOL on;
        int before, after;
    };
    const Switch switches[] = {
        {true, FALSE, kMic1 | kInCar, kInCar}, {false, FALSE, kInCar, 0}, {true, TRUE, 0, kMic1},
        {false, TRUE, kMic1, kMic1 | kInCar},  {false, FALSE, kMic1 | kInCar, kMic1},
        {true, FALSE, kMic1, 0},               {false, TRUE, 0, kInCar},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(std::string(s.mic1 ? "microphone 1 " : "in-car ") + (s.on ? "on" : "off"));
        f.audio1.heard.clear();
        if (s.mic1) f.manager.SetMicrophone1Enabled(s.on);
        else f.manager.SetInCarAudioEnabled(s.on);
        ASSERT_FALSE(f.audio1.heard.empty());
        EXPECT_EQ(audible(f.audio1.heard.back()), s.after);
        for (const auto& state : f.audio1.heard) EXPECT_EQ(audible(state) & ~(s.before | s.after), 0);
    }
}

TEST(AudioControls, OtherFamiliesMuteTheirSingleChannelWithMicrophoneOne) {
    AudioFixture f;
    CGraphManagerTestAccess::State(f.manager).ExpectVideoMode(ZRT3_HD_VIDEO_MODE);
    f.manager.SetVolume(50);
    f.manager.SetMicrophone1Enabled(FALSE);
    EXPECT_EQ(f.audio1.volume, -10000);
    EXPECT_EQ(f.audio1.balance, 0);
    f.manager.SetMicrophone1Enabled(TRUE);
    EXPECT_EQ(f.audio1.volume, -601);
}

TEST(PictureControls, WithoutAGraphEverySetterFails) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    EXPECT_EQ(manager.SetBrightness(0, 50), E_FAIL);
    EXPECT_EQ(manager.SetContrast(0, 50), E_FAIL);
    EXPECT_EQ(manager.SetSaturation(0, 50), E_FAIL);
    EXPECT_EQ(manager.SetGamma(0, 50), E_FAIL);
    EXPECT_EQ(manager.ResizeVideoWindow(), E_FAIL);
}

TEST(Transport, AClosedGraphRefusesPlayback) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    EXPECT_EQ(manager.Play(), VFW_E_WRONG_STATE);
    EXPECT_EQ(manager.Pause(), VFW_E_WRONG_STATE);
    EXPECT_EQ(manager.StopKvz(), S_FALSE);
    EXPECT_EQ(manager.SetCurrentMediaTime(0, -1), E_POINTER);
    EXPECT_EQ(manager.GetCurrentMediaTime(), -1);
    EXPECT_EQ(manager.SeekToEnd(), S_FALSE);  // the index is not complete
    CGraphManagerTestAccess::State(manager).ExpectVideoMode(RUROV3_HD_VIDEO_MODE);
    std::vector<REFERENCE_TIME> points{1, 2};
    EXPECT_EQ(manager.GetTracePoints(points), S_FALSE);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(manager.SeekToNextTracePoint(0), S_FALSE);
}

// Nothing of the recording open before stands in for the next one's: the
// open starts from the kind its caller names and no second sound, also when
// it fails at once.
TEST(Transport, AnOpenStartsFromTheNamedKindAndNoSecondSound) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    CPlaybackStateStore& state = CGraphManagerTestAccess::State(manager);
    state.SetVideoMode(KVZ_HD_VIDEO_MODE, FALSE);
    state.SetAudioStream2(TRUE);
    EXPECT_EQ(manager.Open(L"/nonexistent/rec.xyz", host.window, UNDEF_VIDEO_MODE), VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(manager.State().videoMode, UNDEF_VIDEO_MODE);
    EXPECT_FALSE(manager.State().audioStream2);

    // A manager that replaces one left to its open goes on from its state.
    state.SetVideoMode(ZRT3_HD_VIDEO_MODE, TRUE);
    playergraph::HostedGraphManager successor = playergraph::MakeHostedGraphManager(host, &manager);
    EXPECT_EQ(successor.manager->State().videoMode, ZRT3_HD_VIDEO_MODE);
    EXPECT_EQ(successor.manager->State().playerMode, STREAMING_ZRT3_HD_MODE);
}

struct EventFixture {
    FakeHost host;
    CFilterGraphManager manager{&host};
    CFilterGraph* graph = nullptr;
    EventFixture() {
        RegisterClassesOnce();
        CFilterGraph::Create(&graph);
        graph->CancelDefaultHandling(EC_STATE_CHANGE);
        graph->CancelDefaultHandling(EC_DISPLAY_CHANGED);
        GraphManagerProbe::SetGraph(manager, graph);
    }
    ~EventFixture() {
        manager.CloseGraph();
        graph->Release();
    }
    void Raise(LONG code, LONG_PTR p1, LONG_PTR p2) { graph->Notify(code, p1, p2); }
};

// What the status bar says of a backward step matches what it showed: a
// step that moved to the picture before says nothing; one that stayed says
// that no earlier picture can be or was shown; one that ran out of time
// after it found an earlier picture says that it moved to the nearest one
// it found, never that none was found. Other failures are told as every
// command's are.
TEST(Transport, TheBackwardStepTextSaysWhetherTheStepMoved) {
    struct Case {
        HRESULT result;
        bool moved;
        const char* says;  // empty: nothing
    };
    const Case cases[] = {
        {S_OK, true, ""},
        {S_FALSE, false, "no earlier picture can be shown"},
        {VFW_E_TIMEOUT, false, "no earlier picture was found in time"},
        {playergraph::KVZ_S_STEP_NEAREST_FOUND, true, "moved to the nearest earlier picture"},
        {E_FAIL, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string text = playergraph::BackwardStepText(c.result);
        EXPECT_EQ(SUCCEEDED(c.result) && c.result != S_FALSE, c.moved);
        if (*c.says == '\0') {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.moved) {
            EXPECT_EQ(text.find("no earlier"), std::string::npos) << text;
        }
    }
}

TEST(GraphEvents, OneCallDrainsTheQueueIntoDialogMessages) {
    EventFixture f;
    REFERENCE_TIME fileStart = (REFERENCE_TIME(7) << 32) + 1234;
    REFERENCE_TIME absent = -1;
    f.Raise(EC_STATE_CHANGE, 2, 0);
    f.Raise(EC_INDEX_COMPLETE, 0, 0);
    f.Raise(EC_FILE_CHANGED, 1, reinterpret_cast<LONG_PTR>(&fileStart));
    f.Raise(EC_STREAM_DETECTED, 1, reinterpret_cast<LONG_PTR>(&absent));
    f.Raise(EC_STREAM_PLAYING, 1, reinterpret_cast<LONG_PTR>(&fileStart));
    f.Raise(EC_MEDIA_TIME_SET, 0, 0);
    f.Raise(EC_BUFFERING_DATA, 0, 0);
    f.Raise(0x7777, 0, 0);  // not one the player acts on
    f.Raise(EC_DISPLAY_CHANGED, 0, 0);
    CGraphManagerTestAccess::State(f.manager).SetIndexComplete(TRUE);
    EXPECT_EQ(f.manager.HandleGraphEvent(), S_OK);

    const std::vector<DialogMessage> messages = f.host.Messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].msg, WM_GRAPH_STATE_CHANGED);
    EXPECT_EQ(messages[0].wParam, 2u);
    EXPECT_FALSE(messages[0].sent);
    EXPECT_EQ(messages[1].msg, WM_INDEX_COMPLETE);
    EXPECT_FALSE(f.manager.State().indexComplete);  // the index failed to load
    EXPECT_EQ(messages[2].msg, WM_FILE_CHANGED);
    EXPECT_EQ(messages[2].wParam, 1u);
    EXPECT_EQ(messages[2].lParam, 1234);  // low 32 bits of the file's start
    EXPECT_EQ(messages[3].msg, WM_STREAM_DETECTED);
    EXPECT_EQ(messages[3].lParam, reinterpret_cast<LPARAM>(&absent));
    EXPECT_EQ(messages[4].msg, WM_STREAM_PLAYING);
    EXPECT_EQ(messages[5].msg, WM_GRAPH_DISPLAY_CHANGED);
    EXPECT_TRUE(messages[5].sent);
    EXPECT_TRUE(f.host.TimerRunning(IDT_POSITION_UPDATE));
    EXPECT_TRUE(f.host.TimerRunning(IDT_AVAILABLE_UPDATE));

    // The download stopped before the whole file arrived.
    f.Raise(EC_BUFFERING_DATA, 1, 0);
    f.manager.HandleGraphEvent();
    EXPECT_FALSE(f.host.TimerRunning(IDT_AVAILABLE_UPDATE));
}

TEST(GraphEvents, ASecondSoundFoundAfterTheBuildIsNotedUntilTheGraphCloses) {
    EventFixture f;
    const REFERENCE_TIME at = 20000000;
    f.Raise(EC_STREAM_DETECTED, VIDEO_STREAM2, reinterpret_cast<LONG_PTR>(&at));
    f.manager.HandleGraphEvent();
    EXPECT_FALSE(f.manager.State().audioStream2);  // a camera is no sound
    f.Raise(EC_STREAM_DETECTED, AUDIO_STREAM2, reinterpret_cast<LONG_PTR>(&at));
    f.manager.HandleGraphEvent();
    // Noted before the window hears of it: its handler reads the state.
    EXPECT_TRUE(f.manager.State().audioStream2);
    const std::vector<DialogMessage> messages = f.host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].msg, WM_STREAM_DETECTED);
    EXPECT_EQ(messages[1].wParam, WPARAM(AUDIO_STREAM2));
    f.manager.CloseGraph();
    EXPECT_FALSE(f.manager.State().audioStream2);
}

TEST(GraphEvents, EndOfRecordingStopsAfterTheGraceTimeUnlessTheUserGoesOn) {
    for (const bool resumed : {false, true}) {
        EventFixture f;
        CGraphManagerTestAccess::State(f.manager).SetPlayState(5);  // playing
        f.Raise(EC_COMPLETE, S_OK, 0);
        f.manager.HandleGraphEvent();
        EXPECT_TRUE(f.manager.RewindOnPlay());
        if (resumed) f.manager.SignalResume();  // Play pressed within the grace time
        for (int i = 0; i < 300; ++i) {
            const std::vector<UINT> ids = f.host.MessageIds();
            if (!ids.empty() && ids.back() == WM_PLAYBACK_COMPLETE) break;
            Sleep(10);
        }
        const std::vector<DialogMessage> messages = f.host.Messages();
        ASSERT_EQ(messages.size(), 2u) << resumed;
        EXPECT_EQ(messages[0].msg, WM_GRAPH_STATE_CHANGED);
        EXPECT_TRUE(messages[0].sent);
        EXPECT_EQ(messages[1].msg, WM_PLAYBACK_COMPLETE);
        EXPECT_EQ(f.manager.State().playState, resumed ? 5 : 1) << resumed;
    }
}

// The play state is the manager's record of its own commands and of the
// graph's reports: a command shows where it left playback, or the state
// before it when it failed; the graph's report of running or stopping ends a
// pause for want of data, its report of a pause keeps it.
TEST(GraphEvents, ThePlayStateFollowsTheCommandsAndTheGraphsReports) {
    {
        FakeHost host;
        CFilterGraphManager closed(&host);
        CGraphManagerTestAccess::State(closed).SetPlayState(kPlayPaused);
        EXPECT_EQ(closed.Play(), VFW_E_WRONG_STATE);
        EXPECT_EQ(closed.State().playState, kPlayPaused);
    }
    EventFixture f;
    ASSERT_EQ(f.manager.Play(), S_OK);
    EXPECT_EQ(f.manager.State().playState, kPlayPlaying);
    f.manager.HandleGraphEvent();
    ASSERT_EQ(f.manager.PauseForData(), S_OK);
    EXPECT_EQ(f.manager.State().playState, kPlayPaused);
    EXPECT_TRUE(f.manager.State().autoPaused);
    const struct {
        FILTER_STATE graph;
        int playState;
        BOOL autoPaused;
    } reports[] = {
        {State_Paused, kPlayPaused, TRUE},
        {State_Running, kPlayPlaying, FALSE},
        {State_Stopped, kPlayStopped, FALSE},
    };
    for (const auto& r : reports) {
        f.manager.HandleGraphEvent();  // what the commands raised comes first
        CGraphManagerTestAccess::State(f.manager).SetAutoPaused(TRUE);
        f.Raise(EC_STATE_CHANGE, r.graph, 0);
        f.manager.HandleGraphEvent();
        EXPECT_EQ(f.manager.State().playState, r.playState) << r.graph;
        EXPECT_EQ(f.manager.State().autoPaused, r.autoPaused) << r.graph;
    }
}

// A read failure the splitter raises: the dialog hears of it once, with the
// failure in words and the time playback stood at; the graph pauses there.
TEST(GraphEvents, AReadFailureIsToldOnceAndPausesTheGraph) {
    EventFixture f;
    const HRESULT readFailure = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    f.Raise(EC_ERRORABORT, readFailure, 0);
    f.Raise(EC_ERRORABORT, readFailure, 0);
    f.manager.HandleGraphEvent();
    const std::vector<UINT> ids = f.host.MessageIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), WM_PLAYBACK_FAILED), 1);
    const CFilterGraphManager::PlaybackFailure failure = f.manager.LastPlaybackFailure();
    EXPECT_EQ(failure.time, 0);
    // No filter gave a reason: the code's, in words and with its number.
    EXPECT_EQ(failure.reason, L"the device cannot be read from (error 0x8007001E)");
    EXPECT_EQ(PlaybackFailureLine(252 * REFERENCE_TIME(10000000), L"the connection was closed by the server"),
              L"The recording could not be read past 00:04:12: the connection was closed by the server");
    OAFilterState state = State_Stopped;
    CGraphManagerTestAccess::MediaControl(f.manager)->GetState(1000, &state);
    EXPECT_EQ(state, State_Paused);
}

// The transform filter finds the picture shown without a record of its own:
// the record held is dropped and the panels told to clear.
TEST(GraphEvents, APictureWithoutARecordWithdrawsTheOneHeld) {
    EventFixture f;
    f.manager.SetCurrentMetadata(CKVZMetaData{}, 123, 7);
    const int resets = f.host.ResetMetadataCount();
    f.Raise(EC_METADATA_NONE, 0, 0);
    f.manager.HandleGraphEvent();
    EXPECT_FALSE(f.manager.GetCurrentMetadata(nullptr, nullptr, nullptr));
    EXPECT_EQ(f.host.ResetMetadataCount(), resets + 1);
}

TEST(GraphEvents, MetadataIsCopiedInAndOutWhole) {
    FakeHost host;
    CFilterGraphManager manager(&host);
    CKVZMetaData record{};
    record.ulWord0 = 42;
    record.ulHeading = 359;
    record.ucMicrophone2Status = 2;
    manager.SetCurrentMetadata(record, 123, 7);
    CKVZMetaData out{};
    REFERENCE_TIME time = 0;
    int value = 0;
    manager.GetCurrentMetadata(&out, &time, &value);
    EXPECT_EQ(out.ulWord0, 42u);
    EXPECT_EQ(out.ulHeading, 359u);
    EXPECT_EQ(out.ucMicrophone2Status, 2);
    EXPECT_EQ(time, 123);
    EXPECT_EQ(value, 7);
}

}  // namespace
