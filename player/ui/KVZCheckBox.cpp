/*
 * Runs a check box whose state lives in its own flags rather than in the base button's checked
 * state. Mouse, Space, focus and enabling events change those flags and pick one of six image
 * numbers, and painting draws the square for that number beside the caption. A completed press
 * flips the state and emits clicked with the new value, whereas setting the state from code
 * changes only the picture. Mouse and Space presses may overlap; while the mouse button is held,
 * letting go of Space does not toggle.
 */
#include "KVZCheckBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace playerui {

CKVZCheckBox::CKVZCheckBox(const QString& text, int boxSize, QWidget* parent, bool leftText)
    : QAbstractButton(parent), m_nBoxSize(boxSize), m_bLeftText(leftText) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    if (parent)
        setFont(parent->font());
    // A disabled parent makes the box disabled during base construction, before this class's
    // changeEvent can be reached, so the flag and picture are set here.
    if (!isEnabled()) {
        m_bDisabled = true;
        m_nImage = kImageUncheckedDisabled;
    }
}

QSize CKVZCheckBox::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return QSize(m_nBoxSize + 6 + textWidth, qMax(m_nBoxSize, fontMetrics().height() + 1));
}

void CKVZCheckBox::SetImage(int image) {
    if (image == m_nImage)
        return;
    m_nImage = image;
    update();
}

void CKVZCheckBox::SetCheck(int check) {
    m_bChecked = check == 1;
    // A held mouse button outranks Space: with the button down and the pointer dragged outside,
    // the box looks released even if Space is held.
    const bool pressed = m_bMouseDown ? m_bMouseInside : m_bSpaceDown;
    if (m_bDisabled)
        SetImage(m_bChecked ? kImageCheckedDisabled : kImageUncheckedDisabled);
    else
        SetImage(pressed ? PressedImage() : NormalImage());
}

void CKVZCheckBox::Toggle() {
    // The state flips before the signal, so a slot sees the new value. The callers pick the
    // picture afterwards, so a SetCheck made inside the slot is also shown.
    m_bChecked = !m_bChecked;
    emit clicked(m_bChecked);
}

void CKVZCheckBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) {
            m_bDisabled = false;
            // SetCheck keeps the disabled picture in step with the state, so that picture tells
            // which enabled one to return to.
            SetImage(m_nImage == kImageCheckedDisabled ? kImageChecked : kImageUnchecked);
        } else {
            m_bDisabled = true;
            SetImage(m_bChecked ? kImageCheckedDisabled : kImageUncheckedDisabled);
        }
    }
    QAbstractButton::changeEvent(event);
}

void CKVZCheckBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Auto-repeat is ignored, so holding Space down counts as one press.
        if (!m_bSpaceDown && !event->isAutoRepeat()) {
            m_bSpaceDown = true;
            if (!m_bMouseDown)
                SetImage(PressedImage());
        }
        return;
    }
    // Any other key calls the Space press off: the later release finds the flag cleared and does
    // not toggle.
    if (m_bSpaceDown) {
        m_bSpaceDown = false;
        if (!m_bMouseDown)
            SetImage(NormalImage());
    }
    // Goes to QWidget and not to QAbstractButton, whose own key handling would act beside the
    // flags kept here.
    QWidget::keyPressEvent(event);
}

void CKVZCheckBox::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!m_bSpaceDown)
        return;
    m_bSpaceDown = false;
    if (!m_bMouseDown) {
        Toggle();
        SetImage(NormalImage());
    }
}

void CKVZCheckBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_bMouseDown = true;
    m_bMouseInside = true;
    SetImage(PressedImage());
}

// Quick clicks toggle each time: the second press of a double click is a press.
void CKVZCheckBox::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CKVZCheckBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bMouseDown)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    if (!inside && m_bMouseInside) {
        SetImage(NormalImage());
        m_bMouseInside = false;
    } else if (inside && !m_bMouseInside) {
        m_bMouseInside = true;
        SetImage(PressedImage());
    }
}

void CKVZCheckBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_bMouseDown)
        return;
    // Cleared before Toggle, so that a slot calling SetCheck no longer finds the mouse press in
    // progress.
    m_bMouseDown = false;
    if (rect().contains(event->position().toPoint())) {
        Toggle();
        SetImage(m_bSpaceDown ? PressedImage() : NormalImage());
    } else if (m_bSpaceDown) {
        SetImage(PressedImage());
    }
}

void CKVZCheckBox::focusInEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusInEvent(event);
}

void CKVZCheckBox::focusOutEvent(QFocusEvent* event) {
    // The release of Space would go to the widget that now has the focus, so the press is dropped
    // here or the box would stay pressed.
    if (m_bSpaceDown) {
        m_bSpaceDown = false;
        SetImage(NormalImage());
    }
    update();
    QAbstractButton::focusOutEvent(event);
}

// One state picture: a sunken square, red when checked and white when not,
// darker while pressed and grey while disabled.
QPixmap CKVZCheckBox::Cell(int image) const {
    QPixmap cell(m_nBoxSize, m_nBoxSize);
    cell.fill(Qt::transparent);
    QPainter p(&cell);
    const bool checked = image == kImageChecked || image == kImageCheckedPressed || image == kImageCheckedDisabled;
    const bool pressed = image == kImageCheckedPressed || image == kImageUncheckedPressed;
    // Relies on the two disabled pictures being the last values of CheckBoxImage; paintEvent makes
    // the same test.
    const bool disabled = image >= kImageCheckedDisabled;
    QColor fill = checked ? QColor(220, 30, 30) : Qt::white;
    if (disabled)
        fill = checked ? QColor(200, 150, 150) : QColor(225, 225, 225);
    else if (pressed)
        fill = fill.darker(125);
    const int s = m_nBoxSize;
    p.fillRect(0, 0, s, s, fill);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(0, 0, s - 1, 0);
    p.drawLine(0, 0, 0, s - 1);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(1, 1, s - 2, 1);
    p.drawLine(1, 1, 1, s - 2);
    p.setPen(Qt::white);
    p.drawLine(0, s - 1, s - 1, s - 1);
    p.drawLine(s - 1, 0, s - 1, s - 1);
    return cell;
}

void CKVZCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int rowHeight = qMax(m_nBoxSize, fontMetrics().height() + 1);
    // Centred when the control is tall enough, else cut at the bottom.
    const int top = height() >= rowHeight ? (height() - rowHeight) / 2 : 0;
    const int boxLeft = m_bLeftText ? width() - m_nBoxSize : 0;
    p.drawPixmap(boxLeft, top + (rowHeight - m_nBoxSize) / 2, Cell(m_nImage));

    QRect textRect(0, top, width(), rowHeight - 1);
    int align = Qt::AlignVCenter | Qt::TextSingleLine;
    if (m_bLeftText) {
        textRect.setRight(textRect.right() - (m_nBoxSize + 6));
        align |= Qt::AlignRight;
    } else {
        // The text starts one pixel before the gap sizeHint reckons with. With a 13 pixel box and
        // a 40 pixel text the hint is 59 wide, the text covers 18 to 57, and the focus frame, one
        // pixel wider on each side, ends at 58, the last column.
        textRect.setLeft(m_nBoxSize + 5);
        align |= Qt::AlignLeft;
    }
    if (m_nImage >= kImageCheckedDisabled) {
        p.setPen(palette().color(QPalette::Light));
        // A light copy one pixel down and right under the dark text gives the disabled caption its
        // engraved look.
        p.drawText(textRect.translated(1, 1), align, text());
        p.setPen(palette().color(QPalette::Dark));
    } else {
        p.setPen(Qt::black);
    }
    QRect bounds;
    p.drawText(textRect, align, text(), &bounds);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = bounds.adjusted(-1, 0, 1, 0);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

}  // namespace playerui
