#include "SessionEndSignals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "log/FILELog.h"

namespace playerui {
namespace {

constexpr std::array<int, 3> kSessionEndSignals = {SIGTERM, SIGHUP, SIGINT};
constexpr std::array<const char*, kSessionEndSignals.size()> kSignalNames = {"SIGTERM", "SIGHUP", "SIGINT"};

// What the handler may touch: written before the handler is installed and
// after it is removed, read only inside it.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_writeFd{-1};
std::array<std::atomic<bool>, kSessionEndSignals.size()> g_handled{};

void SetDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Runs on whichever thread the system picks, so it does only what is safe
// inside a signal handler: hands the window's thread the signal through the
// socket, and gives every handled signal back its default action, so that a
// second one while the window closes (a close stuck in a wait) ends the
// program at once.
void OnSessionEndSignal(int signal) {
    const int savedErrno = errno;
    for (size_t i = 0; i < kSessionEndSignals.size(); ++i)
        if (g_handled[i].load())
            SetDefaultAction(kSessionEndSignals[i]);
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

CSessionEndSignals::CSessionEndSignals(QWidget* window) : m_window(window) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        FILE_LOG(LOG_WARNING) << "CSessionEndSignals - socketpair() FAILED (" << std::strerror(errno)
                              << "): logging out or closing the terminal ends the player without its closing steps";
        return;
    }
    m_readFd = fds[0];
    g_writeFd.store(fds[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { OnSignal(); });

    for (size_t i = 0; i < kSessionEndSignals.size(); ++i) {
        const int signal = kSessionEndSignals[i];
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnSessionEndSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kSessionEndSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        g_handled[i].store(true);
        if (sigaction(signal, &action, nullptr) != 0)
            g_handled[i].store(false);
    }
}

CSessionEndSignals::~CSessionEndSignals() {
    for (size_t i = 0; i < kSessionEndSignals.size(); ++i)
        if (g_handled[i].exchange(false))
            SetDefaultAction(kSessionEndSignals[i]);
    m_notifier.reset();
    const int writeFd = g_writeFd.exchange(-1);
    if (writeFd >= 0)
        ::close(writeFd);
    if (m_readFd >= 0)
        ::close(m_readFd);
}

void CSessionEndSignals::OnSignal() {
    unsigned char byte = 0;
    bool received = false;
    while (::read(m_readFd, &byte, 1) == 1)
        received = true;
    if (!received)
        return;
    const char* name = "a signal";
    for (size_t i = 0; i < kSessionEndSignals.size(); ++i)
        if (kSessionEndSignals[i] == byte)
            name = kSignalNames[i];
    FILE_LOG(LOG_INFO) << "CSessionEndSignals - " << name << " received: closing the player as its window closes";
    m_window->close();
}

}  // namespace playerui
