// A group box that draws only its flat frame and its caption (12 point
// bold), so the panel's background shows through inside it.
#pragma once

#include <QGroupBox>

namespace playerui {

class CTransparentGroupBox final : public QGroupBox {
public:
    CTransparentGroupBox(const QString& title, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace playerui
