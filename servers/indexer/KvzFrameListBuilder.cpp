#include "KvzFrameListBuilder.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "BoxFinder.h"
#include "IndexerUtil.h"
#include "dshow/VfwErrors.h"
#include "log/FILELog.h"

namespace {
constexpr ULONG kFrameFlags = 2;     // a frame box within a group of pictures
constexpr ULONG kKeyFrameFlags = 6;  // a frame box that starts a group of pictures
constexpr size_t kLargePage = 2 * 1024 * 1024;

bool IsFrameBox(const FoundBox& box, LONG videoIdx) {
    return box.streamId == videoIdx + 1 && (box.flags == kFrameFlags || box.flags == kKeyFrameFlags);
}

std::vector<FRAME_INFO> FramesFromTimes(const std::vector<LONGLONG>& times) {
    std::vector<FRAME_INFO> frames;
    if (times.size() > 1) frames.reserve(times.size() - 1);
    for (size_t k = 0; k + 1 < times.size(); ++k) frames.push_back({times[k], times[k + 1] - times[k]});
    return frames;
}
}  // namespace

bool CKvzReadBuffer::Reserve(size_t size) {
    if (size <= m_size) return true;
    BYTE* block = nullptr;
    size_t length = size;
    if (size >= kLargePage) {
        length = (size + kLargePage - 1) / kLargePage * kLargePage;
        block = static_cast<BYTE*>(std::aligned_alloc(kLargePage, length));
        if (block != nullptr) madvise(block, length, MADV_HUGEPAGE);  // a hint; refused, small pages serve
    } else {
        block = static_cast<BYTE*>(std::malloc(size));
    }
    if (block == nullptr) return false;
    m_data.reset(block);
    m_size = length;
    return true;
}

HRESULT CKvzFrameListBuilder::PreviousFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, true, list);
}

HRESULT CKvzFrameListBuilder::NextFrames(const FrameListQuery& query, std::vector<FRAME_INFO>* list) {
    return Frames(query, false, list);
}

LONGLONG CKvzFrameListBuilder::Unwrapped(ULONG time) const {
    return static_cast<LONGLONG>(time) + (m_wraps && time < m_firstCTS ? kWrapAmount : 0);
}

template <typename OnFrame>
bool CKvzFrameListBuilder::WalkFrames(const FrameListQuery& query, const BYTE* buffer, LONG length, LONG* pConsumed,
                                      OnFrame onFrame) const {
    LONG pos = 0;
    for (;;) {
        FoundBox box = FindNextBox(buffer + pos, length - pos);
        pos += box.consumed;
        if (!box.found) break;
        if (!IsFrameBox(box, query.videoIdx)) continue;
        if (onFrame(Unwrapped(box.time), box.flags == kKeyFrameFlags)) {
            *pConsumed = pos;
            return true;
        }
    }
    *pConsumed = pos;
    return false;
}

bool CKvzFrameListBuilder::CollectPrevious(std::vector<LONGLONG>& times, const FrameListQuery& query,
                                           const BYTE* buffer, LONG length, LONG* pConsumed) const {
    return WalkFrames(query, buffer, length, pConsumed, [&](LONGLONG time, bool) {
        if (time > query.mediaTime) return true;
        times.push_back(time);
        return false;
    });
}

bool CKvzFrameListBuilder::CollectNext(std::vector<LONGLONG>& times, bool& keySeen, const FrameListQuery& query,
                                       const BYTE* buffer, LONG length, LONG* pConsumed) const {
    return WalkFrames(query, buffer, length, pConsumed, [&](LONGLONG time, bool key) {
        if (time <= query.mediaTime) return false;
        times.push_back(time);
        // The frame after the key frame only closes the key frame's duration.
        if (keySeen) return true;
        if (key) keySeen = true;
        return false;
    });
}

HRESULT CKvzFrameListBuilder::Frames(const FrameListQuery& query, bool previous, std::vector<FRAME_INFO>* list) {
    if (m_entries.empty()) return E_INVALIDARG;
    m_firstCTS = m_entries.front()->ulTimeCTS;
    m_wraps = ClockWrapsOver(m_entries);
    // The first entry at or after the asked time; reading starts at the one before.
    size_t stop = 0;
    while (stop < m_entries.size() && Unwrapped(m_entries[stop]->ulTimeCTS) < query.mediaTime) ++stop;
    if (query.mediaTime < static_cast<LONGLONG>(m_firstCTS) && !m_wraps) {
        // Logged under the Matroska indexer's class name, as log readers search for it.
        FILE_LOG(LOG_DEBUG) << "CMKVIndexer::" << m_method << "(EXITING) - llMediaTimeCTS:" << query.mediaTime
                            << " < llFirstCTS:" << m_firstCTS << ", returning VFW_S_CANT_CUE";
        return VFW_S_CANT_CUE;
    }
    // A time past the last entry lies in the last group of pictures: its
    // frames are read from that entry on like those of any other group.
    // No entry before the time: there is nothing to step back to, while a step
    // forward reads from the first entry.
    if (stop == 0 && previous) return VFW_S_CANT_CUE;
    ULONGLONG readPos = m_entries[ReadingStartAtOrBefore(m_entries, stop == 0 ? 0 : stop - 1)]->ullOffset;

    ULONGLONG size = 0;
    HRESULT hr = m_source.Open(&size);
    if (FAILED(hr)) return hr;
    const ULONGLONG chunk = std::min(m_source.PreferredChunk(), size);
    if (chunk == 0) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method << "(EXITING) - Count is zero, returning E_UNEXPECTED";
        return E_UNEXPECTED;
    }
    // Only the bytes a read gave are looked at: what an earlier query left
    // in the buffer is never read.
    if (!m_buffer.Reserve(static_cast<size_t>(chunk))) {
        FILE_LOG(LOG_DEBUG) << "CKVZIndexer::" << m_method
                            << "(EXITING) - Out of memory instantiating pBuffer, returning E_OUTOFMEMORY";
        return E_OUTOFMEMORY;
    }
    BYTE* const buffer = m_buffer.Data();
    const auto count = static_cast<ULONG>(chunk);
    std::vector<LONGLONG> times;
    bool keySeen = false;
    hr = S_OK;  // set when the reading stops short of the displayed time
    for (;;) {
        if (m_abort.load()) {
            FILE_LOG(LOG_INFO) << "CKVZIndexer::" << m_method << "() - Abort event detected";
            hr = E_ABORT;
            break;
        }
        ULONG got = 0;
        if (FAILED(hr = m_source.ReadAt(readPos, buffer, count, &got))) break;
        got = std::min<ULONG>(got, count);
        LONG consumed = 0;
        const bool stopped =
            previous ? CollectPrevious(times, query, buffer, static_cast<LONG>(got), &consumed)
                     : CollectNext(times, keySeen, query, buffer, static_cast<LONG>(got), &consumed);
        readPos += static_cast<ULONGLONG>(consumed);
        if (consumed == 0) {
            if (readPos == size) break;
            if (readPos + kBoxHeaderSize >= size) {
                FILE_LOG(LOG_WARNING) << "CKVZIndexer::" << m_method
                                      << "() - Breaking out of loop, possible truncated file";
                break;
            }
            readPos += got;
        }
        // A file that shrank under us gives no more bytes: stop rather than spin.
        if (stopped || readPos >= size || got == 0) break;
    }
    // A list cut short by an abort or a read error would step to a wrong frame.
    if (FAILED(hr)) return hr;
    if (times.empty()) return E_FAIL;
    *list = FramesFromTimes(times);
    return S_OK;
}
