// The relay between the graph manager and the window: while attached it
// passes every call on; once detached, no call of any thread reaches the
// window any more, also one that was racing the detach, and the manager's
// questions get neutral answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FakeHost.h"
#include "GraphHostRelay.h"
#include "PlayerMessages.h"

namespace {

using playergraph::CGraphHostRelay;
using playergraphtest::FakeHost;

TEST(GraphHostRelay, AfterDetachNoCallOfAnyThreadReachesTheHost) {
    FakeHost host;
    playergraph::HostedGraphManager hosted = playergraph::MakeHostedGraphManager(host);
    CGraphHostRelay& relay = *hosted.relay;
    EXPECT_TRUE(relay.AppSettings().audioDevice);
    EXPECT_TRUE(relay.IsWindow(host.window));

    // A worker posting as fast as it can, the detach in the middle of it.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        while (!stop) {
            relay.Post(playergraph::WM_URL_OPENED, 0, 0);
            ++calls;
        }
    });
    while (calls < 100)
        std::this_thread::yield();
    relay.Detach();
    const size_t reachedBeforeDetachReturned = host.Messages().size();
    const int callsAtDetach = calls;
    while (calls < callsAtDetach + 100)
        std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_GT(reachedBeforeDetachReturned, 0u);
    EXPECT_EQ(reachedBeforeDetachReturned, host.Messages().size());

    // The window's own thread is cut off too, and the answers are neutral.
    relay.Send(playergraph::WM_URL_OPENED, 0, 0);
    relay.StartWindowTimer(playergraph::IDT_POSITION_UPDATE, 100);
    EXPECT_EQ(reachedBeforeDetachReturned, host.Messages().size());
    EXPECT_FALSE(host.TimerRunning(playergraph::IDT_POSITION_UPDATE));
    EXPECT_FALSE(relay.Attached());
    EXPECT_FALSE(relay.AppSettings().audioDevice);
    EXPECT_FALSE(relay.IsWindow(host.window));
    LONG width = 0, height = 0;
    EXPECT_FALSE(relay.GetClientSize(host.window, &width, &height));
    EXPECT_EQ(0, width);
    EXPECT_EQ(FALSE, relay.AppSettings().showSplash);
}

}  // namespace
