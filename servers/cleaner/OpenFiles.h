// Whether a cache file is in use: open in this player (the recording it
// plays while it closes) or in another running process (another player's
// download in progress). The file system lets a file be deleted while it is
// open, so the cleaner has to ask.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

// The files below a folder that processes hold open, as /proc shows them
// (every process of this user, this one included), taken once per clean-up.
class OpenFileTable {
public:
    // `folder` is a resolved path; only descriptors whose path lies below it
    // are examined, so no other file system is touched.
    static OpenFileTable Scan(const std::string& folder);
    // The id of a process that holds the file open, or 0.
    pid_t Holder(dev_t device, ino_t inode) const;

private:
    std::map<std::pair<dev_t, ino_t>, pid_t> m_open;
};

// A file opened to be deleted, after checks that it is still the file that
// was listed and that nobody holds it open. Where the file system grants
// leases, this one holds a write lease while it lives, so a process that
// opens the file in the meantime waits until it is gone.
class DeletionHandle {
public:
    enum class State {
        Ready,     // may be deleted
        InUse,     // `why` says by whom
        Replaced,  // the name names another file (or nothing) by now
        Failed,    // `error` is the errno
    };

    DeletionHandle(int folderFd, const std::string& name, dev_t device, ino_t inode, const OpenFileTable& table);
    ~DeletionHandle();
    DeletionHandle(const DeletionHandle&) = delete;
    DeletionHandle& operator=(const DeletionHandle&) = delete;

    State state() const { return m_state; }
    int error() const { return m_error; }
    const std::string& why() const { return m_why; }
    // Removes the name; false with errno set. Only in the Ready state.
    bool Unlink();

private:
    bool StillListed(const struct stat& st) const;

    int m_folderFd;
    std::string m_name;
    dev_t m_device;
    ino_t m_inode;
    int m_fd = -1;
    bool m_leased = false;
    State m_state = State::Failed;
    int m_error = 0;
    std::string m_why;
};
