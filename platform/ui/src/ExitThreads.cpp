#include "ui/ExitThreads.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace ui {
namespace {

// Long enough for a thread that a loaded machine left waiting for a core; a
// thread that is not ending at all delays the exit by this much, once.
constexpr std::chrono::milliseconds kEndingThreadsWait{1000};

std::size_t ThreadsOfThisProcess() {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return ec ? 1 : count;
}

void AwaitOtherThreadsEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kEndingThreadsWait;
    while (ThreadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void AwaitEndingThreadsAtExit() {
    static std::once_flag registered;
    // Exit handlers run in the reverse order of their registration: this one
    // after the destructors of statics made later (Qt makes the owner of its
    // D-Bus thread on first use) and before the libraries' own clean-up,
    // which comes last.
    std::call_once(registered, [] { std::atexit(AwaitOtherThreadsEnd); });
}

}  // namespace ui
