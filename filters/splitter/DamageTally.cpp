/*
 * Keeps a set of stream and position pairs whose size is the damage count; Count adds to it and
 * Untold picks up what Count held back, both moving the same mark of what was last told.
 */
#include "DamageTally.h"

std::optional<std::size_t> CDamageTally::Count(int stream, LONGLONG where) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_frames.emplace(stream, where).second) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    // The first damaged frame is told at once, since nothing has been reported yet.
    if (m_reported > 0 && now - m_reportedAt < kReportGap) return std::nullopt;
    m_reported = m_frames.size();
    m_reportedAt = now;
    return m_reported;
}

std::optional<std::size_t> CDamageTally::Untold(bool onlyWhenDue) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_frames.size() == m_reported) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (onlyWhenDue && now - m_reportedAt < kReportGap) return std::nullopt;
    m_reported = m_frames.size();
    m_reportedAt = now;
    return m_reported;
}
