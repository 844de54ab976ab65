// Opening a recording through the open worker, in process with the real
// filters: the outcome on the window (pictures, date texts, the first Play),
// failed opens, opens that replace one in progress, closing while opening,
// and what closing writes and cleans.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NetServers.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "SplashWnd.h"
#include "TestSupport.h"
#include "VideoWindow.h"
#include "dshow/FilterGraph.h"
#include "ui/MessageBox.h"

namespace {

using namespace playerui;
namespace fs = std::filesystem;

std::string Recording() {
    // The transport tests' recording: shared through the fixture cache.
    const auto dir = bptest::KvzFixture("player-transport-10s",
                                        "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7");
    return (dir / "rec.kvz").string();
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct RunResult {
    int exitCode = -1;
    long long ms = 0;  // from start to the end of the program
    std::vector<std::wstring> boxes;
};

// Runs the program with `args`; `tick` is called every 50 ms on the GUI
// thread with the dialog once it exists and returns true when the test is
// done with it (the dialog is then closed). Gives up after `limitMs`.
RunResult RunPlayer(std::vector<std::string> args, const std::function<bool(CKVZPlayerDlg&)>& tick,
                    int limitMs = 40000) {
    RunResult result;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        result.boxes.push_back(text);
        return IDOK;
    });
    args.insert(args.begin(), "BrevantPlayer");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    bool done = false;
    int elapsedMs = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        elapsedMs += 50;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = dynamic_cast<CKVZPlayerDlg*>(w);
            if (!dlg || done)
                continue;
            if (tick(*dlg) || elapsedMs > limitMs) {
                done = true;
                dlg->close();
            }
        }
    });
    poll.start(50);
    const auto start = std::chrono::steady_clock::now();
    CKVZPlayerApp app;
    result.exitCode = app.Run(static_cast<int>(args.size()), argv.data());
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    poll.stop();
    ui::SetMessageBoxResponder(nullptr);
    return result;
}

bool Playing(CKVZPlayerDlg& dlg) {
    auto* manager = dlg.GraphManager();
    auto* video = static_cast<CVideoWindow*>(dlg.VideoWindowWidget());
    return !dlg.Opening() && manager && manager->IsOpen() && dlg.PlayState() == 5 && video->PaintedPictureCount() > 0;
}

// Header times show in the computer's zone: UTC makes them exact.
class OpeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(OpeningTest, CommandLineRecordingPlaysWithItsDatesAndClosingSavesTheSettings) {
    bptest::ScopedXdgHome home;
    QString start, end, status;
    REFERENCE_TIME recordingStart = -1;
    bool splashHidden = false;
    const RunResult r = RunPlayer({"-file:" + Recording()}, [&](CKVZPlayerDlg& dlg) {
        if (!Playing(dlg))
            return false;
        start = dlg.StartDateLabel()->text();
        end = dlg.EndDateLabel()->text();
        status = dlg.StatusPane(0)->text();
        recordingStart = dlg.RecordingStart();
        splashHidden = dlg.Splash() && !dlg.Splash()->isVisible();
        return true;
    });
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
    // The generated header starts at 2026-01-01 12:00:00; the recording lasts 10 s.
    EXPECT_EQ("2026-01-01 12:00:00", start.toStdString());
    EXPECT_EQ("2026-01-01 12:00:10", end.toStdString());
    EXPECT_EQ("Video Mode: Playing", status.toStdString());
    REFERENCE_TIME expected = 0;
    ASSERT_TRUE(ParseDateTime("2026-01-01 12:00:00", &expected));
    EXPECT_EQ(expected, recordingStart);
    EXPECT_TRUE(splashHidden);

