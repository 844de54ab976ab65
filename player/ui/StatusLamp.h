// A read-only lamp of the side panel: a sunken square that is red when the
// recorded input was on, white when it was off, and grey with a dash when
// the recording does not say. The third state must look different from
// "off": a microphone that was not recorded is not a microphone that was
// switched off.
#pragma once

#include <QWidget>

#include "MetadataText.h"

namespace playerui {

class CStatusLamp final : public QWidget {
public:
    // side: the square's side in pixels at the screen's DPI.
    CStatusLamp(int side, QWidget* parent);

    void SetState(StatusCheck state);
    StatusCheck State() const { return m_state; }

    QSize sizeHint() const override { return QSize(m_side, m_side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_side;
    StatusCheck m_state = StatusCheck::Unchecked;
};

}  // namespace playerui
