#include "log/Output2FILE.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// The first write error not yet taken by TakeWriteError.
std::atomic<int> g_writeError{0};

void NoteWriteError(int error) {
    int none = 0;
    g_writeError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Writes all of `msg` to `fd`; a regular file opened for appending takes a
// single write as one unit.
void WriteAll(int fd, const std::string& msg) {
    const char* data = msg.data();
    std::size_t left = msg.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            NoteWriteError(n < 0 ? errno : ENOSPC);
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Keeps a stream from being closed by Replace while a line goes out on it.
std::mutex& StreamLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

FILE*& Output2FILE::Stream() {
    static FILE* pStream = stderr;
    return pStream;
}

void Output2FILE::Replace(FILE* stream) {
    FILE* previous = nullptr;
    {
        std::lock_guard lock(StreamLock());
        previous = Stream();
        Stream() = stream;
    }
    if (previous != nullptr && previous != stream && previous != stderr && previous != stdout) std::fclose(previous);
}

void Output2FILE::Output(const std::string& msg) {
    std::lock_guard lock(StreamLock());
    FILE* stream = Stream();
    if (stream == nullptr) return;
    // The stream's own lock keeps the threads of this deliverable apart;
    // anything buffered in the stream goes out first so the order holds.
    flockfile(stream);
    std::fflush(stream);
    const int fd = fileno(stream);
    if (fd >= 0) {
        WriteAll(fd, msg);
    } else {
        if (std::fputs(msg.c_str(), stream) < 0 || std::fflush(stream) != 0) NoteWriteError(errno);
    }
    funlockfile(stream);
}

int Output2FILE::TakeWriteError() { return g_writeError.exchange(0); }
