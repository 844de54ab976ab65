/*
 * Serves bytes at a given offset from a regular file or from a buffer in memory. Neither source
 * keeps a read position, so reads need no order, and both answer with a short count, down to 0,
 * when the data ends.
 */
#include "mp4/Mp4ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mp4 {

std::unique_ptr<CMp4FileSource> CMp4FileSource::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The size is taken once here; Size() does not follow a file that grows later.
    return std::make_unique<CMp4FileSource>(Key{}, fd, static_cast<std::uint64_t>(st.st_size));
}

CMp4FileSource::~CMp4FileSource() { ::close(m_fd); }

std::size_t CMp4FileSource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) {
    std::size_t done = 0;
    // One pread may bring less than asked, so reading goes on until n bytes are there, the file
    // ends or an error comes.
    while (done < n) {
        ssize_t got = ::pread(m_fd, buffer + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t CMp4MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) {
    if (offset >= m_bytes.size()) return 0;
    // With 10 bytes held, offset 7 and n 8 give min(8, 3) = 3.
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bytes.size() - offset));
    // An empty box reads into an empty buffer, whose address may be null.
    if (count != 0) std::memcpy(buffer, m_bytes.data() + offset, count);
    return count;
}

}  // namespace mp4
