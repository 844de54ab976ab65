/*
 * Draws a button from up to three pictures, chosen at each repaint from its pressed and enabled
 * state.
 */
#include "KVZBitmapButton.h"

#include <QPainter>

namespace playerui {

CKVZBitmapButton::CKVZBitmapButton(int id, QWidget* parent) : QAbstractButton(parent), m_id(id) {
    setFocusPolicy(Qt::StrongFocus);
}

void CKVZBitmapButton::SetBitmaps(QPixmap normal, QPixmap pressed, QPixmap disabled) {
    m_normal = std::move(normal);
    m_pressed = std::move(pressed);
    m_disabled = std::move(disabled);
    update();
}

// Before a picture is set, a fixed 36 by 28 gives layouts a size to work with.
QSize CKVZBitmapButton::sizeHint() const { return m_normal.isNull() ? QSize(36, 28) : m_normal.size(); }

void CKVZBitmapButton::paintEvent(QPaintEvent*) {
    const QPixmap* chosen = &m_normal;
    // A missing pressed or disabled picture falls back to the normal one.
    if (isDown() && !m_pressed.isNull())
        chosen = &m_pressed;
    else if (!isEnabled() && !m_disabled.isNull())
        chosen = &m_disabled;
    if (chosen->isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), *chosen);
}

}  // namespace playerui
