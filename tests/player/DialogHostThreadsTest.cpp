// What the graph's worker threads call on the main window only stores a
// value or posts a message: they never wait for the GUI thread, which may be
// waiting for them.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "GraphManagerTestAccess.h"
#include "TestSupport.h"

namespace {

using namespace playerui;

TEST(DialogHostThreads, WorkerCallsNeverWaitForTheGuiThreadAndArriveThere) {
    bptest::ScopedXdgHome home;
    CKVZPlayerApp app;
    app.m_bstrVersion = L"Brevant Player 1.0.0.0";
    CKVZPlayerDlg dlg(app, TRUE);
    dlg.OnInitDialog();
    playergraph::IPlayerMessageQueue& host = dlg;
    // The events a worker raises, as the graph manager raises them.
    playergraph::CPlaybackEvents events(&host);
    // The playback state the workers write is the graph manager's.
    playergraph::CFilterGraphManager& manager = *dlg.GraphManager();
    playergraph::CPlaybackStateStore& state = playergraph::CGraphManagerTestAccess::State(manager);

    constexpr int kWorkers = 4;
    constexpr int kRounds = 200;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                state.SetPlayState(i % 2 ? 2 : 5);
                state.SetIndexComplete(i % 2);
                state.SetAutoPaused(FALSE);
                (void)state.SetVideoMode(KVZ_VIDEO_MODE, FALSE);
                host.Send(WM_UPDATE_TIME_DISPLAY, 0, 10000000LL * (w + 1));
                events.Time(10000000LL * 3725);
                events.TimeTicks(true);
                events.TimeTicks(false);
                (void)dlg.VideoMode();
                (void)dlg.GetBrevantMode();
                (void)dlg.IndexComplete();
            }
            ++done;
        });
    }
    // The GUI thread joins without running its loop: a worker that waited
    // for it would never finish.
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(kWorkers, done.load());
    EXPECT_FALSE(dlg.TimerRunning(playergraph::IDT_POSITION_UPDATE));

    // The posted time displays are shown once the loop runs: the last one
    // any worker posted is 01:02:05.
    QTest::qWait(100);
    std::string shown;
    for (QLabel* label : dlg.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Current Time")))
            shown = label->text().toStdString();
    EXPECT_EQ("Current Time: 01:02:05", shown);
}

}  // namespace
