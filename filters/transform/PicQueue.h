// A bounded, time-ordered queue of shared pictures: one input's thread pushes,
// the other's takes the picture that covers its own picture's interval.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Pic.h"
#include "dshow/AMEvent.h"
#include "win32/Errors.h"

class CPicQueue {
public:
    static constexpr size_t kCapacity = 100;

    CPicQueue() { m_list.reserve(kCapacity + 1); }
    virtual ~CPicQueue() = default;

    void Push(std::shared_ptr<CPic> picture);
    // S_OK with a private copy of the picture for [start, stop); S_FALSE when none.
    virtual HRESULT PopByTime(REFERENCE_TIME start, REFERENCE_TIME stop, int reserved1, int reserved2,
                              std::unique_ptr<CPic>* picture, REFERENCE_TIME* firstStart, REFERENCE_TIME* lastStop);
    void Clear();
    size_t Count();
    // Signalled from the first Push until Clear.
    CAMEvent& Event() { return m_event; }

    // How a wait for the other input's picture of a moment ended.
    enum class Wait {
        Reached,    // a picture ending after the moment was pushed: the one for it is queued or never comes
        Cancelled,  // `cancelled` answered true
        TimedOut,   // nothing came in time; the next wait returns GaveUp until the next push
        GaveUp,     // an earlier wait timed out and nothing was pushed since
    };
    // Waits until a picture whose stop lies after `start` has been pushed
    // since the last Clear, at most `timeoutMs`; `cancelled` is asked every
    // few milliseconds without the queue's lock held. A Clear meanwhile (the
    // other input's flush ending after this input's) does not end the wait:
    // the other input's pictures of the new segment are still to come.
    Wait WaitUntilReached(REFERENCE_TIME start, DWORD timeoutMs, const std::function<bool()>& cancelled);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;  // a push or a clear
    CAMEvent m_event{TRUE};
    std::vector<std::shared_ptr<CPic>> m_list;  // oldest first
    REFERENCE_TIME m_rtReached = -1;             // the latest stop pushed since the last Clear
    bool m_bGaveUp = false;
};
