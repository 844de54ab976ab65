/*
 * A fixed square is painted from one three-way state: SetState stores a changed state and asks for
 * a repaint, and paintEvent picks the fill, the edges and the dash from it. The widget takes
 * neither focus nor mouse events.
 */
#include "StatusLamp.h"

#include <QPainter>

#include <algorithm>

namespace playerui {

CStatusLamp::CStatusLamp(int side, QWidget* parent) : QWidget(parent), m_side(side) {
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CStatusLamp::SetState(StatusCheck state) {
    if (state == m_state)
        return;
    m_state = state;
    update();
}

void CStatusLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect box(0, 0, m_side - 1, m_side - 1);
    QColor fill = Qt::white;
    if (m_state == StatusCheck::Checked)
        fill = QColor(220, 0, 0);
    else if (m_state == StatusCheck::Indeterminate)
        fill = QColor(192, 192, 192);
    p.fillRect(box, fill);
    // Sunken: dark upper-left edges, light lower-right ones.
    p.setPen(QColor(128, 128, 128));
    p.drawLine(box.topLeft(), box.topRight());
    p.drawLine(box.topLeft(), box.bottomLeft());
    p.setPen(QColor(255, 255, 255));
    // Drawn after the dark edges, so the two shared corners end up light.
    p.drawLine(box.bottomLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomRight());
    if (m_state == StatusCheck::Indeterminate) {
        // For a side of 16 the dash is 2 pixels thick at y 8, from x 4 to 11.
        p.setPen(QPen(QColor(64, 64, 64), std::max(1, m_side / 8)));
        const int y = m_side / 2;
        p.drawLine(m_side / 4, y, m_side - 1 - m_side / 4, y);
    }
}

}  // namespace playerui
