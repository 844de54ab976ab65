// Where the video renderer's pictures land in the video window. Present runs
// on the renderer's streaming thread with the renderer's lock held: it
// converts the picture into a private image of its own, puts it into a
// one-slot mailbox (replacing a picture the window has not shown yet) and
// asks for one repaint only when none is outstanding. It never waits for the
// user-interface thread, which may itself be waiting on the graph.
#pragma once

#include <QImage>
#include <QRect>

#include <functional>
#include <mutex>
#include <optional>

#include "dshowfilters/VideoSurface.h"

struct SwsContext;

namespace playerui {

// Larger pictures than this are refused rather than allocated.
constexpr int kMaxSurfacePictureSide = 8192;

class CVideoSurface final : public IVideoSurface {
public:
    struct Picture {
        QImage image;                // Format_RGB32, top row first
        REFERENCE_TIME start = 0;    // stream time of the picture
    };

    // `postRepaint` is called from any thread and must only post (the
    // window's handler then calls RepaintHandled and repaints).
    explicit CVideoSurface(std::function<void()> postRepaint);
    ~CVideoSurface();
    CVideoSurface(const CVideoSurface&) = delete;
    CVideoSurface& operator=(const CVideoSurface&) = delete;

    // IVideoSurface, from the renderer's threads.
    void Present(const VideoPicture& picture) override;
    void SetPosition(LONG left, LONG top, LONG width, LONG height) override;
    void SetVisible(bool visible) override;

    // User-interface thread: the repaint request arrived; the next change asks again.
    void RepaintHandled();
    // User-interface thread: the picture that came since the last take, if any.
    std::optional<Picture> TakeNewest();
    // User-interface thread: drops a picture not taken yet (its recording was closed).
    void Forget();
    QRect Position() const;
    bool Visible() const;
    // Stops repaint requests for good (the window is going away).
    void Detach();

    // Pictures presented so far, and the time of the newest.
    long PresentedCount() const;
    REFERENCE_TIME LastPresentedTime() const;

private:
    // Streaming thread: the picture as an RGB32 image, or a null image when
    // the picture is not one the surface can read safely.
    QImage Convert(const VideoPicture& picture);
    void RequestRepaintLocked();

    std::mutex m_convertLock;  // the scaler context, should two graphs overlap
    SwsContext* m_scaler = nullptr;

    mutable std::mutex m_lock;
    std::function<void()> m_postRepaint;
    bool m_repaintPending = false;
    std::optional<Picture> m_mailbox;
    QRect m_position;
    bool m_visible = false;
    long m_presented = 0;
    REFERENCE_TIME m_lastPresented = 0;
};

}  // namespace playerui
