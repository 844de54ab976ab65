// One running player per user: an advisory lock on a file in the user's
// runtime folder (the cache folder where there is none). The system drops
// the lock when its holder ends in any way, so a lock file left behind by a
// crashed player is simply taken over.
#pragma once

#include <filesystem>

namespace playerui {

class CSingleInstanceLock {
public:
    CSingleInstanceLock() = default;
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    // Takes the lock, trying again for up to `waitMs` while another player
    // holds it (one that is closing gets the time to finish). False when
    // another player still runs.
    bool Acquire(int waitMs);
    void Release();

    static std::filesystem::path LockPath();

private:
    int m_fd = -1;
};

}  // namespace playerui
