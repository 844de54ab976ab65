// Tests that start the player as a program of its own: the child process,
// waiting on a condition, and reading the frame number out of a grab of
// the player's main window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class QImage;

namespace bptest {

// A child process, killed by its id if the test leaves it running.
class CChild {
public:
    explicit CChild(const std::vector<std::string>& argv);
    ~CChild();
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    pid_t pid() const { return m_pid; }
    bool ended() const { return m_ended; }
    int status() const { return m_status; }
    // True when the process has ended; its exit status is kept.
    bool Poll();

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

// Checks `condition` every 50 ms until it holds (true) or `limit` passed (false).
template <typename Condition> bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The frame number (see FrameCode.h) in a grab of the whole main window
// showing a recording at 640 x 480 at 96 DPI; -1 when none is found. The
// video's top band is black at its right end (high bits of small numbers),
// below the light dialog; the band's first row gives the video's top.
int FrameInWindowGrab(const QImage& window);

}  // namespace bptest
