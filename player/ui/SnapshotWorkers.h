// The snapshot command fetches its picture on a short worker. A new command
// waits a bounded time for the previous worker, so that a fetch that hangs
// cannot freeze the window; a worker still running after that is kept and
// joined when the owner goes, never abandoned while it may post back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace playerui {

constexpr std::chrono::milliseconds kPreviousSnapshotWait{5000};
// Closing the recording waits this long for snapshots still fetching.
constexpr std::chrono::milliseconds kClosingSnapshotWait{10000};

class CSnapshotWorkers {
public:
    explicit CSnapshotWorkers(std::chrono::milliseconds previousWait = kPreviousSnapshotWait)
        : m_previousWait(previousWait) {}
    ~CSnapshotWorkers() { JoinAll(); }
    CSnapshotWorkers(const CSnapshotWorkers&) = delete;
    CSnapshotWorkers& operator=(const CSnapshotWorkers&) = delete;

    // Waits up to the bound for the previous worker, then runs `body` on a
    // new one in any case. False when the previous one was still running.
    bool Start(std::function<void()> body);
    // Workers not yet joined, the current one included.
    size_t Running();
    // Waits up to `bound` for every worker and joins those that ended; true
    // when none is left running.
    bool WaitAll(std::chrono::milliseconds bound);
    void JoinAll();

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<Done> done;
    };
    static bool IsDone(Done& done);
    static bool WaitUntil(Done& done, std::chrono::steady_clock::time_point deadline);
    void JoinFinishedStragglers();

    std::chrono::milliseconds m_previousWait;
    Worker m_current;
    std::vector<Worker> m_stragglers;
};

}  // namespace playerui
