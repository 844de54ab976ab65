// Where things go in full screen: the picture fitted into the popup with
// black bars, the floating panels' size and first place, and the rule that
// keeps a dragged panel inside the picture. Pure arithmetic, so the rules
// can be checked without a window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace playerui {

// Nominal frame size of a size class (0x0 for the undefined class 5).
QSize NominalFrameSize(int sizeClass);

// The video window's rectangle inside a popup of `popup` size: the class's
// nominal frame aspect fitted with bars on two sides; the whole popup for
// the undefined class.
QRect FullScreenVideoRect(int sizeClass, QSize popup);

// The transport bar is half as wide as the popup, never narrower than this.
constexpr int kMinFloatingBarWidth = 768;
// Distance of a new bar's bottom edge above the picture's bottom.
constexpr int kFloatingBarBottomGap = 30;
// A new metadata panel keeps this distance from the picture's left edge.
constexpr int kMetadataPanelLeftGap = 40;

int FloatingBarWidth(int popupWidth);

// `remembered` when it lies inside `video` (edges included), else the
// place given by `fallback`.
QPoint RememberedOr(QPoint remembered, const QRect& video, QPoint fallback);
// A new bar: centred on the picture, just above its bottom.
QPoint FloatingBarPosition(QPoint remembered, const QRect& video, QSize bar);
// A new metadata panel: near the left edge, centred in the space above the bar.
QPoint MetadataPanelPosition(QPoint remembered, const QRect& video, int panelHeight, int barTop);

// A panel of `size` moved to `proposed` (its top left), kept inside `video`.
QPoint KeepInside(QPoint proposed, QSize size, const QRect& video);

}  // namespace playerui
