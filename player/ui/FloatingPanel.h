// What the two floating full-screen panels share: a frameless tool window
// over the picture, grey, translucent and with rounded corners; dragged by
// any free spot of its background but never out of the picture; a double
// click leaves full screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace playerui {

class CFullScreenMode;

// The panels' designs are in dialog units of an 8-point dialog font (a
// quarter and an eighth of its average character's width and height),
// here in pixels at the screen's DPI.
int PanelDluX(int x);
int PanelDluY(int y);
QRect PanelDlu(int x, int y, int w, int h);

// The panels' opacity out of 255, and the corner rounding (ellipse size).
constexpr int kPanelAlpha = 160;
constexpr int kPanelCornerEllipse = 20;

class CFloatingPanel : public QWidget {
public:
    CFloatingPanel(CFullScreenMode& mode, QWidget* popup);

    // Sets the rounded shape for the panel's present size.
    void ApplyShape();
    // 0-255.
    void SetAlpha(int alpha);

protected:
    // Where the panel was left, for the next panel of its kind.
    virtual void RememberPosition(QPoint pos) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    CFullScreenMode& m_mode;

private:
    bool m_dragging = false;
    QPoint m_dragOffset;  // the grab point inside the panel
};

}  // namespace playerui
