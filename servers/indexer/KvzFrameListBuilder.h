// The frame lists of a KVZ recording (one file, or an interview-room set read
// as one byte stream): read from the index entry before the displayed time,
// collecting the times of that camera's frame boxes. Previous: the frames up
// to the displayed one. Next: the frames after it up to the next key frame
// and the one after that, which closes the key frame's duration.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FrameListBuilder.h"
#include "IndexEntry.h"

// Where the boxes are read from: a file, the files of a set, or memory.
class IKvzByteSource {
public:
    virtual ~IKvzByteSource() = default;
    // Makes the bytes ready; their count in *size.
    virtual HRESULT Open(ULONGLONG* size) = 0;
    // The read size the source is best read in.
    virtual ULONGLONG PreferredChunk() const = 0;
    // Up to `count` bytes at `pos`; fewer only at the end.
    virtual HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) = 0;
};

// The buffer the boxes are read into, kept by the caller from one query to the
// next. A local file is read 8 MB at a time: a block that large is asked for
// in large pages, since writing a new block first takes a page fault every
// 4 KB, most of the first step's time.
class CKvzReadBuffer {
public:
    // At least `size` bytes; false when they cannot be had. What earlier reads
    // left in it stays.
    bool Reserve(size_t size);
    BYTE* Data() { return m_data.get(); }

private:
    struct Free {
        void operator()(BYTE* p) const { std::free(p); }
    };
    std::unique_ptr<BYTE, Free> m_data;
    size_t m_size = 0;
};

class CKvzFrameListBuilder final : public IFrameListBuilder {
public:
    // `entries`: the camera's key-frame entries, not empty; they, the source,
    // the abort flag and the read buffer must outlive the builder. `method`
    // names the query in the log. The buffer is kept by the caller from one
    // query to the next: it grows to the source's read size once, not per
    // query.
    CKvzFrameListBuilder(const IndexDeque& entries, IKvzByteSource& source, const std::atomic<bool>& abort,
                         const char* method, CKvzReadBuffer& buffer)
        : m_entries(entries), m_source(source), m_abort(abort), m_method(method), m_buffer(buffer) {}

    HRESULT PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;
    HRESULT NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) override;

private:
    HRESULT Frames(const FrameListQuery& query, bool previous, std::vector<FRAME_INFO>* list);
    LONGLONG Unwrapped(ULONG time) const;
    // Calls onFrame(time, key) for each frame box of the camera in the buffer
    // until it answers true; *pConsumed up to the start of an incomplete box.
    template <typename OnFrame>
    bool WalkFrames(const FrameListQuery& query, const BYTE* buffer, LONG length, LONG* pConsumed,
                    OnFrame onFrame) const;
    bool CollectPrevious(std::vector<LONGLONG>& times, const FrameListQuery& query, const BYTE* buffer, LONG length,
                         LONG* pConsumed) const;
    bool CollectNext(std::vector<LONGLONG>& times, bool& keySeen, const FrameListQuery& query, const BYTE* buffer,
                     LONG length, LONG* pConsumed) const;

    const IndexDeque& m_entries;
    IKvzByteSource& m_source;
    const std::atomic<bool>& m_abort;
    const char* m_method;
    CKvzReadBuffer& m_buffer;
    // The wrap state of the entries: box times before the first entry's time
    // in a wrapping stream are counted past the wrap.
    bool m_wraps = false;
    ULONG m_firstCTS = 0;
};
