// The Qt events that carry window messages and timer changes to a window's thread.
#pragma once

#include <QEvent>

#include "win32/Types.h"

namespace ui::detail {

QEvent::Type MessageEventType();
QEvent::Type ApplyTimersEventType();

class CMessageEvent final : public QEvent {
public:
    CMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(MessageEventType()), m_msg(msg), m_wParam(wParam), m_lParam(lParam) {}
    UINT Msg() const { return m_msg; }
    WPARAM WParam() const { return m_wParam; }
    LPARAM LParam() const { return m_lParam; }

private:
    UINT m_msg;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

}  // namespace ui::detail
