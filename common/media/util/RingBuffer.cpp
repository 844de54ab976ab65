#include "util/RingBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Counts a caller as inside the buffer for as long as it may touch the
// storage, so that Close can wait for it to leave before freeing.
class CRingBuffer::CallerScope {
public:
    explicit CallerScope(CRingBuffer& owner) : m_owner(owner) { ++m_owner.m_callersInside; }
    ~CallerScope() {
        if (--m_owner.m_callersInside == 0) m_owner.m_changed.notify_all();
    }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    CRingBuffer& m_owner;
};

namespace {

constexpr std::size_t kLargePage = 2 * 1024 * 1024;

// Only bytes that were written are ever read, so the block is not zeroed:
// the splitter's 163,840,000-byte buffer would otherwise be written whole
// (and every page of it faulted in) at each connection. A block of many
// megabytes is asked for in large pages: the first pass of the writer
// through it otherwise takes a page fault every 4 KB, a fifth of the
// demultiplexing time.
BYTE* AllocateStorage(std::size_t bytes) {
    void* block = nullptr;
    if (bytes >= 4 * kLargePage) {
        const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        block = std::aligned_alloc(kLargePage, rounded);
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);  // a hint; refused, small pages serve
    } else {
        block = std::malloc(bytes);
    }
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<BYTE*>(block);
}

}  // namespace

void CRingBuffer::FreeStorage::operator()(BYTE* p) const { std::free(p); }

CRingBuffer::CRingBuffer(LONG capacity)
    : m_capacity(capacity > 0 ? capacity : 0),
      m_buffer(AllocateStorage(static_cast<std::size_t>(m_capacity) + 1)) {}

CRingBuffer::~CRingBuffer() { Close(); }

LONG CRingBuffer::Write(const BYTE* data, LONG length) { return Transfer(nullptr, data, length); }

LONG CRingBuffer::Read(BYTE* data, LONG length) { return Transfer(data, nullptr, length); }

// One body for both directions: exactly one of readTo / writeFrom is used,
// chosen by which side the caller is (a null pointer for the other side).
LONG CRingBuffer::Transfer(BYTE* readTo, const BYTE* writeFrom, LONG length) {
    const bool writing = readTo == nullptr;
    std::unique_lock lock(m_lock);
    if (m_closed) return kClosed;
    // A request larger than the whole buffer could never be satisfied and
    // would block its caller for good.
    if (length < 0 || length > m_capacity) return kClosed;
    CallerScope inside(*this);
    bool& abortPending = writing ? m_writerAbort : m_readerAbort;
    for (;;) {
        const LONG available = writing ? m_capacity - m_count : m_count;
        if (available >= length) break;
        // An abort wins over data or space that arrived at the same time.
        if (abortPending) {
            abortPending = false;
            return kAborted;
        }
        if (m_closed) return kAborted;
        m_changed.wait(lock);
    }
    if (length > 0 && (writing ? writeFrom == nullptr : readTo == nullptr)) return 0;
    if (writing) {
        CopyIn(writeFrom, length);
        m_count += length;
        if (m_count > 0) m_hasData = true;
    } else {
        CopyOut(readTo, length);
        m_count -= length;
        if (m_count <= 0) m_hasData = false;
    }
    m_changed.notify_all();
    return length;
}

void CRingBuffer::CopyIn(const BYTE* data, LONG length) {
    const LONG tail = m_capacity - m_writeIndex;
    if (tail < length) {
        std::memcpy(&m_buffer[m_writeIndex], data, static_cast<std::size_t>(tail));
        std::memcpy(&m_buffer[0], data + tail, static_cast<std::size_t>(length - tail));
        m_writeIndex = length - tail;
        return;
    }
    if (length > 0) std::memcpy(&m_buffer[m_writeIndex], data, static_cast<std::size_t>(length));
    m_writeIndex += length;
    if (m_writeIndex == m_capacity) m_writeIndex = 0;
}

void CRingBuffer::CopyOut(BYTE* data, LONG length) {
    const LONG tail = m_capacity - m_readIndex;
    if (tail < length) {
        std::memcpy(data, &m_buffer[m_readIndex], static_cast<std::size_t>(tail));
        std::memcpy(data + tail, &m_buffer[0], static_cast<std::size_t>(length - tail));
        m_readIndex = length - tail;
        return;
    }
    if (length > 0) std::memcpy(data, &m_buffer[m_readIndex], static_cast<std::size_t>(length));
    m_readIndex += length;
    if (m_readIndex == m_capacity) m_readIndex = 0;
}

LONG CRingBuffer::Count() {
    std::lock_guard lock(m_lock);
    return m_count;
}

bool CRingBuffer::HasData() {
    std::lock_guard lock(m_lock);
    return m_hasData;
}

void CRingBuffer::AbortReader() {
    std::lock_guard lock(m_lock);
    m_readerAbort = true;
    m_changed.notify_all();
}

void CRingBuffer::AbortWriter() {
    std::lock_guard lock(m_lock);
    m_writerAbort = true;
    m_changed.notify_all();
}

void CRingBuffer::Abort() {
    AbortReader();
    AbortWriter();
}

void CRingBuffer::Reset() {
    std::lock_guard lock(m_lock);
    m_writeIndex = 0;
    m_readIndex = 0;
    m_count = 0;
    m_hasData = false;
    m_changed.notify_all();
}

void CRingBuffer::Close() {
    std::unique_lock lock(m_lock);
    m_closed = true;
    m_changed.notify_all();
    // Storage is freed only once no caller can still be copying into or
    // out of it.
    m_changed.wait(lock, [this] { return m_callersInside == 0; });
    m_buffer.reset();
    m_count = 0;
    m_hasData = false;
}
