#include "datasource/DiskDataSourceBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "datasource/CacheIdentity.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace {

// Preloaded parts are copied at most this much at a time.
constexpr std::uint64_t kPreloadBlock = 400000;
// A file another process makes under the copy's name between its removal and
// the new file's creation is removed again, this many times at most.
constexpr int kCreateAttempts = 3;

struct FileGroup {
    std::vector<const char*> recording;
    std::vector<const char*> sideFiles;
};

// Every file of one recording, by container family, as name endings that
// replace the cache file's extension.
const FileGroup& GroupOf(VIDEO_MODE mode) {
    static const FileGroup none;
    static const FileGroup kvz{{".kvz", ".xml", "-post.kvz", ".idx"}, {"-post.kvz"}};
    static const FileGroup avi{{".avi", ".pre", ".idx1"}, {".pre", ".idx1"}};
    static const FileGroup mkv{{".mkv", ".xml", "_head.mkv", ".idx2", ".vtt"}, {"_head.mkv", ".idx2"}};
    static const FileGroup mp4{{".mp4", ".xml", "_head.mp4", ".idx3"}, {"_head.mp4", ".idx3"}};
    switch (ContainerOf(mode)) {
        case Container::Kvz: return kvz;
        case Container::RurOv: return avi;
        case Container::Matroska: return mkv;
        case Container::Mp4: return mp4;
        case Container::Undefined: break;
    }
    return none;
}

std::string WithoutExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

}  // namespace

CDiskDataSourceBuffer::CDiskDataSourceBuffer(BOOL bClearCache, BOOL bPlayLocal)
    : m_bClearCache(bClearCache), m_bPlayLocal(bPlayLocal) {}

CDiskDataSourceBuffer::~CDiskDataSourceBuffer() {
    // A later download of the recording made a copy of its own under the
    // name: that one, and the files beside it, are its to keep or delete.
    if (!m_path.empty() && HoldsItsPath()) {
        const BOOL complete = IsComplete();
        if (m_bClearCache || !complete) {
            DeleteGroup(false);
            std::remove(m_path.c_str());
        } else if (m_bPlayLocal) {
            DeleteGroup(true);
        }
    }
    if (m_fd >= 0) close(m_fd);
}

bool CDiskDataSourceBuffer::HoldsItsPath() const {
    struct stat now {};
    return m_fd >= 0 && stat(m_path.c_str(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode;
}

std::string CDiskDataSourceBuffer::OpenFailure() const {
    return m_openErrno == 0 ? std::string() : std::error_code(m_openErrno, std::generic_category()).message();
}

void CDiskDataSourceBuffer::DeleteGroup(bool sideFilesOnly) {
    const FileGroup& group = GroupOf(m_videoMode);
    const std::string stem = WithoutExtension(m_path);
    std::string record = stem;
    record += WideToUtf8(kIdentityRecordExtension);
    // The record goes with the recording; with the side files alone only
    // their lines go.
    if (!sideFilesOnly) std::remove(record.c_str());
    std::vector<std::wstring> removed;
    for (const char* ending : sideFilesOnly ? group.sideFiles : group.recording) {
        std::string file = stem;
        file += ending;
        std::remove(file.c_str());
        removed.push_back(Utf8ToWide(file));
    }
    if (sideFilesOnly) ForgetCachedCopies(Utf8ToWide(record), removed);
}

BOOL CDiskDataSourceBuffer::Open(LONGLONG llSize, const std::wstring& name, const std::wstring& directory,
                                 VIDEO_MODE mode) {
    FILE_LOG(LOG_INFO) << "CDiskDataSourceBuffer::Open(ENTERING)";
    CAutoLock lock(&m_lock);
    m_llSize = llSize;
    m_llWritten = 0;
    m_llReadPos = 0;
    m_videoMode = mode;
    if (name.empty() || directory.empty()) return FALSE;
    m_path = WideToUtf8(directory + name);
    // Always a new file, never the old one emptied: a player still reading an
    // earlier copy under this name, or another download of the recording
    // (which may be another version of it), keeps its own bytes, and this
    // download is never mixed with theirs.
    for (int attempt = 0; attempt < kCreateAttempts && m_fd < 0; ++attempt) {
        if (unlink(m_path.c_str()) != 0 && errno != ENOENT) break;
        m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    struct stat made {};
    if (m_fd >= 0 && fstat(m_fd, &made) != 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        m_openErrno = errno != 0 ? errno : EEXIST;
        m_path.clear();
    } else {
        m_device = made.st_dev;
        m_inode = made.st_ino;
    }
    FILE_LOG(LOG_INFO) << "CDiskDataSourceBuffer::Open(EXITING)";
    return m_fd >= 0 ? TRUE : FALSE;
}

BOOL CDiskDataSourceBuffer::Preload(const CFetchedRanges& fetched) {
    std::vector<char> block;
    for (const CFetchedRanges::Range& range : fetched.Ranges()) {
        std::uint64_t done = 0;
        while (done < range.length) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPreloadBlock, range.length - done));
            block.resize(n);
            if (!fetched.Read(range.offset + done, block.data(), n)) return FALSE;
            std::size_t written = 0;
            while (written < n) {
                const ssize_t w = pwrite(m_fd, block.data() + written, n - written,
                                         static_cast<off_t>(range.offset + done + written));
                if (w <= 0) return FALSE;
                written += static_cast<std::size_t>(w);
            }
            done += n;
        }
        CAutoLock lock(&m_lock);
        m_preloaded.push_back(range);
    }
    return TRUE;
}

