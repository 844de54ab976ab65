// A value that a filter's streaming threads and the graph's thread share,
// together with the lock that guards it: read as a copy, written whole, or
// changed in one step under the lock. The lock is nobody else's, so no other
// value can end up under it by accident.
#pragma once

#include <mutex>
#include <utility>

template <typename T>
class CLockedValue {
public:
    CLockedValue() = default;
    explicit CLockedValue(T value) : m_value(std::move(value)) {}
    CLockedValue(const CLockedValue&) = delete;
    CLockedValue& operator=(const CLockedValue&) = delete;

    T Get() const {
        std::lock_guard lock(m_lock);
        return m_value;
    }
    void Set(T value) {
        std::lock_guard lock(m_lock);
        m_value = std::move(value);
    }
    // Runs `change` on the value under the lock and returns what it returns.
    template <typename F>
    auto Update(F change) {
        std::lock_guard lock(m_lock);
        return change(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};
