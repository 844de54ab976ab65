// A cancel signal shared by the requests of one owner (a data source): when
// raised it ends every wait those requests are in, transfers and pauses
// between attempts alike, and every later one at once. It stays raised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace net {

class CCancelSignal {
public:
    CCancelSignal() = default;
    CCancelSignal(const CCancelSignal&) = delete;
    CCancelSignal& operator=(const CCancelSignal&) = delete;

    // Any thread, any time, more than once.
    void Raise();
    bool IsRaised() const;
    // Sleeps `pause` unless the signal is raised first; true when raised.
    bool WaitFor(std::chrono::milliseconds pause);

    // `onRaise` runs when the signal is raised (at once, on this thread, when
    // it is raised already) until Detach returns; it must not call back in.
    int Attach(std::function<void()> onRaise);
    void Detach(int id);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_raisedEvent;
    bool m_raised = false;
    int m_nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> m_hooks;
};

}  // namespace net
