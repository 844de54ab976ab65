// The video decoder's picture buffers, handed to libavcodec through its
// get_buffer2 callback instead of libavcodec's own pool.
//
// libavcodec's pool zeroes every new buffer and lives only as long as the
// codec. A 1080p picture is 3 MB: the first use of each new buffer costs a
// page fault per 4 kB page plus the zeroing, and the pictures a seek decodes
// are kept for backward steps, so each seek into a new group takes fresh
// buffers. Here a buffer is one anonymous mapping (zeroed by the system,
// never by us), and the pool outlives the codec: a stop and restart of the
// graph finds its buffers ready.
//
// The mappings keep to small pages. The system zeroes a huge page whole at
// its first touch, and on a busy virtual machine that zeroing ran at a
// fraction of its usual speed in some runs (fresh 2 MB blocks wait for the
// host to back them): half of a seek's time, the seek 100 to 200 ms slower
// than the same seek in other runs. Small pages cost more faults, but a
// seek takes as long each time.
//
// The first seek after an open would still pay for every buffer it keeps:
// the open itself decodes one picture and maps only a few. So once the
// picture size is known, a thread of the pool maps and fills in the buffers
// the decoder says a seek will want, one by one, while the reviewer looks at
// the first picture; the codec takes those before it maps new ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

class CPictureBufferPool {
public:
    CPictureBufferPool() = default;
    ~CPictureBufferPool();
    CPictureBufferPool(const CPictureBufferPool&) = delete;
    CPictureBufferPool& operator=(const CPictureBufferPool&) = delete;

    // Installs the pool as `codec`'s get_buffer2 (before avcodec_open2).
    void Attach(AVCodecContext* codec);

    // How many buffers to make ready in the background once the first
    // picture's size is known (0: none). Only the pool's first picture size
    // is prepared for: a size that changes within a recording is rare.
    void PrepareAhead(size_t buffers);

    // Buffers mapped since the pool was made, those made ready in the
    // background included (it waits for them): a pool that recycles stops
    // counting up.
    size_t BuffersMade() const;

private:
    static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
    int Fill(AVCodecContext* codec, AVFrame* frame);
    static AVBufferRef* Allocate(void* opaque, size_t size);  // opaque: the pool
    void Prepare(size_t size, size_t buffers);  // the preparing thread
    void ForgetPrepared();                      // under m_lock

    mutable std::mutex m_lock;  // get_buffer2 runs on the codec's frame threads
    mutable std::condition_variable m_prepared;
    AVBufferPool* m_pool = nullptr;
    size_t m_size = 0;  // bytes of each buffer of m_pool
    size_t m_made = 0;
    size_t m_prepareAhead = 0;
    std::vector<uint8_t*> m_ready;  // mapped and filled in, of m_size; taken before new ones are mapped
    bool m_preparing = false;
    bool m_stopPreparing = false;
    std::thread m_preparer;
};