    const std::string ini =
        bptest::ReadFile(home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini");
    EXPECT_NE(std::string::npos, ini.find("VOLUME=75")) << ini;
    EXPECT_NE(std::string::npos, ini.find("LOGNAME=")) << ini;
    EXPECT_NE(std::string::npos, ini.find("FTP_MODE=")) << ini;
    // A local recording leaves the download cache alone.
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    EXPECT_NE(std::string::npos, log.find("OnUrlOpened(ENTERING) - Result: TRUE"));
    EXPECT_EQ(std::string::npos, log.find("CacheUtil"));
}

TEST_F(OpeningTest, FileOpenReplacesAnOpenInProgressAndRefusesUnknownKinds) {
    bptest::ScopedXdgHome home;
    const std::string recording = Recording();
    const std::wstring rec(recording.begin(), recording.end());
    int step = 0;
    bool stillOpenAfterRefusal = false;
    const RunResult r = RunPlayer({"-file:" + recording}, [&](CKVZPlayerDlg& dlg) {
        if (!Playing(dlg))
            return false;
        switch (step++) {
        case 0:
            // The second open aborts and joins the first before it starts.
            dlg.OpenFile(rec);
            EXPECT_TRUE(dlg.Opening());
            dlg.OpenFile(rec);
            return false;
        case 1:
            dlg.OpenFile(L"/tmp/recording.xyz");
            stillOpenAfterRefusal = dlg.GraphManager()->IsOpen() && !dlg.Opening();
            return true;
        default:
            return true;
        }
    });
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(2, step);
    ASSERT_EQ(1u, r.boxes.size());
    EXPECT_EQ(0u, r.boxes[0].find(L"Failed to open URL\nMedia Graph Error: ")) << Narrow(r.boxes[0]);
    EXPECT_TRUE(stillOpenAfterRefusal);
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    // A run in which File > Open was used never cleans the cache.
    EXPECT_EQ(std::string::npos, log.find("CacheUtil"));
}

TEST_F(OpeningTest, DialogStaysHiddenBehindTheSplashUntilItsRecordingOpens) {
    // Opening: only the splash shows, then the dialog playing.
    {
        bptest::ScopedXdgHome home;
        bool splashSeen = false, dialogBehindSplash = false;
        const RunResult r = RunPlayer({"-file:" + Recording()}, [&](CKVZPlayerDlg& dlg) {
            const bool splash = dlg.Splash() && dlg.Splash()->isVisible();
            splashSeen = splashSeen || splash;
            dialogBehindSplash = dialogBehindSplash || (splash && dlg.isVisible());
            return Playing(dlg) && dlg.isVisible();
        });
        EXPECT_EQ(0, r.exitCode);
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_TRUE(splashSeen);
        EXPECT_FALSE(dialogBehindSplash) << "the empty dialog showed behind the splash";
    }
    // A failed open: the message and the splash's text, never the empty dialog.
    {
        bptest::ScopedXdgHome home;
        bool dialogShown = false;
        const RunResult r = RunPlayer({"-file:/nonexistent/folder/rec.kvz"}, [&](CKVZPlayerDlg& dlg) {
            dialogShown = dialogShown || dlg.isVisible();
            return false;  // the program ends by itself
        });
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(1u, r.boxes.size());
        EXPECT_FALSE(dialogShown);
        EXPECT_LT(r.ms, 20000) << "the program did not end after its failure";
    }
}

TEST_F(OpeningTest, FailedOpenShowsTheMessageThenTheSplashTextAndEnds) {
    // A file of no known kind: a recording under another name.
    bptest::TempDir dir;
    const fs::path unknown = dir.path() / "rec.xyz";
    fs::copy_file(Recording(), unknown);
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"missing file", "/nonexistent/folder/rec.kvz"},
        {"unknown kind", unknown.string()},
        {"missing file of no known kind", (dir.path() / "x.xyz").string()},
    };
    for (const Case& c : cases) {
        bptest::ScopedXdgHome home;
        QString splashText;
        const RunResult r = RunPlayer({"-file:" + c.file}, [&](CKVZPlayerDlg& dlg) {
            if (dlg.Splash() && dlg.Splash()->isVisible())
                splashText = dlg.Splash()->StatusText();
            return false;  // the program ends by itself
        });
        EXPECT_EQ(0, r.exitCode) << c.name;
        ASSERT_EQ(1u, r.boxes.size()) << c.name;
        EXPECT_EQ(0u, r.boxes[0].find(L"Failed to open URL\n")) << c.name;
        EXPECT_GT(r.boxes[0].size(), std::wstring(L"Failed to open URL\n").size()) << c.name;
        // With a reason of its own or not, the message names the file.
        EXPECT_NE(std::string::npos, Narrow(r.boxes[0]).find("\nCould not open " + c.file + ": ")) << Narrow(r.boxes[0]);
        EXPECT_EQ("Failed to open URL.  See Brevant Player log for details.", splashText.toStdString()) << c.name;
        // About 4 s of the splash text, then the end; never a hang.
        EXPECT_LT(r.ms, 20000) << c.name;
    }
}

