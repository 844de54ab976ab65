// The end of a Qt program in small: a QThread that a static's destructor stops
// at exit, the way Qt's D-Bus module stops its connection thread, and whose
// very last step (after QThread::wait() has returned, before the thread gives
// back its Qt thread record) is slow. That step prints "ended". With the
// argument "await" the program first asks for ui::AwaitEndingThreadsAtExit().
#include <QThread>

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "ui/ExitThreads.h"

namespace {

// A thread's own thread_local objects are destroyed after QThread::wait() has
// returned and before its Qt thread record is given back.
// Awaited, the step fits well inside the wait's limit. Not awaited, it is
// long enough that the process is gone before it ends, also on a busy
// machine where the sanitizers' own exit work takes a while.
std::chrono::milliseconds g_lastStepTime{2000};

struct SlowLastStep {
    ~SlowLastStep() {
        std::this_thread::sleep_for(g_lastStepTime);
        constexpr char kEnded[] = "ended\n";
        (void)!write(STDOUT_FILENO, kEnded, sizeof kEnded - 1);
    }
};

class EndingThread : public QThread {
    void run() override { thread_local SlowLastStep lastStep; }
};

struct StoppedAtExit {
    EndingThread thread;
    StoppedAtExit() { thread.start(); }
    ~StoppedAtExit() { thread.wait(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "await") == 0) {
        g_lastStepTime = std::chrono::milliseconds(300);
        ui::AwaitEndingThreadsAtExit();
    }
    // Made after the registration, so destroyed before the wait runs.
    static StoppedAtExit stopped;
    return 0;
}
