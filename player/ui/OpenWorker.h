// The thread that builds the graph of a recording being opened. It holds a
// share of the graph manager, so the manager lives as long as the thread
// does, and it reaches the window only by posting its outcome
// (WM_URL_OPENED) and through the manager's host relay, never by touching a
// widget. A worker that does not end within its limit after the abort is
// cut off from the window (its relay detached) and left to finish alone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FilterGraphManager.h"
#include "GraphHostRelay.h"
#include "win32/Types.h"

namespace playerui {

// How long closing or a new open waits for the previous worker, after
// aborting its source and splitter, before it leaves the worker running.
constexpr DWORD kOpenWorkerJoinMs = 10000;

// Workers left running whose thread has not ended yet (process-wide).
int LeftOpenWorkers();

// The outcome message: wParam holds the open's sequence number above bit 0
// and whether it opened in bit 0, so that a late message of an open already
// replaced is told apart; lParam is the failure's code.
inline WPARAM UrlOpenedWParam(unsigned sequence, bool opened) {
    return (static_cast<WPARAM>(sequence) << 1) | (opened ? 1u : 0u);
}
inline unsigned UrlOpenedSequence(WPARAM wParam) { return static_cast<unsigned>(wParam >> 1); }
inline bool UrlOpenedSucceeded(WPARAM wParam) { return (wParam & 1u) != 0; }

struct OpenJob {
    std::shared_ptr<playergraph::CFilterGraphManager> manager;
    // The manager's way to the window; detached when the worker is left.
    std::shared_ptr<playergraph::CGraphHostRelay> host;
    std::wstring url;                   // the open string
    VIDEO_MODE expectedMode = UNDEF_VIDEO_MODE;  // the recording's kind by its name
    HWND videoWindow = nullptr;
    HWND notifyWindow = nullptr;  // receives WM_URL_OPENED
    unsigned sequence = 0;
    bool multiFile = false;
    std::function<void(int)> progress;  // start-up progress; any thread, never the window's objects
};

// Builds the graph of `job` on the calling thread and returns the outcome
// (a recording of no known kind fails with the graph's unknown-type code).
HRESULT PerformPlayerOpen(const OpenJob& job);

class COpenWorker {
public:
    COpenWorker() = default;
    ~COpenWorker();
    COpenWorker(const COpenWorker&) = delete;
    COpenWorker& operator=(const COpenWorker&) = delete;

    // Starts the open on a thread of its own, which posts WM_URL_OPENED to
    // the job's window when done. The previous worker must have been stopped.
    void Start(OpenJob job);
    // Aborts the open in progress (source and splitter) and waits for the
    // thread, at most the join limit: true when it ended (or none ran). One
    // that did not is logged, its host relay detached and its thread left
    // running with its manager; the caller must not use that manager again.
    bool Stop();
    void SetJoinLimit(DWORD milliseconds) { m_joinLimitMs = milliseconds; }
    bool Running() const;
    // Joins a worker that has posted its outcome, without aborting anything.
    void Finish();

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool left = false;  // Stop gave up on it
    };
    std::thread m_thread;
    std::shared_ptr<State> m_state;
    std::shared_ptr<playergraph::CFilterGraphManager> m_manager;
    std::shared_ptr<playergraph::CGraphHostRelay> m_host;
    DWORD m_joinLimitMs = kOpenWorkerJoinMs;
};

}  // namespace playerui