TEST_F(OpeningTest, AGraphThatCannotBeCreatedIsToldAsAFailedOpenOfThatFile) {
    const std::string recording = Recording();
    const std::wstring rec(recording.begin(), recording.end());
    const std::string expectedLine = "\nCould not open " + recording + ": the media graph to play it in could not be created";
    // Graphs are made again however a case ends.
    struct CreateGraphsAgain {
        ~CreateGraphsAgain() { CFilterGraph::FailCreateForTesting(S_OK); }
    } createGraphsAgain;
    // File > Open in a window started without a recording, after an open
    // that failed for a reason of its own: that reason is not repeated for
    // this file, and the window is left ready with nothing open.
    {
        bptest::ScopedXdgHome home;
        int step = 0;
        bool ready = false, visible = false, open = true, splash = true;
        const RunResult r = RunPlayer({}, [&](CKVZPlayerDlg& dlg) {
            const bool settled = !dlg.Opening() && dlg.StatusPane(0)->text() == QStringLiteral("Video Mode: Ready");
            switch (step) {
            case 0:
                dlg.OpenFile(L"/nonexistent/folder/rec.kvz");
                ++step;
                return false;
            case 1:
                if (!settled)
                    return false;
                CFilterGraph::FailCreateForTesting(E_OUTOFMEMORY);
                dlg.OpenFile(rec);
                ++step;
                return false;
            default:
                if (!settled)
                    return false;
                ready = settled;
                visible = dlg.isVisible();
                open = dlg.GraphManager() && dlg.GraphManager()->IsOpen();
                splash = dlg.Splash() && dlg.Splash()->isVisible();
                return true;
            }
        });
        EXPECT_EQ(0, r.exitCode);
        ASSERT_EQ(2u, r.boxes.size());
        EXPECT_NE(std::string::npos, Narrow(r.boxes[0]).find("does not exist")) << Narrow(r.boxes[0]);
        const std::string box = Narrow(r.boxes[1]);
        EXPECT_EQ(0u, box.find("Failed to open URL\n")) << box;
        EXPECT_NE(std::string::npos, box.find(expectedLine)) << box;
        EXPECT_EQ(std::string::npos, box.find("does not exist")) << box;
        EXPECT_TRUE(ready);
        EXPECT_TRUE(visible);
        EXPECT_FALSE(open);
        EXPECT_FALSE(splash);
    }
    // From the command line: the same message, then the splash's failure
    // text, and the program ends without showing its empty window.
    {
        bptest::ScopedXdgHome home;
        CFilterGraph::FailCreateForTesting(E_OUTOFMEMORY);
        QString splashText;
        bool dialogShown = false;
        const RunResult r = RunPlayer({"-file:" + recording}, [&](CKVZPlayerDlg& dlg) {
            dialogShown = dialogShown || dlg.isVisible();
            if (dlg.Splash() && dlg.Splash()->isVisible())
                splashText = dlg.Splash()->StatusText();
            return false;  // the program ends by itself
        });
        EXPECT_EQ(0, r.exitCode);
        ASSERT_EQ(1u, r.boxes.size());
        const std::string box = Narrow(r.boxes[0]);
        EXPECT_EQ(0u, box.find("Failed to open URL\n")) << box;
        EXPECT_NE(std::string::npos, box.find(expectedLine)) << box;
        EXPECT_EQ("Failed to open URL.  See Brevant Player log for details.", splashText.toStdString());
        EXPECT_FALSE(dialogShown);
        EXPECT_LT(r.ms, 20000) << "the program did not end after its failure";
    }
}

TEST_F(OpeningTest, ClosingAfterANetworkRecordingCleansTheDownloadCache) {
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    bptest::CNginx server;
    ASSERT_TRUE(server.Start({fs::path(Recording()).parent_path(), work.path(), "", "", ""}));
    const fs::path cache = home.root() / "XDG_CACHE_HOME" / "Corvath" / "BrevantPlayer";
    const fs::path beside = cache.parent_path() / "keep.kvz";
    fs::create_directories(cache.parent_path());
    bptest::WriteFile(beside, "evidence");
    const RunResult r = RunPlayer({"-file:" + server.Url("rec.kvz")}, [&](CKVZPlayerDlg& dlg) { return Playing(dlg); });
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    // Not registered here: the cleaner comes from its library beside the program.
    EXPECT_NE(std::string::npos, log.find("CKVZPlayerDlg::LoadVarnell(EXITING) - returning SUCCESS")) << log;
    EXPECT_EQ("evidence", bptest::ReadFile(beside));
}

// A recording far denser than the server sends it, so that playback
// overtakes the download even when a loaded machine decodes slowly: noisy
// pictures at a fine quantizer, about 1.7 MB per second, with its index and
// header, served at 300 KB/s.
std::filesystem::path DenseRecording() {
    const std::string kvzgen = bptest::ShellQuote((bptest::BinDir() / "kvzgen").string());
    return bptest::Fixture(
        "player-dense-8s",
        "mkdir -p \"$OUT\" && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=8 "
        "-vf noise=alls=20:allf=t -c:v libx264 -preset ultrafast -qp 18 -bf 0 -g 30 -pix_fmt yuv420p "
        "\"$OUT/cam1.mp4\" && " +
            kvzgen + " -i \"$OUT/cam1.mp4\" -o \"$OUT/rec.kvz\" --no-audio --idx --xml && rm \"$OUT/cam1.mp4\"");
}

