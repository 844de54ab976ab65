// A check box drawn from six state pictures (checked, unchecked, each also
// pressed and disabled) with its caption in the parent's font. It keeps its
// own pressed state so that a press dragged out and back in behaves as on
// the other controls, and a double click counts as two clicks.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <array>

namespace playerui {

enum CheckBoxImage : int {
    kImageChecked = 0,
    kImageUnchecked = 1,
    kImageCheckedPressed = 2,
    kImageUncheckedPressed = 3,
    kImageCheckedDisabled = 4,
    kImageUncheckedDisabled = 5,
};

class CKVZCheckBox final : public QAbstractButton {
public:
    // boxSize: side of one state picture at the screen's DPI (13, 16 or 20).
    CKVZCheckBox(const QString& text, int boxSize, QWidget* parent, bool leftText = false);

    // 1 checks; any other value unchecks.
    void SetCheck(int check);
    int GetCheck() const { return m_bChecked ? 1 : 0; }
    int Image() const { return m_nImage; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetImage(int image);
    int NormalImage() const { return m_bChecked ? kImageChecked : kImageUnchecked; }
    int PressedImage() const { return m_bChecked ? kImageCheckedPressed : kImageUncheckedPressed; }
    void Toggle();
    QPixmap Cell(int image) const;

    int m_nBoxSize;
    bool m_bLeftText;
    bool m_bChecked = false;
    bool m_bDisabled = false;
    bool m_bMouseDown = false;
    bool m_bMouseInside = false;
    bool m_bSpaceDown = false;
    int m_nImage = kImageUnchecked;
};

}  // namespace playerui
