// The main dialog's size for a frame-size class on a given screen area: the
// normal size when it fits, else the largest size that keeps the video's
// aspect ratio within the area. Pure arithmetic over what the dialog
// measured of itself, so the rules can be checked without a window.
#pragma once

#include "win32/Types.h"

namespace playerui {

constexpr int kSizeClassCount = 5;  // classes 0-4; 5 is "undefined"
constexpr int kSizeClassUndef = 5;

struct SizeClassTable {
    SIZE normalDialog[kSizeClassCount];  // window size, scaled to the screen's DPI
    RECT videoArea[kSizeClassCount];     // client coordinates, scaled
};
// The 96-DPI tables scaled by the process's DPI scaler.
const SizeClassTable& ScaledSizeClassTable();
// Size class of a video mode; 5 for an unknown mode.
int SizeClassOfVideoMode(int videoMode);

struct DialogMeasures {
    int clientWidthOffset = 0;   // window width minus client width
    int clientHeightOffset = 0;  // window height minus the client height the status bar leaves
    int controlsHeight = 0;      // from the seek slider's top to the date/time group's bottom, plus 5
    int paneWidth = 0;
    int paneWidthScroll = 0;
    int splitterWidth = 0;
    int panelContentHeight = 0;  // below this client height the panel needs its scroll bar
    SIZE minDialog{0, 0};
};

class CDialogGeometry {
public:
    CDialogGeometry(const SizeClassTable& table, const DialogMeasures& measures) : m_table(table), m_m(measures) {}

    double AspectRatio(int sizeClass) const;
    int PaneWidthInUse(int clientHeight) const;
    int GetDlgWidthBaseOnHeight(int dlgHeight, int sizeClass, RECT* player) const;
    int GetDlgHeightBaseOnWidth(int dlgWidth, int sizeClass, RECT* player) const;
    // False when the two trial fits disagree or the result exceeds the area;
    // the size outputs are left untouched only in the first case.
    bool GetPlayerDimensions(int sizeClass, int screenWidth, int screenHeight, int* dlgWidth, int* dlgHeight,
                             RECT* player) const;

private:
    const SizeClassTable& m_table;
    DialogMeasures m_m;
};

}  // namespace playerui
