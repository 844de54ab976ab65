// The snapshot command's workers: the bounded wait for an earlier one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "SnapshotWorkers.h"

namespace {

bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A snapshot whose fetch hangs holds the next one up for the bound only; it
// is still joined, not abandoned, when the owner goes. One that has ended
// does not hold the next one up at all.
TEST(SnapshotWorkers, PreviousWorkerIsAwaitedForTheBoundOnly) {
    using namespace std::chrono;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    {
        playerui::CSnapshotWorkers workers(milliseconds(300));
        workers.Start([&] {
            released.wait();
            ++ran;
        });
        const auto before = steady_clock::now();
        EXPECT_FALSE(workers.Start([&] { ++ran; }));
        EXPECT_GE(steady_clock::now() - before, milliseconds(300));
        EXPECT_TRUE(WaitFor([&] { return ran == 1; })) << "the second snapshot ran meanwhile";
        // The second one marks itself ended just after its body returns.
        EXPECT_TRUE(WaitFor([&] { return workers.Running() == 1u; })) << workers.Running();
        // Closing waits for the hung one for its own bound, then goes on.
        EXPECT_FALSE(workers.WaitAll(milliseconds(50)));
        release.set_value();
        EXPECT_TRUE(workers.WaitAll(seconds(30)));
        EXPECT_EQ(0u, workers.Running());
    }
    EXPECT_EQ(2, ran);

    playerui::CSnapshotWorkers workers(seconds(30));
    workers.Start([&] { ++ran; });
    ASSERT_TRUE(WaitFor([&] { return ran == 3; }));
    const auto before = steady_clock::now();
    EXPECT_TRUE(workers.Start([&] { ++ran; }));
    EXPECT_LT(steady_clock::now() - before, seconds(20));
    workers.JoinAll();
    EXPECT_EQ(4, ran);
    EXPECT_EQ(0u, workers.Running());
}

}  // namespace
