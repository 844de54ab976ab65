// A generated KVZ recording played into the video window through the graph
// manager and the real filter libraries: what the window shows is the frame
// the graph manager reports, and a user-interface thread that falls behind
// skips to the newest picture instead of working through a backlog.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "FakeHost.h"
#include "FilterGraphManager.h"
#include "FrameCode.h"
#include "GraphTestSupport.h"
#include "PlayerMessages.h"
#include "TestSupport.h"
#include "VideoWindow.h"
#include "ui/Window.h"
#include "dshow/ControlInterfaces.h"
#include "dshow/FilterGraph.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;
using playerui::CVideoWindow;

namespace {

constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second

fs::path Recording() {
    return bptest::KvzFixture("videowindow-kvz", "--duration 6 --gop 15 \"$OUT/rec.kvz\" -- --idx") / "rec.kvz";
}

int FrameCodeOnScreen(QWidget& window) {
    const QImage gray = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_Grayscale8);
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

class VideoWindowPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        playergraphtest::RegisterClassesOnce();
        playergraphtest::CaptureLog();
        m_home = std::make_unique<bptest::ScopedXdgHome>();
        m_dir = std::make_unique<bptest::TempDir>();
        host.app.logName = Utf8ToWide((m_dir->path() / "filters.log").string());
        window = std::make_unique<CVideoWindow>(nullptr);
        window->resize(640, 480);  // the host's client size
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        host.window = window->Hwnd();
        // Graph events reach the window as messages, as in the player.
        SetGraphNotifyPoster([](OAHWND hwnd, LONG msg, LONG_PTR lParam) {
            PostMessage(reinterpret_cast<HWND>(hwnd), UINT(msg), 0, lParam);
        });
        manager = new playergraph::CFilterGraphManager(&host);
        window->SetGraphManager(manager);
        CFilterGraph* graph = nullptr;
        ASSERT_EQ(CFilterGraph::Create(&graph), S_OK);
        manager->SetGraph(graph);
        graph->Release();
    }
    void TearDown() override {
        manager->CloseGraph();
        SetGraphNotifyPoster(nullptr);
        window.reset();
        delete manager;
    }
    void OpenAndPlay() {
        const std::wstring url = Utf8ToWide(Recording().string() + "?clear_cache=0;play_local=0;");
        ASSERT_EQ(manager->Open(url, window->Hwnd(), KVZ_VIDEO_MODE), S_OK) << playergraphtest::CapturedLog();
        window->StopBusyAnimation();  // what the dialog does once the recording is open
        ASSERT_EQ(manager->Play(), S_OK);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->PaintedPictureCount() >= 10; }, 10000));
        // The graph's events are handled through the window's messages.
        EXPECT_TRUE(QTest::qWaitFor([&] { return HasMessage(playergraph::WM_STREAM_PLAYING); }, 5000));
    }
    bool HasMessage(UINT msg) {
        const std::vector<UINT> ids = host.MessageIds();
        return std::find(ids.begin(), ids.end(), msg) != ids.end();
    }
    // Lets the window paint until it shows the newest picture presented.
    bool WaitUntilNewestShown() {
        return QTest::qWaitFor(
            [&] { return window->ShownPictureTime() == window->Surface().LastPresentedTime(); }, 5000);
    }

    void ExpectScreenShowsReportedFrame() {
        ASSERT_TRUE(WaitUntilNewestShown());
        QTest::qWait(50);  // the paint reaches the display
        const REFERENCE_TIME reported = manager->GetCurrentMediaTime();
        ASSERT_GT(reported, 0);
        EXPECT_EQ((reported + kFrame / 2) / kFrame, FrameCodeOnScreen(*window)) << "reported time " << reported;
    }

    playergraphtest::FakeHost host;
    std::unique_ptr<bptest::ScopedXdgHome> m_home;
    std::unique_ptr<bptest::TempDir> m_dir;
    std::unique_ptr<CVideoWindow> window;
    playergraph::CFilterGraphManager* manager = nullptr;
};

}  // namespace

// Paused from running, the picture that waited in the renderer for its time
// has already moved the graph's position on: it must be the one on screen.
TEST_F(VideoWindowPlayback, PausedPictureOnScreenIsTheFrameTheGraphReports) {
    OpenAndPlay();
    ASSERT_EQ(manager->Pause(), S_OK);
    // The held picture reaches the screen just after the pause; let it settle
    // so a picture that lags the position for good is told from one in flight.
    ASSERT_TRUE(WaitUntilNewestShown());
    QTest::qWait(300);
    ExpectScreenShowsReportedFrame();
}

