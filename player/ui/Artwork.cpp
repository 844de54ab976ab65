/*
 * Draws the player's buttons, logos and icon with QPainter, so that no picture files are needed. A
 * caller turns the screen's DPI into a set number, looks up the size for that set, and passes the
 * size to a drawing function. Glyphs and the emblem are laid out in proportion to the size they
 * are given, which lets one drawing routine serve all the sets. The icon is made of small logos.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdlib>

namespace playerui {
namespace {

constexpr QSize kButtonSizes[] = {{36, 28}, {42, 34}, {54, 40}};
constexpr QSize kLargeLogoSizes[] = {{178, 60}, {210, 71}, {270, 91}};
constexpr QSize kSmallLogoSizes[] = {{61, 60}, {72, 71}, {92, 91}};
// The set number indexes this table and the three size tables above alike, so a new set needs an
// entry at the same place in each of them, and a higher bound in ArtworkSetForDpi.
constexpr int kSetDpis[] = {96, 120, 144};

const QColor kNavy(20, 42, 84);
const QColor kGold(232, 184, 40);

// Glyphs are drawn on a 24 x 16 grid centred in the button.
void Triangle(QPainterPath& p, qreal x, qreal y, qreal w, qreal h, bool right) {
    QPolygonF t;
    if (right)
        t << QPointF(x, y) << QPointF(x + w, y + h / 2) << QPointF(x, y + h);
    else
        t << QPointF(x + w, y) << QPointF(x, y + h / 2) << QPointF(x + w, y + h);
    p.addPolygon(t);
    // addPolygon leaves the outline open after its three points. Closing it ends the subpath, so
    // the next shape of the glyph starts on its own.
    p.closeSubpath();
}

// Collects the shapes of one glyph in a single path, in grid units. The path keeps Qt's default
// odd-even fill, under which overlapping areas would cancel out, so the parts of a glyph may touch
// but must not overlap.
QPainterPath GlyphPath(Glyph glyph) {
    QPainterPath p;
    switch (glyph) {
    case Glyph::Beg:
        p.addRect(2, 2, 2.5, 12);
        Triangle(p, 5, 2, 8, 12, false);
        Triangle(p, 13, 2, 8, 12, false);
        break;
    case Glyph::End:
        Triangle(p, 3, 2, 8, 12, true);
        Triangle(p, 11, 2, 8, 12, true);
        p.addRect(19.5, 2, 2.5, 12);
        break;
    case Glyph::Prev:
        p.addRect(4, 2, 2.5, 12);
        Triangle(p, 7, 2, 11, 12, false);
        p.addRect(19, 10, 3, 4);
        break;
    case Glyph::Next:
        p.addRect(2, 10, 3, 4);
        Triangle(p, 6, 2, 11, 12, true);
        p.addRect(17.5, 2, 2.5, 12);
        break;
    case Glyph::RAdv:
        Triangle(p, 5, 3, 10, 10, false);
        p.addRect(16, 3, 2.5, 10);
        break;
    case Glyph::FAdv:
        p.addRect(5.5, 3, 2.5, 10);
        Triangle(p, 9, 3, 10, 10, true);
        break;
    case Glyph::Pause:
        p.addRect(7, 2, 3.5, 12);
        p.addRect(13.5, 2, 3.5, 12);
        break;
    case Glyph::Play:
        Triangle(p, 7, 1.5, 11, 13, true);
        break;
    case Glyph::Stop:
        p.addRect(6.5, 2.5, 11, 11);
        break;
    case Glyph::Trace:
        // A flag on its pole: the next trace point.
        p.addRect(6, 1.5, 1.8, 13);
        // The flag starts at 7.8, the right edge of the pole (6 + 1.8), so the two touch without
        // overlapping.
        p.moveTo(7.8, 2);
        p.lineTo(18, 5);
        p.lineTo(7.8, 8);
        p.closeSubpath();
        break;
    }
    return p;
}

}  // namespace

// The comparison is strict, so a tie stays with the lower set: 108 DPI is 12 away from both 96 and
// 120 and gives set 0. A DPI beyond the table takes the end nearest to it, such as 192 giving set
// 2, and the result is therefore 0, 1 or 2.
int ArtworkSetForDpi(int dpi) {
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(kSetDpis[i] - dpi) < std::abs(kSetDpis[best] - dpi))
            best = i;
    return best;
}

// These lookups do not check the set number; it must be 0 to 2, which is what ArtworkSetForDpi
// returns.
QSize ButtonSize(int set) { return kButtonSizes[set]; }
QSize LargeLogoSize(int set) { return kLargeLogoSizes[set]; }
QSize SmallLogoSize(int set) { return kSmallLogoSizes[set]; }

// Paints from back to front: face, border, glyph. The new pixmap is not cleared first, because the
// face gradient covers the whole of it.
QPixmap DrawButton(Glyph glyph, ButtonLook look, QSize size) {
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    if (look == ButtonLook::Pressed) {
        face.setColorAt(0, QColor(150, 160, 176));
        face.setColorAt(1, QColor(196, 204, 216));
    } else {
        face.setColorAt(0, QColor(236, 239, 244));
        face.setColorAt(1, QColor(190, 198, 210));
    }
    painter.fillRect(r, face);
    painter.setPen(QPen(QColor(90, 100, 116), 1));
    // A line one pixel wide is centred on its coordinates, so the half-pixel inset puts the border
    // exactly on the outermost pixels instead of blurring it over two.
    painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));

    // Dividing by 30 x 22 rather than by the 24 x 16 grid leaves a margin of 3 grid units on the
    // tighter side. For a 36 x 28 button the factors are 1.2 and about 1.27; 1.2 is taken, and the
    // glyph area is 28.8 x 19.2 pixels.
    const qreal scale = qMin(size.width() / 30.0, size.height() / 22.0);
    // The pressed glyph moves one pixel right and down. The shift is applied before the scaling,
    // so it stays one pixel at each button size.
    painter.translate((size.width() - 24 * scale) / 2 + (look == ButtonLook::Pressed ? 1 : 0),
                      (size.height() - 16 * scale) / 2 + (look == ButtonLook::Pressed ? 1 : 0));
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look == ButtonLook::Disabled ? QColor(150, 154, 160) : kNavy);
    painter.drawPath(GlyphPath(glyph));
    return pixmap;
}

namespace {

// The emblem: a gold ring around a play triangle on navy.
void DrawEmblem(QPainter& painter, const QRectF& box) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kNavy);
    painter.drawEllipse(box);
    painter.setPen(QPen(kGold, box.width() / 14));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(box.width() / 10, box.height() / 10, -box.width() / 10, -box.height() / 10));
    QPolygonF play;
    // The triangle reaches further right (1.1 s) than left (0.7 s) of the centre, since its weight
    // lies towards the upright edge and it would look off centre otherwise.
    const qreal cx = box.center().x(), cy = box.center().y(), s = box.width() / 5;
    play << QPointF(cx - s * 0.7, cy - s) << QPointF(cx + s * 1.1, cy) << QPointF(cx - s * 0.7, cy + s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGold);
    painter.drawPolygon(play);
}

}  // namespace

QPixmap DrawSmallLogo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(QColor(240, 240, 240));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves at least 2 pixels around the emblem. A 61 x 60 logo gives a side of 56, placed at 2.5
    // across and 2 down.
    const qreal side = qMin(size.width(), size.height()) - 4;
    DrawEmblem(painter, QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side));
    return pixmap;
}

QPixmap DrawLargeLogo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(QColor(240, 240, 240));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The emblem is a square as high as the logo less 3 pixels above and below; the name takes the
    // width that remains.
    const qreal side = size.height() - 6;
    DrawEmblem(painter, QRectF(3, 3, side, side));
    QFont font = painter.font();
    font.setBold(true);
    // The font is sized in pixels from the logo's height, so the two lines of the name keep their
    // proportion in each set; a height of 71 gives 21.
    font.setPixelSize(static_cast<int>(size.height() * 0.3));
    painter.setFont(font);
    painter.setPen(kNavy);
    // For a 178 x 60 logo the emblem's side is 54, so the text starts at 64 and is 112 wide, which
    // leaves 2 pixels free at the right edge.
    const QRectF text(side + 10, 0, size.width() - side - 12, size.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Brevant\nPlayer"));
    return pixmap;
}

// Holds three drawn sizes so that Qt can pick one close to what is asked for instead of shrinking
// or stretching a single picture.
QIcon PlayerIcon() {
    QIcon icon;
    for (int side : {16, 32, 48})
        icon.addPixmap(DrawSmallLogo(QSize(side, side)));
    return icon;
}

}  // namespace playerui
