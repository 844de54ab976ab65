#include "OpenFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

OpenFileTable OpenFileTable::Scan(const std::string& folder) {
    OpenFileTable table;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    DIR* proc = opendir("/proc");
    if (!proc) return table;
    while (dirent* process = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // Another user's processes (and those gone meanwhile) cannot be read; they
        // cannot open the user's private cache either.
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        const int fd = open(fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* descriptors = fdopendir(fd);
        if (!descriptors) {
            close(fd);
            continue;
        }
        while (dirent* descriptor = readdir(descriptors)) {
            if (descriptor->d_name[0] == '.') continue;
            // The path first: only a file below the folder is looked at, so a
            // descriptor on a hung network share never stalls the close.
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dirfd(descriptors), descriptor->d_name, target, sizeof target);
            if (n <= 0 || static_cast<size_t>(n) < prefix.size() || std::memcmp(target, prefix.data(), prefix.size()) != 0)
                continue;
            struct stat st {};
            if (fstatat(dirfd(descriptors), descriptor->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            table.m_open.emplace(std::make_pair(st.st_dev, st.st_ino), static_cast<pid_t>(pid));
        }
        closedir(descriptors);
    }
    closedir(proc);
    return table;
}

pid_t OpenFileTable::Holder(dev_t device, ino_t inode) const {
    auto it = m_open.find(std::make_pair(device, inode));
    return it == m_open.end() ? 0 : it->second;
}

DeletionHandle::DeletionHandle(int folderFd, const std::string& name, dev_t device, ino_t inode,
                               const OpenFileTable& table)
    : m_folderFd(folderFd), m_name(name), m_device(device), m_inode(inode) {
    struct stat st {};
    if (fstatat(m_folderFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        m_error = errno;
        return;
    }
    if (!StillListed(st)) {
        m_state = State::Replaced;
        return;
    }
    if (const pid_t holder = table.Holder(device, inode)) {
        m_state = State::InUse;
        m_why = holder == getpid() ? "open in this player" : "open in process " + std::to_string(holder);
        return;
    }
    // Never blocks: a file another program holds a lease on answers at once.
    m_fd = openat(m_folderFd, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        if (errno == EWOULDBLOCK) {
            m_state = State::InUse;
            m_why = "held by another program";
            return;
        }
        if (errno == ELOOP) {
            m_state = State::Replaced;
            return;
        }
        // Unreadable by its owner (mode 000): no lease can be asked for, the
        // table of open files has answered.
        m_state = State::Ready;
        return;
    }
    if (fstat(m_fd, &st) != 0 || !StillListed(st)) {
        m_state = State::Replaced;
        return;
    }
    // The kernel tells a lease holder that another program opens the file
    // (an indexer, a backup, a virus scanner) with a signal, SIGIO unless
    // the descriptor names another, and SIGIO ends a process: the player
    // would die while it closes. Nobody here waits for the break (the lease
    // lasts only for the deletion), so the signal is one ignored by default
    // from the start, and sent nowhere once the lease stands (taking it
    // makes this process the receiver).
    fcntl(m_fd, F_SETSIG, SIGURG);
    // A write lease is granted only when no other descriptor, in this process
    // or another, has the file open: it catches what /proc does not show.
    if (fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0) {
        m_leased = true;
        fcntl(m_fd, F_SETOWN, 0);
    } else if (errno == EAGAIN) {
        m_state = State::InUse;
        m_why = "open in another program";
        return;
    }
    // Otherwise the file system grants no leases and the table has answered.
    m_state = State::Ready;
}

DeletionHandle::~DeletionHandle() {
    if (m_leased) fcntl(m_fd, F_SETLEASE, F_UNLCK);
    if (m_fd >= 0) close(m_fd);
}

bool DeletionHandle::StillListed(const struct stat& st) const {
    return S_ISREG(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode && st.st_nlink == 1 &&
           st.st_uid == geteuid();
}

bool DeletionHandle::Unlink() {
    if (m_state != State::Ready) {
        errno = EINVAL;
        return false;
    }
    // The name must still name the file examined above.
    struct stat st {};
    if (fstatat(m_folderFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!StillListed(st)) {
        m_state = State::Replaced;
        errno = ESTALE;
        return false;
    }
    return unlinkat(m_folderFd, m_name.c_str(), 0) == 0;
}
