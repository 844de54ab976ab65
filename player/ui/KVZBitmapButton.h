// A push button that stretches its picture over the whole button: the
// pressed picture while held down, the disabled one while disabled, else the
// normal one (which also serves for the focused look).
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace playerui {

class CKVZBitmapButton final : public QAbstractButton {
public:
    CKVZBitmapButton(int id, QWidget* parent);
    int Id() const { return m_id; }
    void SetBitmaps(QPixmap normal, QPixmap pressed, QPixmap disabled);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_id;
    QPixmap m_normal, m_pressed, m_disabled;
};

}  // namespace playerui
