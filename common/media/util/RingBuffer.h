// Fixed-capacity byte FIFO between one producer and one consumer. Reads and
// writes are all-or-nothing and block (without time-out) until they can be
// satisfied or an abort ends the wait.
#pragma once

#include "win32/Types.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class CRingBuffer {
public:
    // Results of Read and Write besides the transferred length.
    static constexpr LONG kAborted = -1;
    static constexpr LONG kClosed = -2;  // also: a request that can never be satisfied

    explicit CRingBuffer(LONG capacity);
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // Appends exactly `length` bytes, waiting for room. Returns `length`,
    // kAborted when a writer abort ended the wait, kClosed after Close or for
    // more bytes than the capacity, 0 when nothing could be copied.
    LONG Write(const BYTE* data, LONG length);
    // Removes exactly `length` bytes in FIFO order, waiting for data. Same
    // results as Write.
    LONG Read(BYTE* data, LONG length);

    LONG Count();
    LONG Capacity() const { return m_capacity; }
    // True while bytes are stored (set by a write, cleared by a read that
    // empties the buffer and by Reset).
    bool HasData();

    // An abort ends the current wait of that side, or, when nobody waits,
    // the next one (it stays pending until a wait consumes it, even across
    // Reset).
    void AbortReader();
    void AbortWriter();
    void Abort();

    // Empties the buffer; pending aborts stay pending.
    void Reset();

    // Aborts blocked callers, waits until every caller has left, then frees
    // the storage. Every later call returns kClosed. Safe to call twice.
    void Close();

private:
    class CallerScope;

    LONG Transfer(BYTE* readTo, const BYTE* writeFrom, LONG length);
    void CopyIn(const BYTE* data, LONG length);
    void CopyOut(BYTE* data, LONG length);

    const LONG m_capacity;
    std::mutex m_lock;
    std::condition_variable m_changed;  // data, space, abort, close and callers leaving
    struct FreeStorage {
        void operator()(BYTE* p) const;
    };
    std::unique_ptr<BYTE[], FreeStorage> m_buffer;
    LONG m_writeIndex = 0;
    LONG m_readIndex = 0;
    LONG m_count = 0;
    bool m_hasData = false;
    bool m_closed = false;
    bool m_readerAbort = false;
    bool m_writerAbort = false;
    int m_callersInside = 0;
};
