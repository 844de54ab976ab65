/*
 * Records from which time each frame rate applies and finds the rate for a given time. Add keeps
 * one entry per rate index in start order, which Lookup relies on, and a mutex guards the entries.
 * NextFrameStartOnGrid is separate arithmetic without shared state.
 */
#include "FrameRateList.h"

#include <algorithm>

namespace kvzparse {

CFrameRateList::CFrameRateList() { m_entries.reserve(5); }

void CFrameRateList::Add(std::int32_t rateIndex, std::int64_t start) {
    if (rateIndex == -1) return;
    std::lock_guard lock(m_cs);
    auto known = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const CFrameRateEntry& e) { return e.nRateIndex == rateIndex; });
    if (known != m_entries.end()) {
        if (start >= known->rtStart) return;
        known->rtStart = start;
    } else {
        m_entries.push_back({rateIndex, start});
    }
    // Moving a start earlier can pass other segments: without re-sorting,
    // Lookup would give the earlier segment's rate for the moved span.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const CFrameRateEntry& a, const CFrameRateEntry& b) { return a.rtStart < b.rtStart; });
}

std::int32_t CFrameRateList::Lookup(std::int64_t time) const {
    std::lock_guard lock(m_cs);
    if (m_entries.empty()) return -1;
    if (m_entries.size() == 1) return m_entries.front().nRateIndex;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const bool last = i + 1 == m_entries.size();
        // Each segment runs up to the next start, exclusive; the last is open-ended. Of two equal
        // starts the later entry wins.
        if (time >= m_entries[i].rtStart && (last || time < m_entries[i + 1].rtStart)) return m_entries[i].nRateIndex;
    }
    return -1;
}

void CFrameRateList::Clear() {
    std::lock_guard lock(m_cs);
    m_entries.clear();
}

std::vector<CFrameRateEntry> CFrameRateList::Entries() const {
    std::lock_guard lock(m_cs);
    return m_entries;
}

// With t 1000, d 100 and delta -250 the key frame is at 850; k is 2, giving 1050. The d > 0 test
// prevents division by zero.
std::int64_t NextFrameStartOnGrid(std::int64_t t, std::int64_t d, std::int64_t delta) {
    const std::int64_t v = delta < 0 ? -delta : delta;
    const std::int64_t k = (d > 0 && v > d) ? v / d : 0;
    return t + delta + (k + 1) * d;
}

}  // namespace kvzparse
