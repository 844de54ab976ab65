#include "net/Cancel.h"

#include <algorithm>

namespace net {

void CCancelSignal::Raise() {
    // The hooks run under the lock, so that one detached meanwhile is never
    // called after its owner has gone.
    std::lock_guard lock(m_mutex);
    if (m_raised) return;
    m_raised = true;
    for (auto& hook : m_hooks) hook.second();
    m_raisedEvent.notify_all();
}

bool CCancelSignal::IsRaised() const {
    std::lock_guard lock(m_mutex);
    return m_raised;
}

bool CCancelSignal::WaitFor(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_mutex);
    return m_raisedEvent.wait_for(lock, pause, [this] { return m_raised; });
}

int CCancelSignal::Attach(std::function<void()> onRaise) {
    std::lock_guard lock(m_mutex);
    if (m_raised) {
        onRaise();
        return 0;
    }
    const int id = m_nextId++;
    m_hooks.emplace_back(id, std::move(onRaise));
    return id;
}

void CCancelSignal::Detach(int id) {
    std::lock_guard lock(m_mutex);
    m_hooks.erase(std::remove_if(m_hooks.begin(), m_hooks.end(), [id](const auto& hook) { return hook.first == id; }),
                  m_hooks.end());
}

}  // namespace net