// How long an open against a server that never answers may take: the 30 s
// the network waits for an answer to begin, the failure message and the 4 s
// of the splash text, with room for a loaded machine.
constexpr int kStalledOpenLimitMs = 90000;

// A server that takes the connection and never answers: the open stalls
// in the source filter until it is aborted.
class StalledServer {
public:
    StalledServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 4);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~StalledServer() { close(m_fd); }
    int Port() const { return m_port; }
    // A connection waits to be taken: the player's request has come.
    bool Holding() const {
        pollfd waiting{m_fd, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(OpeningTest, ExitWhileOpeningEndsPromptly) {
    // At once, the abort may come before the source has started its
    // request; later, it finds the request stalled.
    for (const int delayMs : {0, 300}) {
        bptest::ScopedXdgHome home;
        StalledServer server;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/rec.kvz";
        bool sawOpening = false;
        std::chrono::steady_clock::time_point closedAt;
        const RunResult r = RunPlayer({"-file:" + url}, [&](CKVZPlayerDlg& dlg) {
            if (!dlg.Opening())
                return false;
            sawOpening = true;
            if (delayMs > 0)
                QTest::qWait(delayMs);
            closedAt = std::chrono::steady_clock::now();
            return true;
        });
        const auto closing =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closedAt).count();
        EXPECT_TRUE(sawOpening) << delayMs;
        EXPECT_EQ(0, r.exitCode) << delayMs;
        EXPECT_LT(closing, 3000) << delayMs;
        EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
    }
}

TEST_F(OpeningTest, StalledServerFailsTheOpenWhileTheWindowKeepsAnswering) {
    // The server takes the connection and never answers: the request runs
    // into the network's time limit and the open fails as any other does,
    // while the window's thread never waits on it.
    bptest::ScopedXdgHome home;
    StalledServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/rec.kvz";
    // The window answers a beat every 10 ms when it is free. The stall runs
    // from the request reaching the server to the open's end; a window that
    // waited on the request would be silent from then until the network's
    // time limit ended it, most of the stall, while a loaded machine keeps
    // a free window waiting seconds at worst. So its longest silence in the
    // stall is held against the stall's own length, not against a clock.
    constexpr long long kSilenceShareOfStall = 2;  // at most half the stall
    using Clock = std::chrono::steady_clock;
    const auto msBetween = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    bool opening = false;
    std::optional<Clock::time_point> stallBegan, stallEnded;
    Clock::time_point lastBeat;
    long long longestSilenceMs = 0;
    int beatsInTheStall = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (stallEnded)
            return;
        if (!stallBegan) {
            if (opening && server.Holding())
                stallBegan = lastBeat = now;
            return;
        }
        // The first beat after the open ended closes the stall, and with it
        // a silence that lasted to its end.
        longestSilenceMs = std::max<long long>(longestSilenceMs, msBetween(lastBeat, now));
        lastBeat = now;
        if (opening)
            ++beatsInTheStall;
        else
            stallEnded = now;
    });
    heartbeat.start(10);
    bool sawOpening = false;
    QString splashText;
    const RunResult r = RunPlayer(
        {"-file:" + url},
        [&](CKVZPlayerDlg& dlg) {
            opening = dlg.Opening();
            sawOpening = sawOpening || opening;
            if (dlg.Splash() && dlg.Splash()->isVisible())
                splashText = dlg.Splash()->StatusText();
            return false;  // the program ends by itself
        },
        kStalledOpenLimitMs);
    heartbeat.stop();
    EXPECT_TRUE(sawOpening);
    EXPECT_EQ(0, r.exitCode);
    ASSERT_EQ(1u, r.boxes.size());
    EXPECT_EQ(0u, r.boxes[0].find(L"Failed to open URL\nNetwork Error: ")) << Narrow(r.boxes[0]);
    EXPECT_EQ("Failed to open URL.  See Brevant Player log for details.", splashText.toStdString());
    EXPECT_LT(r.ms, kStalledOpenLimitMs);
    ASSERT_TRUE(stallBegan) << "the request never reached the server while the open went on";
    ASSERT_TRUE(stallEnded);
    const long long stallMs = msBetween(*stallBegan, *stallEnded);
    EXPECT_LT(longestSilenceMs * kSilenceShareOfStall, stallMs)
        << "silent " << longestSilenceMs << " ms of a stall of " << stallMs << " ms (" << beatsInTheStall
        << " beats answered in it)";
}

