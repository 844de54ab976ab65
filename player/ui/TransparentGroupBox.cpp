/*
 * The frame and caption are painted by hand and the inside is never filled. The constructor sets
 * the caption's font on the widget itself, and paintEvent measures and draws with that font, so
 * the gap in the frame fits the text.
 */
#include "TransparentGroupBox.h"

#include <QPainter>

namespace playerui {

namespace {
constexpr int kCaptionPoints = 12;
constexpr int kCaptionIndent = 10;
}  // namespace

CTransparentGroupBox::CTransparentGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    QFont caption = font();
    caption.setPointSize(kCaptionPoints);
    caption.setBold(true);
    // Child widgets without a font of their own inherit this one.
    setFont(caption);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void CTransparentGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    const int w = title().isEmpty() ? 0 : fm.horizontalAdvance(title());
    const int h = fm.height();
    const QRect r = rect();
    // The top line runs through the middle of the caption's height.
    const int y = r.top() + h / 2;
    int x1 = r.left() + kCaptionIndent;
    if (alignment() & Qt::AlignHCenter)
        x1 = (r.width() - w) / 2;
    else if (alignment() & Qt::AlignRight)
        x1 = r.right() - kCaptionIndent - w;
    // For a box 200 wide at left 0 and a caption 60 wide, the gap is 10 to 70 by default, 70 to
    // 130 centred and 129 to 189 at the right. An empty title has width 0, so the line closes.
    const int x2 = x1 + w;
    const int left = r.left(), right = r.right(), bottom = r.bottom();

    // A dark line with a light one inside it, broken where the caption sits.
    p.setPen(Qt::black);
    p.drawPolyline(QPolygon({QPoint(x1, y), QPoint(left, y), QPoint(left, bottom), QPoint(right, bottom),
                             QPoint(right, y), QPoint(x2, y)}));
    p.setPen(palette().color(QPalette::Light));
    p.drawPolyline(QPolygon({QPoint(x1, y + 1), QPoint(left + 1, y + 1), QPoint(left + 1, bottom - 1),
                             QPoint(right - 1, bottom - 1), QPoint(right - 1, y + 1), QPoint(x2, y + 1)}));
    if (title().isEmpty())
        return;
    const QRect caption(x1, y - h / 2, w, h);
    if (isEnabled()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(caption, Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, title());
    } else {
        // The light copy, one pixel down and right, must come first: the dark text over it gives
        // the etched look of a disabled caption.
        p.setPen(palette().color(QPalette::Light));
        p.drawText(caption.translated(1, 1), Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, title());
        p.setPen(palette().color(QPalette::Dark));
        p.drawText(caption, Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, title());
    }
}

}  // namespace playerui
