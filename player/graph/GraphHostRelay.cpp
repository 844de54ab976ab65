/*
 * Passes the graph manager's calls on to the host's queue, settings and display for as long as the
 * relay is attached. Each interface method wraps its host call in a lambda and hands it to
 * Forward, which checks the attached flag and picks the locked or unlocked path by thread. The
 * factory at the end builds relay and manager as one object.
 */
#include "GraphHostRelay.h"

#include <utility>

#include "FilterGraphManager.h"

namespace playergraph {

// Must run on the window's thread: the id taken here decides which calls skip the lock.
CGraphHostRelay::CGraphHostRelay(IPlayerMessageQueue& queue, IGraphSettings& settings, IVideoDisplay& display)
    : m_owner(std::this_thread::get_id()), m_host{&queue, &settings, &display} {}

void CGraphHostRelay::Detach() {
    std::lock_guard lock(m_lock);
    m_attached = false;
}

bool CGraphHostRelay::Attached() {
    std::lock_guard lock(m_lock);
    return m_attached;
}

template <typename R, typename Call> R CGraphHostRelay::Forward(R detached, Call&& call) {
    // A handler run by Send may call the relay again; locking here would deadlock, as std::mutex
    // is not recursive.
    if (std::this_thread::get_id() == m_owner)
        return m_attached ? std::forward<Call>(call)(m_host) : detached;
    // Held for the whole host call, so that call must not re-enter the relay or wait for the
    // owning thread, which may be blocked in Detach.
    std::lock_guard lock(m_lock);
    return m_attached ? std::forward<Call>(call)(m_host) : detached;
}

template <typename Call> void CGraphHostRelay::Forward(Call&& call) {
    // The dummy 0 lets void calls share the other overload's check.
    Forward(0, [&call](const Host& host) {
        call(host);
        return 0;
    });
}

// A detached relay answers as a host with no recording, no window and no
// options would: nothing is found, nothing is enabled, nothing is shown.
void CGraphHostRelay::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
    Forward([&](const Host& h) { h.queue->Post(msg, wParam, lParam); });
}
void CGraphHostRelay::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
    Forward([&](const Host& h) { h.queue->Send(msg, wParam, lParam); });
}
void CGraphHostRelay::StartWindowTimer(UINT id, UINT milliseconds) {
    Forward([&](const Host& h) { h.queue->StartWindowTimer(id, milliseconds); });
}
void CGraphHostRelay::KillWindowTimer(UINT id) {
    Forward([&](const Host& h) { h.queue->KillWindowTimer(id); });
}
GraphAppSettings CGraphHostRelay::AppSettings() {
    return Forward(GraphAppSettings{}, [](const Host& h) { return h.settings->AppSettings(); });
}
bool CGraphHostRelay::IsWindow(HWND window) {
    return Forward(false, [&](const Host& h) { return h.display->IsWindow(window); });
}
// When detached, width and height stay unwritten; only the false result tells.
bool CGraphHostRelay::GetClientSize(HWND window, LONG* width, LONG* height) {
    return Forward(false, [&](const Host& h) { return h.display->GetClientSize(window, width, height); });
}

namespace {

struct HostedBundle {
    HostedBundle(IPlayerMessageQueue& queue, IGraphSettings& settings, IVideoDisplay& display,
                 const CFilterGraphManager* replaced)
        : relay(queue, settings, display), manager(&relay, &relay, &relay, replaced) {}
    CGraphHostRelay relay;
    CFilterGraphManager manager;  // declared last: destroyed before its relay
};

}  // namespace

HostedGraphManager MakeHostedGraphManager(IPlayerMessageQueue& queue, IGraphSettings& settings, IVideoDisplay& display,
                                          const CFilterGraphManager* replaced) {
    auto bundle = std::make_shared<HostedBundle>(queue, settings, display, replaced);
    // Aliasing pointers: each points at a member but counts references to the whole bundle.
    return {std::shared_ptr<CFilterGraphManager>(bundle, &bundle->manager),
            std::shared_ptr<CGraphHostRelay>(bundle, &bundle->relay)};
}

}  // namespace playergraph
