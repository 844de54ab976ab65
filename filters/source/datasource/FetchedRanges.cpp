/*
 * Collects scattered byte ranges of a recording in one local file and remembers which of them are
 * really there. Create makes the file and starts with an empty range list; Store copies a fetched
 * file to its offset and only then lists the range. Read and CopyOut both ask Holds first, so a
 * hole is refused instead of being returned as zeros. File access goes through pread and pwrite
 * with explicit offsets, so no call depends on a file position left by another.
 */
#include "datasource/FetchedRanges.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Copies move at most this much at a time.
constexpr std::size_t kCopyBlock = 400000;

// Reads errno, so it has to run straight after the failed call, before any cleanup that could
// overwrite the value.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Closes its descriptor on every return path. A negative value from a failed open is accepted and
// left alone, and copying is disabled so that no descriptor is closed twice.
struct ScopedFd {
    explicit ScopedFd(int value) : fd(value) {}
    ~ScopedFd() {
        if (fd >= 0) close(fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    const int fd;
};

// Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`.
bool CopyBytes(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length) {
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, length)));
    std::uint64_t done = 0;
    while (done < length) {
        // The last round is cut to what remains: with full reads, 1,000,000 bytes go as 400,000,
        // 400,000 and 200,000. A length of 0 skips the loop and succeeds.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
        const ssize_t got = pread(from, block.data(), want, static_cast<off_t>(fromOffset + done));
        // A result of 0 means the source ended before `length` bytes, which counts as failure just
        // like a read error.
        if (got <= 0) return false;
        std::size_t written = 0;
        // pwrite may accept fewer bytes than offered, so the rest of the block is offered again,
        // at an offset moved on by the same amount.
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = pwrite(to, block.data() + written, static_cast<std::size_t>(got) - written,
                                     static_cast<off_t>(toOffset + done + written));
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

CFetchedRanges::~CFetchedRanges() {
    if (m_fd >= 0) close(m_fd);
}

bool CFetchedRanges::Create(const std::string& path, std::string* error) {
    if (m_fd >= 0) close(m_fd);
    m_ranges.clear();
    m_path = path;
    // A new file, not the old one emptied: another open of the recording may
    // still read the parts it fetched into a file of this name.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = SystemError("cannot replace", path);
        return false;
    }
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0) *error = SystemError("cannot create", path);
    return m_fd >= 0;
}

bool CFetchedRanges::Store(std::uint64_t offset, std::uint64_t length, const std::string& fetched, std::string* error) {
    if (m_fd < 0) {
        *error = "no local file holds the fetched parts";
        return false;
    }
    const ScopedFd from(open(fetched.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.fd < 0) {
        *error = SystemError("cannot open", fetched);
        return false;
    }
    if (!CopyBytes(from.fd, 0, m_fd, offset, length)) {
        *error = SystemError("cannot copy the fetched bytes from", fetched);
        return false;
    }
    // Listed only after the whole copy succeeded; bytes left by a copy that broke off stay
    // unlisted, and Holds does not vouch for them.
    Add({offset, length});
    return true;
}

void CFetchedRanges::Add(Range range) {
    if (range.length == 0) return;
    m_ranges.push_back(range);
    MergeByteRanges(m_ranges);
}

bool CFetchedRanges::Holds(std::uint64_t offset, std::uint64_t length) const {
    // Keeps offset + length from wrapping: offset 10 with length UINT64_MAX would otherwise end at
    // 9 and seem to lie inside a range.
    if (length > UINT64_MAX - offset) return false;
    // Merged ranges never touch, so one range holds all of it or none does.
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [&](const Range& r) { return r.offset <= offset && offset + length <= r.End(); });
}

bool CFetchedRanges::Read(std::uint64_t offset, void* buffer, std::uint64_t count) const {
    if (m_fd < 0 || !Holds(offset, count)) return false;
    auto* out = static_cast<char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = pread(m_fd, out + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool CFetchedRanges::CopyOut(std::uint64_t offset, std::uint64_t length, const std::string& path,
                             std::string* error) const {
    if (!Holds(offset, length)) {
        *error = "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) + " were not fetched";
        return false;
    }
    // Written whole under a name of its own, then put in place in one step:
    // a reader of the file of that name never sees it half written.
    std::string temp = path + ".part-XXXXXX";
    // The temporary name extends the target's own path, so both are in the same folder and rename
    // can replace the target in one step.
    const ScopedFd to(mkstemp(temp.data()));
    if (to.fd < 0) {
        *error = SystemError("cannot create", temp);
        return false;
    }
    if (!CopyBytes(m_fd, offset, to.fd, 0, length)) {
        *error = SystemError("cannot write", temp);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot put in place", path);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::uint64_t CFetchedRanges::BytesHeld() const {
    std::uint64_t total = 0;
    for (const Range& r : m_ranges) total += r.length;
    return total;
}
