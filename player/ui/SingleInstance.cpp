#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace playerui {
namespace {

constexpr char kLockFileName[] = "BrevantPlayer.lock";
constexpr int kRetryStepMs = 100;

}  // namespace

CSingleInstanceLock::~CSingleInstanceLock() { Release(); }

std::filesystem::path CSingleInstanceLock::LockPath() {
    // Only absolute folders: a relative one would put the lock wherever the
    // program was started, and two instances would not see each other.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / kLockFileName;
    // The player's own private cache folder, never a shared one.
    const std::wstring cache = GetRecordingCacheFolder();
    return cache.empty() ? std::filesystem::path() : std::filesystem::path(WideToUtf8(cache)) / kLockFileName;
}

bool CSingleInstanceLock::Acquire(int waitMs) {
    if (m_fd >= 0)
        return true;
    const std::filesystem::path path = LockPath();
    if (path.empty())
        return true;  // no place for a lock: nothing to compare with, run
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;  // no place for a lock: nothing to compare with, run
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
    }
    // The holder's process id, for whoever looks at the file.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) < 0) {
        // informational only
    }
    m_fd = fd;
    return true;
}

void CSingleInstanceLock::Release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace playerui
