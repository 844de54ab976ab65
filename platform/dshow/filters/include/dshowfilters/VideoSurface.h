// Where the video renderer puts its pictures. The player's video window
// implements IVideoSurface and registers it under its window handle; the
// renderer draws on the surface registered for the owner window the graph
// gives it (IVideoWindow::put_Owner). Tests use the headless surface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dshowfilters/VideoFormats.h"

struct VideoPicture {
    const uint8_t* data = nullptr;  // valid during Present only
    size_t size = 0;
    PictureLayout layout;
    GUID subtype{};
    REFERENCE_TIME start = 0;  // stream time of the picture
    REFERENCE_TIME mediaTime = -1;  // recording time the sample carried; -1 when it had none
    // The graph clock's stream time when the renderer found the picture due
    // (for checks of sound against pictures); -1 when shown paused, by a
    // step or without a clock.
    REFERENCE_TIME shownAt = -1;
};

class IVideoSurface {
public:
    // Called on the renderer's streaming thread with the renderer's lock
    // held: the surface copies what it keeps and hands it to its own thread
    // without waiting for it (that thread may be calling the renderer).
    virtual void Present(const VideoPicture& picture) = 0;
    // The rectangle of the picture in the owner window, and whether it shows.
    virtual void SetPosition(LONG left, LONG top, LONG width, LONG height) { (void)left; (void)top; (void)width; (void)height; }
    virtual void SetVisible(bool visible) { (void)visible; }

protected:
    ~IVideoSurface() = default;
};

// Surfaces by owner window handle (OAHWND values). Unregister before the surface goes.
void RegisterVideoSurface(LONG_PTR ownerWindow, IVideoSurface* surface);
void UnregisterVideoSurface(LONG_PTR ownerWindow);
IVideoSurface* FindVideoSurface(LONG_PTR ownerWindow);

// Keeps the last picture and counts what was presented.
class CHeadlessSurface final : public IVideoSurface {
public:
    void Present(const VideoPicture& picture) override;
    void SetPosition(LONG left, LONG top, LONG width, LONG height) override;
    void SetVisible(bool visible) override;

    struct Picture {
        std::vector<uint8_t> bytes;
        PictureLayout layout;
        GUID subtype{};
        REFERENCE_TIME start = 0;
    };
    long FrameCount() const;
    Picture LastPicture() const;
    std::vector<REFERENCE_TIME> StartTimes() const;
    // Keeps every picture, not only the last (for comparisons of whole runs).
    void KeepAll(bool keep);
    std::vector<Picture> AllPictures() const;
    // Waits until at least `count` frames were presented; FALSE on time-out.
    bool WaitForFrames(long count, int milliseconds) const;
    bool Visible() const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_presented;
    long m_count = 0;
    bool m_keepAll = false;
    bool m_visible = false;
    Picture m_last;
    std::vector<Picture> m_all;
    std::vector<REFERENCE_TIME> m_starts;
};
