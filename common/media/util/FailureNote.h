// The reason a filter gives for a failed open or read, kept for the player
// to ask. The first reason stands: the step that failed first knows most,
// and the steps that fail after it only because of it would hide it.
// Any thread may note or read it.
#pragma once

#include <mutex>
#include <string>

class CFailureNote {
public:
    // Keeps `reason` unless one is kept already; an empty one is ignored.
    void Note(const std::wstring& reason) {
        std::lock_guard lock(m_lock);
        if (m_reason.empty()) m_reason = reason;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_reason.clear();
    }
    std::wstring Reason() const {
        std::lock_guard lock(m_lock);
        return m_reason;
    }

private:
    mutable std::mutex m_lock;
    std::wstring m_reason;
};
