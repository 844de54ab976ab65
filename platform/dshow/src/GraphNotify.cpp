/*
 * Holds one process-wide function that posts graph notifications to a window; without one,
 * notifications are dropped.
 */
#include <mutex>
#include <utility>

#include "dshow/ControlInterfaces.h"

namespace {

std::mutex& PosterLock() {
    static std::mutex lock;
    return lock;
}

GraphNotifyPoster& Poster() {
    static GraphNotifyPoster poster;
    return poster;
}

}  // namespace

void SetGraphNotifyPoster(GraphNotifyPoster poster) {
    std::lock_guard<std::mutex> lock(PosterLock());
    Poster() = std::move(poster);
}

// Posts to the notify window through the installed poster, if any.
void PostGraphNotify(OAHWND hwnd, LONG msg, LONG_PTR lParam) {
    GraphNotifyPoster poster;
    {
        // Copied under the lock but called after it is released, so a poster may install another
        // without deadlocking.
        std::lock_guard<std::mutex> lock(PosterLock());
        poster = Poster();
    }
    if (poster) poster(hwnd, msg, lParam);
}
