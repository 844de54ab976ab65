/*
 * Gives a frameless panel its colour, rounded mask and mouse handling. A left press records the
 * grab point, moves with the button held place the panel through KeepInside within the mode's
 * current picture, and each move event hands the new position to the subclass. A double click
 * posts the full-screen toggle instead of running it inside the handler.
 */
#include "FloatingPanel.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "DpiScaler.h"
#include "FullScreenGeometry.h"
#include "FullScreenWnd.h"

namespace playerui {
namespace {
const QColor kPanelBackground(130, 130, 130);
}

// Goes to 96-DPI pixels first and to the screen's DPI second, rounding both times: x = 10 gives
// 15, then 23 at 144 DPI.
int PanelDluX(int x) { return DpiScaler().ScaleX(MulDiv(x, 3, 2)); }
int PanelDluY(int y) { return DpiScaler().ScaleY(MulDiv(y, 13, 8)); }
QRect PanelDlu(int x, int y, int w, int h) { return QRect(PanelDluX(x), PanelDluY(y), PanelDluX(w), PanelDluY(h)); }

CFloatingPanel::CFloatingPanel(CFullScreenMode& mode, QWidget* popup)
    : QWidget(popup, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_mode(mode) {
    // Shown over the picture without taking the keyboard from the popup.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette p = palette();
    p.setColor(QPalette::Window, kPanelBackground);
    setPalette(p);
    setAutoFillBackground(true);
}

// The mask is a bitmap of the present size, so it has to be built again after a resize. Pixels
// left at color0 are cut out of the window.
void CFloatingPanel::ApplyShape() {
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    const qreal radius = kPanelCornerEllipse / 2.0;
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius);
    painter.end();
    setMask(shape);
}

void CFloatingPanel::SetAlpha(int alpha) { setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0); }

void CFloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CFloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move(KeepInside(event->globalPosition().toPoint() - m_dragOffset, size(), m_mode.PictureRect()));
}

void CFloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void CFloatingPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    // Ends any drag before the toggle is queued, so moves that arrive until then no longer shift
    // the panel.
    m_dragging = false;
    m_mode.PostToggle();
    event->accept();
}

void CFloatingPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    RememberPosition(pos());
}

}  // namespace playerui
