#include "SpawnSupport.h"

#include <QImage>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "FrameCode.h"

extern char** environ;

namespace bptest {

namespace {

// Layout of the main window for a recording shown at 640 x 480 at 96 DPI:
// the video's left edge in the dialog, and its size.
constexpr int kVideoLeft = 210;
constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 480;

}  // namespace

CChild::CChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child takes the end-of-session signals with their default actions,
    // as a program the desktop starts does, even when the tests run in the
    // background of a shell (which has them ignored).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&m_pid, args[0], nullptr, &attr, args.data(), environ) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attr);
}

CChild::~CChild() {
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool CChild::Poll() {
    if (m_ended || m_pid <= 0) return m_ended;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
    return m_ended;
}

int FrameInWindowGrab(const QImage& window) {
    const QImage gray = window.convertToFormat(QImage::Format_Grayscale8);
    const int probeX = kVideoLeft + kVideoWidth - kVideoWidth / 32;
    const int bandRows = kVideoHeight / 12;
    if (gray.width() < kVideoLeft + kVideoWidth) return -1;
    const auto dark = [&](int y) { return gray.constScanLine(y)[probeX] < 40; };
    for (int top = 0; top + kVideoHeight <= gray.height(); ++top) {
        if (!dark(top) || !dark(top + bandRows / 2) || !dark(top + bandRows - 2)) continue;
        return framecode::ReadFrameCode(gray.constScanLine(top) + kVideoLeft, kVideoWidth, kVideoHeight,
                                        gray.bytesPerLine());
    }
    return -1;
}

}  // namespace bptest