LONGLONG CDiskDataSourceBuffer::ReadableEnd(LONGLONG llPos) const {
    LONGLONG end = llPos;
    // Each step moves past a written or preloaded stretch; the preloaded
    // ranges never touch, so the loop ends after at most one step each.
    for (size_t steps = 0; steps <= m_preloaded.size(); ++steps) {
        if (end < m_llWritten) {
            end = m_llWritten;
            continue;
        }
        const auto holding = std::find_if(m_preloaded.begin(), m_preloaded.end(), [&](const CFetchedRanges::Range& r) {
            return static_cast<LONGLONG>(r.offset) <= end && end < static_cast<LONGLONG>(r.End());
        });
        if (holding == m_preloaded.end()) break;
        end = static_cast<LONGLONG>(holding->End());
    }
    // Nothing past the recording's end, which a download that ended short moves.
    return std::min(end, m_llSize);
}

DWORD CDiskDataSourceBuffer::Read(void* pBuffer, DWORD dwBytes) {
    CAutoLock lock(&m_lock);
    if (dwBytes == 0 || m_fd < 0) return 0;
    // Only bytes appended or preloaded are served, so a reader never sees a hole.
    const LONGLONG available = ReadableEnd(m_llReadPos) - m_llReadPos;
    if (available <= 0) return 0;
    const size_t wanted = static_cast<size_t>(available < dwBytes ? available : dwBytes);
    const ssize_t n = pread(m_fd, pBuffer, wanted, static_cast<off_t>(m_llReadPos));
    if (n <= 0) return 0;
    m_llReadPos += n;
    return static_cast<DWORD>(n);
}

DWORD CDiskDataSourceBuffer::Write(const void* pBuffer, DWORD dwBytes) {
    // Appends go past the written count, where no reader looks, so the file
    // write runs outside the lock and readers keep reading meanwhile; only
    // the count moves under it, once the bytes are in the file.
    std::lock_guard append(m_appendLock);
    int fd = -1;
    LONGLONG at = 0;
    {
        CAutoLock lock(&m_lock);
        fd = m_fd;
        at = m_llWritten;
    }
    if (fd < 0) {
        m_writeErrno = EBADF;
        return 0;
    }
    const auto* bytes = static_cast<const char*>(pBuffer);
    DWORD written = 0;
    while (written < dwBytes) {
        const ssize_t n = pwrite(fd, bytes + written, dwBytes - written, static_cast<off_t>(at + written));
        if (n <= 0) {
            m_writeErrno = n < 0 ? errno : ENOSPC;
            return 0;
        }
        written += static_cast<DWORD>(n);
    }
    CAutoLock lock(&m_lock);
    m_llWritten += written;
    return written;
}

std::string CDiskDataSourceBuffer::WriteFailure() const {
    std::lock_guard append(m_appendLock);
    return m_writeErrno == 0 ? std::string() : std::error_code(m_writeErrno, std::generic_category()).message();
}

BOOL CDiskDataSourceBuffer::Skip(LONGLONG llBytes) {
    if (llBytes < 0) return FALSE;
    CAutoLock lock(&m_lock);
    m_llReadPos += llBytes;
    return TRUE;
}

BOOL CDiskDataSourceBuffer::SetPos(LONGLONG llPos) {
    if (llPos < 0) return FALSE;
    CAutoLock lock(&m_lock);
    if (m_fd < 0) return FALSE;
    m_llReadPos = llPos;
    return TRUE;
}

LONGLONG CDiskDataSourceBuffer::GetPos() {
    CAutoLock lock(&m_lock);
    return m_llReadPos;
}

LONGLONG CDiskDataSourceBuffer::GetWritten() {
    CAutoLock lock(&m_lock);
    return m_llWritten;
}

HRESULT CDiskDataSourceBuffer::GetSize(LONGLONG* pllSize) {
    CAutoLock lock(&m_lock);
    if (m_llSize < 0) return E_UNEXPECTED;
    *pllSize = m_llSize;
    return S_OK;
}

void CDiskDataSourceBuffer::EndAt(LONGLONG llSize) {
    CAutoLock lock(&m_lock);
    m_llSize = std::min(llSize, m_llWritten);
}

void CDiskDataSourceBuffer::SetComplete() {
    CAutoLock lock(&m_lock);
    m_bComplete = TRUE;
}

BOOL CDiskDataSourceBuffer::IsComplete() {
    CAutoLock lock(&m_lock);
    return m_bComplete;
}