TEST_F(VideoWindowPlayback, SteppedPictureOnScreenIsTheFrameTheGraphReports) {
    OpenAndPlay();
    ASSERT_EQ(manager->Pause(), S_OK);
    ASSERT_EQ(manager->AdvanceFrame(), S_OK);
    ExpectScreenShowsReportedFrame();
}

// The time the player shows and the picture must agree wherever a command
// leaves the recording at rest: each command in turn, once its picture is in,
// leaves on screen the frame whose time the graph manager reports.
TEST_F(VideoWindowPlayback, EveryCommandComesToRestOnTheFrameTheGraphReports) {
    OpenAndPlay();
    const auto playThenPause = [&] {
        const long painted = window->PaintedPictureCount();
        if (manager->Play() != S_OK) return E_FAIL;
        (void)QTest::qWaitFor([&] { return window->PaintedPictureCount() >= painted + 5; }, 5000);
        return manager->Pause();
    };
    constexpr int kAny = -1;   // where it lands depends on timing
    constexpr int kNext = -2;  // the frame after the one before
    const struct {
        const char* command;
        std::function<HRESULT()> run;
        int frame;
    } commands[] = {
        {"pause from playing", [&] { return manager->Pause(); }, kAny},
        {"seek while paused", [&] { return manager->SetCurrentMediaTime(67 * kFrame + kFrame / 2, -1); }, 67},
        {"step forward", [&] { return manager->AdvanceFrame(); }, 68},
        {"step back", [&] { return manager->ReverseAdvanceFrame(); }, 67},
        {"play again, then pause", playThenPause, kAny},
        {"step forward from that pause", [&] { return manager->AdvanceFrame(); }, kNext},
    };
    const auto reportedFrame = [&] { return int((manager->GetCurrentMediaTime() + kFrame / 2) / kFrame); };
    int before = -1;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(S_OK, c.run());
        // The command's pictures come on their own time on a loaded machine:
        // wait until the position and the renderer have been still for a
        // moment and the window has painted the newest picture.
        REFERENCE_TIME position = -1;
        long presented = -1;
        auto since = std::chrono::steady_clock::now();
        (void)QTest::qWaitFor(
            [&] {
                const REFERENCE_TIME p = manager->GetCurrentMediaTime();
                const long n = window->Surface().PresentedCount();
                const auto now = std::chrono::steady_clock::now();
                if (p != position || n != presented) {
                    position = p, presented = n, since = now;
                    return false;
                }
                return reportedFrame() != before && now - since >= std::chrono::milliseconds(300) &&
                       window->ShownPictureTime() == window->Surface().LastPresentedTime();
            },
            10000);
        QTest::qWait(50);  // the paint reaches the display
        const int reported = reportedFrame();
        EXPECT_EQ(reported, FrameCodeOnScreen(*window));
        const int expected = c.frame == kNext ? before + 1 : c.frame;
        if (expected != kAny) {
            EXPECT_EQ(expected, reported);
        }
        before = reported;
    }
}

TEST_F(VideoWindowPlayback, BlockedWindowKeepsTheRendererGoingAndPaintsOnlyTheNewest) {
    OpenAndPlay();
    const long paintedBefore = window->PaintedPictureCount();
    const long presentedBefore = window->Surface().PresentedCount();
    // The user-interface thread is busy elsewhere for a second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A loaded machine decodes slowly; any picture past the first shows the
    // renderer did not stop at the repaint request still outstanding.
    EXPECT_GE(window->Surface().PresentedCount() - presentedBefore, 3) << "the renderer never waits for the window";
    ASSERT_EQ(manager->Pause(), S_OK);
    // Paused, the renderer still shows the picture it held; the window stays
    // blocked until that one is in.
    REFERENCE_TIME newest = -1;
    for (int i = 0; i < 50 && newest != window->Surface().LastPresentedTime(); ++i) {
        newest = window->Surface().LastPresentedTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(WaitUntilNewestShown());
    QTest::qWait(50);
    EXPECT_EQ(paintedBefore + 1, window->PaintedPictureCount()) << "the backlog is skipped, not painted";
    EXPECT_EQ((newest + kFrame / 2) / kFrame, FrameCodeOnScreen(*window));
}