TEST_F(OpeningTest, RateLimitedDownloadPlaysPausesBeforeItsEndAndIsCleanedAfter) {
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    bptest::CNginx server;
    ASSERT_TRUE(server.Start({DenseRecording(), work.path() / "nginx", "", "", "300k"}));

    // Earlier downloads beyond the cleaner's budget (sparse: no disk used),
    // and a file of someone else beside the cache folder.
    constexpr std::uintmax_t kCacheLimit = 5120000000ULL;
    const fs::path cache = home.root() / "XDG_CACHE_HOME" / "Corvath" / "BrevantPlayer";
    fs::create_directories(cache);
    for (const char* name : {"old-1.kvz", "old-2.kvz"}) {
        bptest::WriteFile(cache / name, "");
        fs::resize_file(cache / name, 3000000000ULL);
    }
    const fs::path beside = cache.parent_path() / "keep.kvz";
    bptest::WriteFile(beside, "evidence");

    int maximum = 0;
    int availableWhilePlaying = -1;
    int availableWhenPaused = -1;
    std::string pausedStatus;
    const RunResult r = RunPlayer({"-file:" + server.Url("rec.kvz")}, [&](CKVZPlayerDlg& dlg) {
        if (dlg.Opening() || !dlg.GraphManager() || !dlg.GraphManager()->IsOpen())
            return false;
        maximum = dlg.SeekSlider()->maximum();
        const int available = dlg.SeekSlider()->SelectionEnd();
        if (dlg.PlayState() == 5 && availableWhilePlaying < 0 && available > 0)
            availableWhilePlaying = available;
        if (availableWhilePlaying >= 0 && dlg.PlayState() == 2 && availableWhenPaused < 0)
            availableWhenPaused = available;
        // The graph's own report of the pause then marks it as buffering.
        pausedStatus = dlg.StatusPane(0)->text().toStdString();
        return availableWhenPaused >= 0 && pausedStatus == "Video Mode: Paused/Buffering";
    });
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
    // Played while the download went on, and paused by itself before the available end.
    EXPECT_EQ(8, maximum);
    EXPECT_GE(availableWhilePlaying, 0);
    EXPECT_LT(availableWhilePlaying, maximum);
    EXPECT_LT(availableWhenPaused, maximum);
    EXPECT_EQ("Video Mode: Paused/Buffering", pausedStatus);
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    EXPECT_NE(std::string::npos, log.find("paused near the end of the downloaded part"));

    // Closing ran the cleaner: the cache is within its budget, the file beside it untouched.
    EXPECT_NE(std::string::npos, log.find("CKVZPlayerDlg::LoadVarnell(EXITING) - returning SUCCESS")) << log;
    std::uintmax_t cached = 0;
    for (const auto& e : fs::directory_iterator(cache))
        if (e.is_regular_file())
            cached += e.file_size();
    EXPECT_LE(cached, kCacheLimit);
    EXPECT_EQ("evidence", bptest::ReadFile(beside));
}

}  // namespace

TEST_F(OpeningTest, DownloadStalledMidBodyKeepsTheWindowAnsweringAndExitEndsPromptly) {
    // The server sends part of the recording and then nothing more. With
    // three quarters there, the open plays what arrived and pauses before
    // its end; with only the stream's header there, the open waits for the
    // download. Either way the window keeps answering and Exit ends the
    // program at once, the open still in progress included.
    struct Case {
        const char* path;
        bool plays;
    } const cases[] = {{"gate/rec.kvz", true}, {"head/rec.kvz", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bptest::ScopedXdgHome home;
        bptest::TempDir work;
        bptest::CFaultServer server;
        ASSERT_TRUE(server.Start(fs::path(Recording()).parent_path(), work.path() / "server"));
        using Clock = std::chrono::steady_clock;
        Clock::time_point lastBeat = Clock::now();
        long long longestGapMs = 0;
        bool closing = false;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            if (!closing)
                longestGapMs = std::max<long long>(
                    longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - lastBeat).count());
            lastBeat = now;
        });
        heartbeat.start(10);
        const Clock::time_point start = Clock::now();
        Clock::time_point closedAt;
        bool playing = false;
        bool pausedBeforeTheEnd = false;
        const RunResult r = RunPlayer({"-file:" + server.Url(c.path)}, [&](CKVZPlayerDlg& dlg) {
            playing = playing || Playing(dlg);
            pausedBeforeTheEnd = pausedBeforeTheEnd || (playing && dlg.PlayState() == 2);
            // The stalled open: still opening after a few seconds.
            const bool settled = c.plays ? pausedBeforeTheEnd
                                         : dlg.Opening() && Clock::now() - start > std::chrono::seconds(4);
            if (!settled)
                return false;
            closing = true;
            closedAt = Clock::now();
            return true;
        });
        heartbeat.stop();
        const auto closeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt).count();
        EXPECT_EQ(0, r.exitCode);
        EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
        EXPECT_EQ(c.plays, playing);
        EXPECT_EQ(c.plays, pausedBeforeTheEnd);
        EXPECT_TRUE(closing) << "the open neither played nor stayed in progress";
        // Well under a second on a quiet machine.
        EXPECT_LT(closeMs, 5000);
        EXPECT_LT(longestGapMs, static_cast<long long>(playergraph::kCommandBudgetMs));
    }
}

