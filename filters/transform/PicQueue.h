// A bounded, time-ordered queue of shared pictures: one input's thread pushes,
// the other's takes the picture that covers its own picture's interval.
#pragma once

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

private:
    std::mutex m_lock;
    CAMEvent m_event{TRUE};
    std::vector<std::shared_ptr<CPic>> m_list;  // oldest first
};
