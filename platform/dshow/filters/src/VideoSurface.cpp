/*
 * Keeps a process-wide map from owner window to drawing surface, and implements a surface that
 * draws nothing but records the pictures it is given. The map functions share one lock and may be
 * called from different threads. The recording surface copies pictures under its own lock and
 * signals m_presented, so another thread can wait for a number of pictures and then read copies of
 * what arrived.
 */
#include "dshowfilters/VideoSurface.h"

#include <chrono>
#include <map>

namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Made on first use, so registering also works during static initialisation. The map holds plain
// pointers and owns nothing: whoever registers a surface keeps it alive while it is in use.
std::map<LONG_PTR, IVideoSurface*>& Registry() {
    static std::map<LONG_PTR, IVideoSurface*> surfaces;
    return surfaces;
}

}  // namespace

void RegisterVideoSurface(LONG_PTR ownerWindow, IVideoSurface* surface) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // A second registration for the same window replaces the first.
    Registry()[ownerWindow] = surface;
}

void UnregisterVideoSurface(LONG_PTR ownerWindow) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(ownerWindow);
}

IVideoSurface* FindVideoSurface(LONG_PTR ownerWindow) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto it = Registry().find(ownerWindow);
    return it == Registry().end() ? nullptr : it->second;
}

void CHeadlessSurface::Present(const VideoPicture& picture) {
    Picture copy;
    copy.bytes.assign(picture.data, picture.data + picture.size);
    copy.layout = picture.layout;
    copy.subtype = picture.subtype;
    copy.start = picture.start;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_starts.push_back(picture.start);
        // Has to come before the move below, which empties copy.
        if (m_keepAll) m_all.push_back(copy);
        m_last = std::move(copy);
    }
    m_presented.notify_all();
}

void CHeadlessSurface::SetPosition(LONG, LONG, LONG, LONG) {}

void CHeadlessSurface::SetVisible(bool visible) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_visible = visible;
}

long CHeadlessSurface::FrameCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

CHeadlessSurface::Picture CHeadlessSurface::LastPicture() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
}

std::vector<REFERENCE_TIME> CHeadlessSurface::StartTimes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_starts;
}

void CHeadlessSurface::KeepAll(bool keep) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepAll = keep;
}

std::vector<CHeadlessSurface::Picture> CHeadlessSurface::AllPictures() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_all;
}

// Counts from the first picture ever presented, so waiting for the next one means passing
// FrameCount() + 1. False means the time ran out.
bool CHeadlessSurface::WaitForFrames(long count, int milliseconds) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_presented.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return m_count >= count; });
}

bool CHeadlessSurface::Visible() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_visible;
}