TEST_F(OpeningTest, CommandsAgainstAStalledDownloadEachReturnWithinTheBudget) {
    // Three quarters of the recording came, then the server went quiet: the
    // player paused itself before the available end. A seek right at that
    // end, a forward step there, and Play then Pause each return within the
    // command budget (a seek there used to wait for bytes that never came),
    // the window's thread never stalls longer, and Exit is prompt.
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(fs::path(Recording()).parent_path(), work.path() / "server"));
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    Clock::time_point lastBeat = Clock::now();
    long long longestGapMs = 0;
    bool closing = false;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (!closing)
            longestGapMs = std::max<long long>(longestGapMs, msSince(lastBeat));
        lastBeat = Clock::now();
    });
    heartbeat.start(10);
    struct Timed {
        const char* command;
        long long ms;
    };
    std::vector<Timed> timed;
    REFERENCE_TIME available = 0;
    bool playing = false;
    Clock::time_point closedAt;
    const RunResult r = RunPlayer({"-file:" + server.Url("gate/rec.kvz")}, [&](CKVZPlayerDlg& dlg) {
        playing = playing || Playing(dlg);
        if (!playing || dlg.PlayState() != 2)
            return false;
        available = dlg.GraphManager()->GetAvailable();
        const int edgeSecond = static_cast<int>(available / 10000000);
        const std::pair<const char*, std::function<void()>> commands[] = {
            {"seek to the available end", [&] { dlg.OnSliderReleased(edgeSecond); }},
            {"forward step", [&] { dlg.OnForwardAdvance(); }},
            {"play", [&] { dlg.OnPlay(); }},
            {"pause", [&] { dlg.OnPause(); }},
        };
        for (const auto& [command, run] : commands) {
            const Clock::time_point start = Clock::now();
            run();
            timed.push_back({command, msSince(start)});
        }
        closing = true;
        closedAt = Clock::now();
        return true;
    });
    heartbeat.stop();
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(playing);
    EXPECT_GT(available, 0);
    // A command that gives up does so as its budget ends: what follows
    // (the log line, the status-bar message) takes a few milliseconds more.
    constexpr long long kGiveUpMs = playergraph::kCommandBudgetMs + 250;
    ASSERT_EQ(4u, timed.size());
    for (const Timed& t : timed)
        EXPECT_LT(t.ms, kGiveUpMs) << t.command;
    EXPECT_LT(msSince(closedAt), 5000);
    EXPECT_LT(longestGapMs, kGiveUpMs);
}

