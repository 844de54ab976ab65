#include "dshowfilters/PictureBufferPool.h"

#include "dshowfilters/DecodedPictureCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <system_error>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Plane starts are aligned for the widest vector loads, and each plane is
// followed by slack that libavcodec's optimised code may read past its end.
constexpr size_t kPlaneAlign = 64;
constexpr size_t kPlaneSlack = 16 + kPlaneAlign;
constexpr int kPlanes = 4;
// Buffers made ready beforehand stay within this many bytes: at most a
// quarter of what the picture cache may hold, the memory the first seek
// would map anyway.
constexpr size_t kPrepareLimitBytes = kDecodedPictureCacheLimit / 4;
// The page size when the system does not say.
constexpr size_t kFallbackPage = 4096;

size_t RoundUp(size_t value, size_t to) {
    return (value + to - 1) / to * to;
}

size_t MappedLength(size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    return RoundUp(size, page > 0 ? size_t(page) : kFallbackPage);
}

// One mapping per buffer, in small pages (see the header); the system hands
// it out zeroed, its pages filled in at once. Page by page, each first touch
// is a fault of its own, and where faults are dear (a virtual machine, a
// busy one most) the decoding threads and the thread preparing buffers spent
// a seek's time faulting (a 1080p seek beside a parallel build: 208 against
// 150 ms in alternating runs, mpv 186 ms). A codec thread fills in its new
// buffer under the pool's lock: the others wait on the lock instead of
// filling in theirs at the same time, which was slower still (177 ms).
// `touch`: write to every page here as well (the preparing thread; the codec
// touches its own as it writes). Filled in by the system, a page can still
// cost a fault of its own at the first write from the process: on a virtual
// machine the host maps it only then. The codec's writes into prepared
// buffers met those faults one page at a time, on the way of the seek, in
// its copying of unchanged blocks: two thirds of a 1080p seek's decoding
// time on a busy machine (a seek of 300 ms against 130-240 ms with the
// pages written here beforehand).
uint8_t* Map(size_t length, bool touch) {
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* data = static_cast<uint8_t*>(mapped);
    // Only advice: where the system puts every large mapping on huge pages, this one stays off them.
    madvise(mapped, length, MADV_NOHUGEPAGE);
    // Only advice too: where the system cannot, the first writes fill in the pages.
    madvise(mapped, length, MADV_POPULATE_WRITE);
    if (touch) {
        const long page = sysconf(_SC_PAGESIZE);
        const size_t step = page > 0 ? size_t(page) : kFallbackPage;
        for (size_t offset = 0; offset < length; offset += step) static_cast<volatile uint8_t*>(data)[offset] = 0;
    }
    return data;
}

void Unmap(void* opaque, uint8_t* data) {
    munmap(data, reinterpret_cast<size_t>(opaque));
}

}  // namespace

CPictureBufferPool::~CPictureBufferPool() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopPreparing = true;
    }
    if (m_preparer.joinable()) m_preparer.join();
    ForgetPrepared();
    // Buffers still out (a picture kept downstream) keep the pool's memory
    // until they come back.
    av_buffer_pool_uninit(&m_pool);
}

void CPictureBufferPool::Attach(AVCodecContext* codec) {
    codec->opaque = this;
    codec->get_buffer2 = &CPictureBufferPool::GetBuffer;
}

void CPictureBufferPool::PrepareAhead(size_t buffers) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_prepareAhead = buffers;
}

size_t CPictureBufferPool::BuffersMade() const {
    std::unique_lock<std::mutex> lock(m_lock);
    m_prepared.wait(lock, [this] { return !m_preparing; });
    return m_made;
}

void CPictureBufferPool::ForgetPrepared() {
    const size_t length = MappedLength(m_size);
    for (uint8_t* data : m_ready) munmap(data, length);
    m_ready.clear();
}

// Each buffer is filled in outside the lock, so the codec's threads keep
// taking buffers meanwhile, and handed over as soon as it is ready. Stops
// when the pool goes or its picture size changes.
void CPictureBufferPool::Prepare(size_t size, size_t buffers) {
    const size_t length = MappedLength(size);
    for (size_t i = 0; i < buffers; ++i) {
        uint8_t* data = Map(length, true);
        if (data == nullptr) break;  // the codec will meet the shortage itself and say so
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopPreparing || m_size != size) {
            munmap(data, length);
            break;
        }
        m_ready.push_back(data);
        ++m_made;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_preparing = false;
    m_prepared.notify_all();
}

