// The video renderer's own interface for the picture it shows.
#pragma once

#include "com/Unknown.h"
#include "win32/Types.h"

// On the video renderer: the picture it has put on its surface. A picture
// the filters upstream have finished (their time and metadata already name
// it) may still be on its way here, or wait here for its time while the
// graph runs; whoever reports the position after a pause waits for it with
// this, and whoever hands out the picture on the screen asks which it is.
BP_DEFINE_GUID(IID_IShownPicture, 0x3E0C6B1A, 0x58D2, 0x4F7C, 0x9B, 0x14, 0x6A, 0xE1, 0x02, 0x7D, 0xC3, 0x95);
struct IShownPicture : IUnknown {
    // Waits at most `milliseconds` until the renderer, paused, holds the
    // picture with the media time `mediaTime` on its surface: the picture
    // it stays on until the graph runs, flushes or stops (at the end of its
    // stream, the last one it showed). Paused between two pictures it holds
    // none: the next one to arrive is shown as the paused picture, so a
    // picture merely shown last is not yet the one the pause lands on.
    // S_OK when it holds it; S_FALSE when not in time, with *shown (may be
    // null) the media time of the picture last shown (-1: none since the
    // renderer was made, or one without a media time).
    virtual HRESULT WaitForPausedPicture(REFERENCE_TIME mediaTime, DWORD milliseconds, REFERENCE_TIME* shown) = 0;
    // The media time of the picture last put on the surface, at once: -1
    // when none was since the renderer was made, or it had no media time.
    // A flush or stop leaves it: the surface goes on showing that picture.
    virtual HRESULT GetShownMediaTime(REFERENCE_TIME* shown) = 0;

protected:
    ~IShownPicture() = default;
};