namespace {

// Releases every open of a named pipe that waits for a writer, until `done`:
// each reader gets an empty stream at once.
bool ReleasePipeReaders(const std::vector<fs::path>& pipes, const std::function<bool()>& done, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        for (const fs::path& pipe : pipes) {
            // Succeeds only while a reader is there, or waits to be.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST_F(OpeningTest, AnOpenThatIgnoresItsAbortIsLeftRunningByANewOpenAndByExit) {
    // A recording "file" that is a named pipe nobody writes: opening it
    // waits in the system, where no abort reaches. A new open, and then
    // Exit, each wait the join limit for it, leave it running cut off from
    // the window, and go on; the new open plays. The left workers end only
    // after the window is gone, when the pipes are finally released: nothing
    // of the window may be reached from them by then.
    bptest::ScopedXdgHome home;
    bptest::TempDir dir;
    const std::vector<fs::path> pipes = {dir.path() / "hang-1.kvz", dir.path() / "hang-2.kvz"};
    for (const fs::path& pipe : pipes)
        ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    const std::string recording = Recording();
    constexpr DWORD kJoinLimitMs = 1000;
    // The wait itself, and room for a loaded machine beyond it.
    constexpr long long kAllowanceMs = 2500;
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    int step = 0;
    Clock::time_point since = Clock::now();
    long long newOpenMs = -1;
    bool played = false;
    Clock::time_point closedAt;
    const RunResult r = RunPlayer({"-file:" + pipes[0].string()}, [&](CKVZPlayerDlg& dlg) {
        dlg.SetOpenWorkerJoinLimit(kJoinLimitMs);
        switch (step) {
        case 0:
        case 2:
            // Give the worker time to reach the pipe.
            if (!dlg.Opening() || msSince(since) < 500)
                return false;
            if (step == 2) {
                closedAt = Clock::now();
                return true;
            }
            since = Clock::now();
            dlg.OpenFile(std::wstring(recording.begin(), recording.end()));
            newOpenMs = msSince(since);
            step = 1;
            return false;
        case 1:
            if (!Playing(dlg))
                return false;
            played = true;
            dlg.OpenFile(pipes[1].wstring());
            since = Clock::now();
            step = 2;
            return false;
        default:
            return true;
        }
    });
    const long long closingMs = msSince(closedAt);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_TRUE(r.boxes.empty()) << (r.boxes.empty() ? "" : Narrow(r.boxes[0]));
    ASSERT_EQ(2, step);
    EXPECT_GE(newOpenMs, static_cast<long long>(kJoinLimitMs) - 50);
    EXPECT_LT(newOpenMs, kJoinLimitMs + kAllowanceMs);
    EXPECT_TRUE(played);
    EXPECT_LT(closingMs, kJoinLimitMs + kAllowanceMs);

    // Both workers still wait in the system, the window long gone.
    EXPECT_EQ(2, LeftOpenWorkers());
    EXPECT_TRUE(ReleasePipeReaders(pipes, [] { return LeftOpenWorkers() == 0; }, 30000));
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    size_t left = 0;
    for (size_t at = log.find("left running, cut off from the window"); at != std::string::npos;
         at = log.find("left running, cut off from the window", at + 1))
        ++left;
    EXPECT_EQ(2u, left) << log;
}

namespace {

// Recordings the player refuses, each for its own reason: an MP4 of a size
// no MP4 camera records, Matroska of codecs that cannot be played, a text
// file under a recording's name, and an MP4 whose movie box was cut off.
fs::path RefusedRecordings() {
    return bptest::Fixture(
        "failures-refused-cutavi",
        "mkdir -p \"$OUT\" && cd \"$OUT\" && "
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=854x480:rate=30:duration=1 -c:v libx264 -preset ultrafast "
        "-g 1 -pix_fmt yuv420p w854.mp4 && "
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libx265 -preset ultrafast "
        "-x265-params log-level=error:keyint=1 -pix_fmt yuv420p hevc.mkv && "
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v libvpx-vp9 -deadline realtime "
        "-cpu-used 8 -g 1 -b:v 2M vp9.mkv && "
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x480:rate=30:duration=1 -c:v libx264 -preset ultrafast "
        "-g 1 -pix_fmt yuv420p whole.mp4 && "
        "head -c $(( $(stat -c%s whole.mp4) - 300 )) whole.mp4 > cut.mp4 && "
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x480:rate=30:duration=1 -c:v libx264 -preset ultrafast "
        "-g 10 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov fragments.mp4 && "
        "for i in $(seq 1 800); do echo \"line $i of notes that are no recording\"; done > notes.kvz && "
        // A camera's recording cut inside its first picture (a noisy one of
        // about 140 kB), long before its idx1: nothing whole to play (a
        // recording cut later plays what it holds).
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=848x480:rate=30:duration=0.2,noise=alls=60:allf=t+u "
        "-c:v libx264 -preset ultrafast -g 10 -bf 0 -pix_fmt yuv420p -f avi muxed.avi && python3 " +
            bptest::ShellQuote((bptest::SourceDir() / "tests/netsupport/camera_avi.py").string()) +
            " muxed.avi camera.avi && "
            "head -c $(( $(grep -oba movi camera.avi | head -n 1 | cut -d: -f1) + 30000 )) camera.avi > cut.avi && "
            "rm muxed.avi camera.avi");
}

// The text after "NAME: " on the line that starts with `lead`, up to `end`.
std::string ReasonAfter(const std::string& text, const std::string& lead, const std::string& end) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) return "";
    const size_t from = at + lead.size();
    const size_t to = text.find(end, from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace

TEST_F(OpeningTest, EachRefusalNamesTheFileAndItsReasonAsPlayprobeDoes) {
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    const fs::path dir = RefusedRecordings();
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(dir, work.path() / "server"));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        std::string name;    // as opened
        std::string shown;   // as the message names it
        std::string reason;  // a part of the reason
    };
    const Case cases[] = {
        {(dir / "w854.mp4").string(), "", "picture size is 854x480"},
        {(dir / "hevc.mkv").string(), "", "HEVC"},
        {(dir / "vp9.mkv").string(), "", "VP9"},
        {(dir / "notes.kvz").string(), "", "no KVZ recording"},
        {(dir / "missing.kvz").string(), "", "does not exist"},
        {(dir / "cut.mp4").string(), "", "movie box (moov, at byte"},
        // Whole, but refused: it must not be called damaged.
        {(dir / "fragments.mp4").string(), "", "written as movie fragments (moof boxes)"},
        // Cut short before its index: where it ends, on disk and on a server.
        {(dir / "cut.avi").string(), "", "it ends early, at byte "},
        {base + "cut.avi", "", "it ends early, at byte "},
        {"http://officer:s3cretPw@127.0.0.1:" + std::to_string(server.port()) + "/whole.mp4",
         "http://***@127.0.0.1:" + std::to_string(server.port()) + "/whole.mp4", "password in the address is refused"},
        {base + "notfound/whole.mp4", "", "the server answered 404 Not Found"},
        {base + "forbidden/whole.mp4", "", "the server answered 403 Forbidden"},
    };
    size_t next = 0;
    bool waiting = false;
    const RunResult r = RunPlayer(
        {},
        [&](CKVZPlayerDlg& dlg) {
            // A failed open ends with its message, after which the window
            // says it is ready again.
            if (waiting && (dlg.Opening() || dlg.StatusPane(0)->text() != QStringLiteral("Video Mode: Ready")))
                return false;
            if (next == std::size(cases))
                return true;
            dlg.OpenFile(std::wstring(cases[next].name.begin(), cases[next].name.end()));
            ++next;
            waiting = true;
            return false;
        },
        120000);
    ASSERT_EQ(std::size(cases), r.boxes.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string box = Narrow(r.boxes[i]);
        const std::string shown = c.shown.empty() ? c.name : c.shown;
        // The part's own text stays first; the reason follows it.
        EXPECT_EQ(0u, box.find("Failed to open URL\n")) << box;
        const std::string reason = ReasonAfter(box, "\nCould not open " + shown + ": ", "\n");
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << box;
        EXPECT_EQ(std::string::npos, box.find("s3cretPw")) << box;
        // playprobe gives the same reason on its one line, and fails.
        const bptest::CommandResult probe =
            bptest::Run(bptest::ShellQuote((bptest::BinDir() / "playprobe").string()) + " " + bptest::ShellQuote(c.name) +
                        " 2>&1");
        EXPECT_EQ(1, probe.exitCode) << probe.output;
        EXPECT_EQ(reason, ReasonAfter(probe.output, "playprobe: cannot open " + shown + ": ", " (0x")) << probe.output;
        EXPECT_EQ(std::string::npos, probe.output.find("s3cretPw")) << probe.output;
    }
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    EXPECT_EQ(std::string::npos, log.find("s3cretPw"));
}

TEST_F(OpeningTest, ADownloadThatBreaksOffPausesOnItsLastPictureAndSaysOnceWhyAndHowFar) {
    // The server closes the connection after 60 % of the ten-second
    // recording: playback goes on to the last picture that came, pauses
    // there, and the one message says up to where the recording was read
    // and why, in the status bar too. Exit then ends the program at once.
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(fs::path(Recording()).parent_path(), work.path() / "server"));
    using Clock = std::chrono::steady_clock;
    QString status;
    bool paused = false;
    Clock::time_point closedAt;
    const RunResult r = RunPlayer({"-file:" + server.Url("cut60/rec.kvz"), "-clear_cache:1"}, [&](CKVZPlayerDlg& dlg) {
        // Paused (state 2) by the failure, with its line in the status bar.
        paused = dlg.PlayState() == 2 && dlg.StatusPane(1)->text().contains(QStringLiteral("could not be read"));
        if (!paused)
            return false;
        QTest::qWait(500);  // a second message would come by now
        status = dlg.StatusPane(1)->text();
        closedAt = Clock::now();
        return true;
    });
    const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt).count();
    EXPECT_TRUE(paused);
    EXPECT_EQ(0, r.exitCode);
    ASSERT_EQ(1u, r.boxes.size());
    const std::string box = Narrow(r.boxes[0]);
    EXPECT_EQ(0u, box.find("The recording could not be read past 00:00:0")) << box;
    EXPECT_NE(std::string::npos, box.find(": the connection was closed by the server")) << box;
    EXPECT_EQ(box, status.toStdString());
    EXPECT_LT(closeMs, 5000);
    const std::string log =
        bptest::ReadFile(home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt");
    EXPECT_NE(std::string::npos, log.find(box)) << "the log keeps the message";
    // With clear_cache nothing of the broken download stays.
    const fs::path cache = home.root() / "XDG_CACHE_HOME" / "Corvath" / "BrevantPlayer";
    EXPECT_FALSE(fs::exists(cache / "rec.kvz"));
}
