// The lease a cache file is held under while it is deleted. Another program
// that opens the file in that moment (a file indexer, a backup, a virus
// scanner) breaks the lease, and the kernel tells the holder with a signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "OpenFiles.h"
#include "TestSupport.h"

namespace {

// The lease this process holds on `path`: F_WRLCK while whole, another type
// once a break is pending or when none was granted.
int LeaseOn(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return F_UNLCK;
    int lease = F_UNLCK;
    while (dirent* d = readdir(fds)) {
        char target[PATH_MAX];
        const ssize_t n = readlinkat(dirfd(fds), d->d_name, target, sizeof target);
        if (n <= 0 || std::string(target, size_t(n)) != path) continue;
        const int type = fcntl(std::atoi(d->d_name), F_GETLEASE);
        if (type >= 0 && type != F_UNLCK) lease = type;
    }
    closedir(fds);
    return lease;
}

TEST(DeletionLease, AnotherProgramOpeningTheFileWhileItIsLeasedDoesNotEndThePlayer) {
    bptest::TempDir dir;
    const std::string path = (dir / "rec.kvz").string();
    bptest::WriteFile(path, "recording");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t cleaner = fork();
    ASSERT_GE(cleaner, 0);
    if (cleaner == 0) {
        // The closing player, about to delete the file.
        close(ready[0]);
        const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        const OpenFileTable table = OpenFileTable::Scan(dir.path().string());
        {
            DeletionHandle handle(folder, "rec.kvz", st.st_dev, st.st_ino, table);
            const bool leased = handle.state() == DeletionHandle::State::Ready && LeaseOn(path) == F_WRLCK;
            const char said = leased ? 'L' : 'N';
            (void)!write(ready[1], &said, 1);
            if (!leased) _exit(0);
            // Until the other program's open breaks the lease.
            while (LeaseOn(path) == F_WRLCK) sched_yield();
        }
        _exit(0);
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    if (said != 'L') {
        waitpid(cleaner, nullptr, 0);
        GTEST_SKIP() << "this file system grants no leases";
    }
    // Returns once the holder gives the lease up (or has died).
    const int opened = open(path.c_str(), O_RDONLY);
    EXPECT_GE(opened, 0) << std::strerror(errno);
    if (opened >= 0) close(opened);

    int status = 0;
    ASSERT_EQ(waitpid(cleaner, &status, 0), cleaner);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
                                      << ")";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
