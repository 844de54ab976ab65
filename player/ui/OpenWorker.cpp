#include "OpenWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "PlayerMessages.h"
#include "log/FILELog.h"
#include "ui/Window.h"

namespace playerui {
namespace {

constexpr int kProgressStarted = 10;
constexpr int kProgressOpened = 70;
constexpr int kProgressDone = 80;
constexpr std::chrono::milliseconds kAbortRepeat(100);

// Changed only under a worker's state lock; read by whoever must know that
// no left worker still runs (the program's end, tests).
std::atomic<int> g_leftWorkers{0};

}  // namespace

int LeftOpenWorkers() { return g_leftWorkers.load(); }

HRESULT PerformPlayerOpen(const OpenJob& job) {
    const auto progress = [&job](int percent) {
        if (job.progress)
            job.progress(percent);
    };
    progress(kProgressStarted);
    playergraph::CFilterGraphManager& manager = *job.manager;
    HRESULT hr = manager.Open(job.url, job.videoWindow, job.expectedMode);
    manager.RevokeSourceFilterCookie();
    if (SUCCEEDED(hr) && job.multiFile) {
        hr = manager.GetInterviewRoomFileStartTimes();
        if (FAILED(hr)) {
            FILE_LOG(LOG_WARNING)
                << "CKVZPlayerDlg::PerformPlayerOpen() - ConfigureInterviewRoomFileStartTimes() FAILED";
        }
    }
    progress(kProgressOpened);
    progress(kProgressDone);
    return hr;
}

COpenWorker::~COpenWorker() { Stop(); }

void COpenWorker::Start(OpenJob job) {
    Stop();
    job.manager->ClearFilterAbort();
    m_manager = job.manager;
    m_host = job.host;
    m_state = std::make_shared<State>();
    m_thread = std::thread([job = std::move(job), state = m_state]() mutable {
        const HRESULT hr = PerformPlayerOpen(job);
        if (SUCCEEDED(hr)) {
            FILE_LOG(LOG_INFO) << "CKVZPlayerDlg::PerformPlayerOpen() - m_pGraphManager->Open() SUCCEEDED, posting "
                                  "WM_URL_OPENED<TRUE>";
        } else {
            FILE_LOG(LOG_DEBUG) << "CKVZPlayerDlg::PerformPlayerOpen() - m_pGraphManager->Open() FAILED, posting "
                                   "WM_URL_OPENED<FALSE>";
        }
        // A handle, not a pointer: a window already gone just drops it.
        ::PostMessage(job.notifyWindow, playergraph::WM_URL_OPENED, UrlOpenedWParam(job.sequence, SUCCEEDED(hr)),
                      static_cast<LPARAM>(hr));
        // Let go of the graph before saying so: for a worker that was left,
        // the last share is this one, and whoever waits for left workers to
        // end expects the graph torn down by then.
        job = OpenJob{};
        std::lock_guard lock(state->lock);
        state->done = true;
        if (state->left)
            --g_leftWorkers;
        state->ended.notify_all();
    });
}

bool COpenWorker::Running() const {
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->lock);
    return !m_state->done;
}

void COpenWorker::Finish() {
    if (!m_thread.joinable())
        return;
    m_thread.join();
    m_manager.reset();
    m_host.reset();
    m_state.reset();
}

bool COpenWorker::Stop() {
    if (!m_thread.joinable())
        return true;
    // The abort is repeated while waiting: a filter may start its reads
    // only after an earlier abort reached it, and must be stopped then too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_joinLimitMs);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        m_manager->SetClosing(TRUE);
        m_manager->AbortFilters();
        std::unique_lock lock(m_state->lock);
        ended = m_state->ended.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kAbortRepeat),
                                          [this] { return m_state->done; });
    }
    if (!ended) {
        std::lock_guard lock(m_state->lock);
        ended = m_state->done;
        if (!ended) {
            m_state->left = true;
            ++g_leftWorkers;
        }
    }
    if (ended) {
        m_thread.join();
    } else {
        // Stuck in a call that ignores the abort. Once its relay is
        // detached nothing of the window is reachable from the thread: it
        // keeps its own share of the manager and the graph, and ends (or the
        // process does) without us.
        if (m_host)
            m_host->Detach();
        FILE_LOG(LOG_WARNING) << "CKVZPlayerDlg - the open worker did not end within " << m_joinLimitMs
                              << " ms of its abort; left running, cut off from the window";
        m_thread.detach();
    }
    m_manager.reset();
    m_host.reset();
    m_state.reset();
    return ended;
}

}  // namespace playerui
