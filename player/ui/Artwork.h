// The player's pictures, drawn by the program itself at the size the
// screen's DPI asks for: the transport buttons in their normal, pressed and
// disabled looks, the logo in its large and small forms, and the icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace playerui {

enum class Glyph { Prev, Beg, RAdv, Pause, Play, Stop, FAdv, Trace, End, Next };
enum class ButtonLook { Normal, Pressed, Disabled };

// One of the three artwork sets (96, 120, 144 DPI); another DPI takes the
// set nearest to it.
int ArtworkSetForDpi(int dpi);
QSize ButtonSize(int artworkSet);
QSize LargeLogoSize(int artworkSet);
QSize SmallLogoSize(int artworkSet);

QPixmap DrawButton(Glyph glyph, ButtonLook look, QSize size);
QPixmap DrawLargeLogo(QSize size);
QPixmap DrawSmallLogo(QSize size);
QIcon PlayerIcon();

}  // namespace playerui
