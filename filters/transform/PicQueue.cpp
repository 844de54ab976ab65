#include "PicQueue.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a waiting input asks whether it should stop waiting.
constexpr auto kCancelPoll = std::chrono::milliseconds(5);

}  // namespace

void CPicQueue::Push(std::shared_ptr<CPic> picture) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_list.push_back(std::move(picture));
    m_rtReached = std::max(m_rtReached, m_list.back()->stop);
    m_bGaveUp = false;
    while (m_list.size() > kCapacity) m_list.erase(m_list.begin());
    m_event.Set();
    m_changed.notify_all();
}

HRESULT CPicQueue::PopByTime(REFERENCE_TIME start, REFERENCE_TIME stop, int, int, std::unique_ptr<CPic>* picture,
                             REFERENCE_TIME* firstStart, REFERENCE_TIME* lastStop) {
    if (picture == nullptr) return E_INVALIDARG;
    *picture = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (firstStart != nullptr) *firstStart = m_list.empty() ? -1 : m_list.front()->start;
    if (lastStop != nullptr) *lastStop = m_list.empty() ? -1 : m_list.back()->stop;
    if (m_list.empty()) return S_FALSE;

    auto matches = [&](const CPic& p) { return p.start < stop && p.stop > start; };
    const REFERENCE_TIME requested = stop - start;
    const REFERENCE_TIME queued = m_list.front()->stop - m_list.front()->start;
    const size_t count = m_list.size();
    if (requested < queued) {
        // The other input's pictures last longer: the one it showed at the
        // requested start. One that begins later inside the request was not
        // yet recorded at that moment; shown with it, the other camera runs
        // up to a frame ahead of the time, picture and record told (cameras
        // at 25 and 30 frames a second). Only a camera whose first picture
        // begins inside the request has none at its start: that picture.
        size_t chosen = count;
        for (size_t n = count; n-- > 0 && chosen == count;) {
            if (matches(*m_list[n]) && m_list[n]->start <= start) chosen = n;
        }
        for (size_t n = 0; n < count && chosen == count; ++n) {
            if (matches(*m_list[n])) chosen = n;
        }
        if (chosen == count) return S_FALSE;
        *picture = m_list[chosen]->Clone();
        const bool keep = m_list[chosen]->stop > stop;
        m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(keep ? chosen : chosen + 1));
        return S_OK;
    }
    for (size_t n = 0; n < count; ++n) {
        if (!matches(*m_list[n])) continue;
        *picture = m_list[n]->Clone();
        const bool keep = m_list[n]->stop < stop;
        m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(keep ? n : n + 1));
        return S_OK;
    }
    return S_FALSE;
}

void CPicQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_event.Reset();
    m_list.clear();
    m_rtReached = -1;
    m_bGaveUp = false;
    m_changed.notify_all();
}

size_t CPicQueue::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_list.size();
}

CPicQueue::Wait CPicQueue::WaitUntilReached(REFERENCE_TIME start, DWORD timeoutMs,
                                            const std::function<bool()>& cancelled) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_bGaveUp) return Wait::GaveUp;
    while (m_rtReached <= start) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            m_bGaveUp = true;
            return Wait::TimedOut;
        }
        if (cancelled) {
            lock.unlock();
            const bool stop = cancelled();
            lock.lock();
            if (stop) return Wait::Cancelled;
            if (m_rtReached > start) break;
        }
        m_changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kCancelPoll, until - now));
    }
    return Wait::Reached;
}
