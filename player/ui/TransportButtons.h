// The ten transport buttons as both the main dialog and the full-screen bar
// show them: id, picture and tool tip, left to right. Prev and Next only show
// with several recordings.
#pragma once

#include "Artwork.h"
#include "PlayerDlg.h"

namespace playerui {

struct ButtonSpec {
    int id;
    Glyph glyph;
    const char* tooltip;
};

inline constexpr ButtonSpec kButtons[kTransportButtonCount] = {
    {IDC_PREV, Glyph::Prev, "Navigate to previous file"},
    {IDC_BEG, Glyph::Beg, "Seek to beginning"},
    {IDC_RADV, Glyph::RAdv, "Previous frame"},
    {IDC_PAUSE, Glyph::Pause, "Pause playback"},
    {IDC_PLAY, Glyph::Play, "Play"},
    {IDC_STOP, Glyph::Stop, "Stop playback"},
    {IDC_FADV, Glyph::FAdv, "Advance frame"},
    {IDC_TRACE, Glyph::Trace, "Seek to next trace point"},
    {IDC_END, Glyph::End, "Seek to end"},
    {IDC_NEXT, Glyph::Next, "Navigate to next file"},
};

}  // namespace playerui
