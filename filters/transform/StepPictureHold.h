// Holds back the picture a backward step's seek leads to, while the player
// searches for the last picture before a stretch of lost ones: each seek of
// that search shows a picture only to tell where it landed, and the reviewer
// must see (and the panels and the snapshot get) only the one it ends on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "win32/Types.h"

class CStepPictureHold {
public:
    // On: the next picture to be shown is held. Off: a held picture goes on
    // to be shown, and pictures pass again.
    void Enable(bool on) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_holding = on;
        }
        m_changed.notify_all();
    }

    // The streaming thread, with a picture to be shown: returns at once while
    // not holding; else keeps its time and waits until holding ends (true:
    // show it) or a flush or stop drops it (false). `flushing` is asked under
    // the lock, so a picture from before a flush that began is never held.
    template <typename Flushing> bool Pass(REFERENCE_TIME time, Flushing&& flushing) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_holding) return true;
        if (m_stopped || flushing()) return false;
        const unsigned long long generation = m_drops;
        m_held = time;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding || m_drops != generation; });
        m_held.reset();
        return m_drops == generation;
    }

    // A flush: a held picture is dropped (its thread returns).
    void Drop() {
        Change([] {});
    }

    // Stopped, no picture is held: one held is dropped, as by a flush.
    void Stop(bool stopped) {
        Change([&] { m_stopped = stopped; });
    }

    // The time of the picture held, waiting up to `waitMs` for one.
    std::optional<REFERENCE_TIME> Held(DWORD waitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_held.has_value(); });
        return m_held;
    }

private:
    template <typename Also> void Change(Also&& also) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            also();
            ++m_drops;
            m_held.reset();
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_stopped = false;
    unsigned long long m_drops = 0;  // counts the flushes and stops
    std::optional<REFERENCE_TIME> m_held;
};
