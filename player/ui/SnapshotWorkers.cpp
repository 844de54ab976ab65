/*
 * Each body runs on its own thread; one that outlasts the wait in Start moves to the list of
 * stragglers. A thread and its Worker share a Done record: the thread sets the flag as its last
 * act, and the other methods wait on or read that flag before they join, so JoinAll alone can
 * block without a bound. The workers themselves have no lock, so calls from several threads must
 * not overlap.
 */
#include "SnapshotWorkers.h"

#include <algorithm>
#include <utility>

#include "log/FILELog.h"

namespace playerui {

bool CSnapshotWorkers::IsDone(Done& done) {
    std::lock_guard<std::mutex> lock(done.mutex);
    return done.done;
}

bool CSnapshotWorkers::WaitUntil(Done& done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(done.mutex);
    return done.changed.wait_until(lock, deadline, [&] { return done.done; });
}

void CSnapshotWorkers::JoinFinishedStragglers() {
    // The running workers go to the front, so the ended ones form one tail to join and erase;
    // erasing a thread still joinable would end the program.
    const auto finished = std::partition(m_stragglers.begin(), m_stragglers.end(),
                                         [](Worker& w) { return !IsDone(*w.done); });
    for (auto it = finished; it != m_stragglers.end(); ++it)
        it->thread.join();
    m_stragglers.erase(finished, m_stragglers.end());
}

bool CSnapshotWorkers::Start(std::function<void()> body) {
    bool previousEnded = true;
    if (m_current.thread.joinable()) {
        previousEnded = WaitUntil(*m_current.done, std::chrono::steady_clock::now() + m_previousWait);
        if (previousEnded) {
            m_current.thread.join();
        } else {
            FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg - the previous snapshot did not end within "
                                  << m_previousWait.count() << " ms; starting another";
            // The move leaves m_current.thread empty, which the assignment below needs: assigning
            // over a joinable std::thread calls std::terminate.
            m_stragglers.push_back(std::move(m_current));
        }
    }
    JoinFinishedStragglers();
    auto done = std::make_shared<Done>();
    m_current.done = done;
    // The thread holds its own reference to the Done record, so the flag stays valid when the
    // Worker is moved.
    m_current.thread = std::thread([body = std::move(body), done] {
        body();
        std::lock_guard<std::mutex> lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    });
    return previousEnded;
}

size_t CSnapshotWorkers::Running() {
    JoinFinishedStragglers();
    // A current worker whose body has ended counts as 0, though its thread may still await its
    // join.
    return m_stragglers.size() + (m_current.thread.joinable() && !IsDone(*m_current.done) ? 1 : 0);
}

bool CSnapshotWorkers::WaitAll(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // One deadline serves all the waits, so the total stays within the bound instead of growing
    // with each worker.
    for (Worker& w : m_stragglers)
        WaitUntil(*w.done, deadline);
    if (m_current.thread.joinable() && WaitUntil(*m_current.done, deadline))
        m_current.thread.join();
    JoinFinishedStragglers();
    return !m_current.thread.joinable() && m_stragglers.empty();
}

void CSnapshotWorkers::JoinAll() {
    if (m_current.thread.joinable())
        m_current.thread.join();
    for (Worker& w : m_stragglers)
        w.thread.join();
    m_stragglers.clear();
}

}  // namespace playerui
