// The graph manager's way to its host, made so that the host can walk away.
//
// An open that ignores its abort (a file system or a resolver that does not
// answer) keeps its thread inside the graph manager. The window must still be
// able to close or open something else within its time limit, so it detaches
// the relay and leaves that thread to finish alone: from then on every call
// of the manager reaches no host any more and gets a neutral answer, and the
// thread, holding the manager, can outlive the window safely.
//
// Threads. The relay belongs to the thread that creates it (the window's).
// Calls from other threads are forwarded under the relay's lock, which
// Detach takes too, so once Detach returns no call is inside the host and
// none will enter it. Calls on the owning thread are forwarded without the
// lock: Detach runs on that thread, so it cannot race them, and a host call
// there may wait for a graph thread that is itself about to call the host.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "GraphHostParts.h"

namespace playergraph {

class CFilterGraphManager;

class CGraphHostRelay final : public IPlayerMessageQueue, public IGraphSettings, public IVideoDisplay {
public:
    CGraphHostRelay(IPlayerMessageQueue& queue, IGraphSettings& settings, IVideoDisplay& display);
    CGraphHostRelay(const CGraphHostRelay&) = delete;
    CGraphHostRelay& operator=(const CGraphHostRelay&) = delete;
    ~CGraphHostRelay() = default;

    // Owning thread only. Waits for a call of another thread in progress,
    // then no call reaches the host any more.
    void Detach();
    bool Attached();

    void Post(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void Send(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void StartWindowTimer(UINT id, UINT milliseconds) override;
    void KillWindowTimer(UINT id) override;
    GraphAppSettings AppSettings() override;
    bool IsWindow(HWND window) override;
    bool GetClientSize(HWND window, LONG* width, LONG* height) override;

private:
    // The host's three parts, all present while attached.
    struct Host {
        IPlayerMessageQueue* queue;
        IGraphSettings* settings;
        IVideoDisplay* display;
    };
    // Runs `call` on the host while attached, else returns `detached`.
    template <typename R, typename Call> R Forward(R detached, Call&& call);
    template <typename Call> void Forward(Call&& call);

    const std::thread::id m_owner;
    std::mutex m_lock;
    bool m_attached = true;  // written on the owning thread under m_lock
    const Host m_host;
};

// A graph manager with the relay it reaches its host through. Both share one
// allocation: whoever holds either keeps both, and the manager goes first.
struct HostedGraphManager {
    std::shared_ptr<CFilterGraphManager> manager;
    std::shared_ptr<CGraphHostRelay> relay;
};
// A manager that replaces one left to its open goes on from the playback
// state of `replaced`.
HostedGraphManager MakeHostedGraphManager(IPlayerMessageQueue& queue, IGraphSettings& settings, IVideoDisplay& display,
                                          const CFilterGraphManager* replaced = nullptr);
// For a host that is all three parts (the window, a test's fake).
template <typename Host>
HostedGraphManager MakeHostedGraphManager(Host& host, const CFilterGraphManager* replaced = nullptr) {
    return MakeHostedGraphManager(static_cast<IPlayerMessageQueue&>(host), static_cast<IGraphSettings&>(host),
                                  static_cast<IVideoDisplay&>(host), replaced);
}

}  // namespace playergraph
