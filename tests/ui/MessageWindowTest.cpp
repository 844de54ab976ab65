// Window messages, timers and handles as worker threads and the GUI thread use them.
#include <QApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/MessageWindow.h"

namespace {

constexpr UINT WM_TEST = WM_USER + 100;
constexpr UINT WM_ECHO = WM_USER + 101;

// Records what reaches it and on which thread.
class CRecordingWindow final : public ui::CMessageWindow {
public:
    CRecordingWindow() {
        OnMessage(WM_TEST, &CRecordingWindow::OnTest);
        OnMessage(WM_ECHO, [](WPARAM w, LPARAM l) { return static_cast<LRESULT>(w) + l; });
        OnMessage(WM_TIMER, &CRecordingWindow::OnTimer);
    }
    struct Received {
        WPARAM sender;
        LPARAM sequence;
        bool onGuiThread;
    };
    // Filled without a lock: the handlers run on the GUI thread, which is also where the tests
    // read it.
    std::vector<Received> received;
    std::atomic<int> ticks{0};
    std::vector<std::chrono::steady_clock::time_point> tickTimes;

private:
    LRESULT OnTest(WPARAM w, LPARAM l) {
        received.push_back({w, l, QThread::currentThread() == qApp->thread()});
        // A nonzero mark that tells an answered send from the 0 a worker's send or a dead handle
        // gives.
        return 42;
    }
    LRESULT OnTimer(WPARAM id, LPARAM) {
        if (id == 7) {
            ++ticks;
            tickTimes.push_back(std::chrono::steady_clock::now());
        }
        return 0;
    }
};

TEST(MessageWindow, MessagesPostedFromSeveralThreadsArriveOnTheGuiThreadInEachThreadsOrder) {
    CRecordingWindow window;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The handle and t are copied: the loop goes on changing t while earlier workers run.
        workers.emplace_back([hwnd = window.Hwnd(), t] {
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_EQ(TRUE, PostMessage(hwnd, WM_TEST, static_cast<WPARAM>(t), i));
        });
    }
    for (auto& w : workers)
        w.join();
    // The joins block this thread's event loop, so the 4 * 300 = 1200 messages are handled only
    // while this wait runs the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.received.size() == kThreads * kPerThread; }, 5000));

    // next[t] is the sequence number due from sender t. Senders may interleave freely, but 0, 1, 3
    // from one of them fails, as 2 was due.
    std::vector<LPARAM> next(kThreads, 0);
    for (const auto& r : window.received) {
        EXPECT_TRUE(r.onGuiThread);
        // Must stop the test on a stray value, since the sender indexes next below.
        ASSERT_LT(r.sender, static_cast<WPARAM>(kThreads));
        EXPECT_EQ(next[r.sender], r.sequence) << "sender " << r.sender;
        next[r.sender] = r.sequence + 1;
    }
}

TEST(MessageWindow, SendMessageRunsAtOnceOnTheGuiThreadAndNeverBlocksAWorkerTheGuiThreadJoins) {
    CRecordingWindow window;
    EXPECT_EQ(5 + 6, SendMessage(window.Hwnd(), WM_ECHO, 5, 6));
    EXPECT_EQ(42, SendMessage(window.Hwnd(), WM_TEST, 9, 1));
    ASSERT_EQ(1u, window.received.size());

    // The GUI thread waits for the worker without running its event loop;
    // a blocking send would hang here.
    std::atomic<LRESULT> workerResult{-1};
    std::thread worker([&] { workerResult = SendMessage(window.Hwnd(), WM_TEST, 3, 2); });
    worker.join();
    // The worker gets 0 instead of OnTest's 42 because its send does not wait for the handler; the
    // message itself arrives once the event loop runs below.
    EXPECT_EQ(0, workerResult.load());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.received.size() == 2; }, 2000));
    EXPECT_EQ(3u, window.received[1].sender);
    EXPECT_TRUE(window.received[1].onGuiThread);
}

TEST(MessageWindow, TimerFiresAtItsRateAndStopsWhenKilledFromAnotherThread) {
    CRecordingWindow window;
    // Started from a worker: the timer is set up on the window's thread.
    std::thread([&] { EXPECT_EQ(7u, SetTimer(window.Hwnd(), 7, 250, nullptr)); }).join();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ticks.load() >= 5; }, 4000));
    // Five ticks of a 250 ms timer take about 1.25 s, never less than 1 s;
    // the mean period says the rate whatever the machine's load.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(window.tickTimes[4] - started);
    EXPECT_GE(elapsed.count(), 1000);
    // Five ticks enclose four periods: at exactly 250 ms the span is 1000 ms, and 1000 / 4 = 250
    // lies within 200 to 400.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(window.tickTimes[4] - window.tickTimes[0]);
    EXPECT_GE(span.count() / 4, 200);
    EXPECT_LE(span.count() / 4, 400);

    std::thread([&] { EXPECT_EQ(TRUE, KillTimer(window.Hwnd(), 7)); }).join();
    // Read after the join, so the kill is complete; 700 ms would hold at least two more ticks of a
    // live timer.
    const int atKill = window.ticks.load();
    QTest::qWait(700);
    EXPECT_EQ(atKill, window.ticks.load());
    // The timer is already gone, so a second kill reports failure.
    EXPECT_EQ(FALSE, KillTimer(window.Hwnd(), 7));
}

TEST(MessageWindow, HandlesOfDestroyedWindowsAreDeadAndNeverReused) {
    auto window = std::make_unique<CRecordingWindow>();
    const HWND dead = window->Hwnd();
    EXPECT_EQ(TRUE, IsWindow(dead));
    // A message still queued when the window goes is dropped, not delivered to freed memory.
    EXPECT_EQ(TRUE, PostMessage(dead, WM_TEST, 0, 0));
    window.reset();
    // Gives the queued message its chance to be delivered; a handler call now would touch the
    // deleted window.
    QApplication::processEvents();

    EXPECT_EQ(FALSE, IsWindow(dead));
    EXPECT_EQ(FALSE, PostMessage(dead, WM_TEST, 0, 0));
    EXPECT_EQ(0, SendMessage(dead, WM_ECHO, 1, 1));
    EXPECT_EQ(0u, SetTimer(dead, 7, 250, nullptr));
    RECT rc{};
    EXPECT_EQ(FALSE, GetClientRect(dead, &rc));

    // Created right after the other's destruction, when its handle value would be easiest to hand
    // out again; a reused value would let stale handles reach this window.
    CRecordingWindow next;
    EXPECT_NE(dead, next.Hwnd());

    auto plain = std::make_unique<QWidget>();
    const HWND plainHandle = ui::HandleOf(plain.get());
    EXPECT_EQ(plainHandle, ui::HandleOf(plain.get()));
    EXPECT_EQ(TRUE, MoveWindow(plainHandle, 10, 20, 300, 200, TRUE));
    // A client rectangle starts at 0, 0, so right and bottom are the width and height; the
    // position 10, 20 does not show in them.
    ASSERT_EQ(TRUE, GetClientRect(plainHandle, &rc));
    EXPECT_EQ(300, rc.right);
    EXPECT_EQ(200, rc.bottom);
    plain.reset();
    EXPECT_EQ(FALSE, IsWindow(plainHandle));
}

}  // namespace