int CPictureBufferPool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Palettes, hardware frames and codecs that cannot take our buffers keep libavcodec's own.
    if (format == nullptr || (format->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
        (codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, flags);
    return static_cast<CPictureBufferPool*>(codec->opaque)->Fill(codec, frame);
}

// The layout libavcodec's own pool gives: the picture padded as the codec
// asks, line lengths on its alignment (widened until every plane's is).
int CPictureBufferPool::Fill(AVCodecContext* codec, AVFrame* frame) {
    const AVPixelFormat pixels = AVPixelFormat(frame->format);
    int width = frame->width;
    int height = frame->height;
    int lineAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(codec, &width, &height, lineAlign);
    int lines[kPlanes] = {};
    for (bool aligned = false; !aligned;) {
        if (av_image_fill_linesizes(lines, pixels, width) < 0) return AVERROR(EINVAL);
        width += width & ~(width - 1);  // the next try doubles the lowest bit set
        aligned = true;
        for (int i = 0; i < kPlanes; ++i) aligned = aligned && (lineAlign[i] == 0 || lines[i] % lineAlign[i] == 0);
    }
    ptrdiff_t strides[kPlanes] = {};
    for (int i = 0; i < kPlanes; ++i) strides[i] = lines[i];
    size_t planeSizes[kPlanes] = {};
    if (av_image_fill_plane_sizes(planeSizes, pixels, height, strides) < 0) return AVERROR(EINVAL);
    size_t offsets[kPlanes] = {};
    size_t total = 0;
    for (int i = 0; i < kPlanes; ++i) {
        if (planeSizes[i] == 0) continue;
        if (planeSizes[i] > size_t(INT_MAX)) return AVERROR(EINVAL);
        offsets[i] = total;
        total = RoundUp(total + planeSizes[i] + kPlaneSlack, kPlaneAlign);
    }
    AVBufferRef* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pool == nullptr || m_size != total) {
            // A new picture size: pictures of the old one return to the old
            // pool, which frees itself once the last is back.
            av_buffer_pool_uninit(&m_pool);
            ForgetPrepared();
            m_pool = av_buffer_pool_init2(total, this, &CPictureBufferPool::Allocate, nullptr);
            m_size = total;
            if (m_pool == nullptr) return AVERROR(ENOMEM);
            if (m_prepareAhead > 0 && !m_preparer.joinable()) {
                const size_t buffers = std::min(m_prepareAhead, kPrepareLimitBytes / MappedLength(total));
                try {
                    // Set after the start: the thread cannot finish before this lock is let go.
                    m_preparer = std::thread(&CPictureBufferPool::Prepare, this, total, buffers);
                    m_preparing = true;
                } catch (const std::system_error&) {
                    // No thread to spare: the codec maps its buffers as it needs them.
                }
            }
        }
        buffer = av_buffer_pool_get(m_pool);
        if (buffer == nullptr) return AVERROR(ENOMEM);
    }
    frame->buf[0] = buffer;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        const bool used = i < kPlanes && planeSizes[i] != 0;
        frame->data[i] = used ? buffer->data + offsets[i] : nullptr;
        frame->linesize[i] = used ? lines[i] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

// A buffer made ready beforehand, or a new mapping. Runs inside
// av_buffer_pool_get, which Fill calls under m_lock.
AVBufferRef* CPictureBufferPool::Allocate(void* opaque, size_t size) {
    auto* pool = static_cast<CPictureBufferPool*>(opaque);
    const size_t length = MappedLength(size);
    uint8_t* data = nullptr;
    const bool prepared = !pool->m_ready.empty() && size == pool->m_size;
    if (prepared) {
        data = pool->m_ready.back();
        pool->m_ready.pop_back();
    } else {
        data = Map(length, false);
        if (data == nullptr) return nullptr;
    }
    AVBufferRef* buffer = av_buffer_create(data, size, &Unmap, reinterpret_cast<void*>(length), 0);
    if (buffer == nullptr) {
        munmap(data, length);
        return nullptr;
    }
    if (!prepared) ++pool->m_made;
    return buffer;
}
