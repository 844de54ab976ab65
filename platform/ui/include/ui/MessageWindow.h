// Base of every window that receives window messages. A subclass registers
// one handler per message id (its message map); posted and sent messages and
// timer ticks are dispatched to them on the GUI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <mutex>

#include "ui/Window.h"

namespace ui {

class CMessageWindow : public QWidget {
public:
    using Handler = std::function<LRESULT(WPARAM, LPARAM)>;

    explicit CMessageWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CMessageWindow() override;

    HWND Hwnd() const { return m_hwnd; }

    // Runs the handler of `msg` now (GUI thread); 0 when there is none.
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    // Timers of this window; any thread (see SetTimer/KillTimer).
    UINT_PTR StartTimer(UINT_PTR id, UINT milliseconds);
    bool StopTimer(UINT_PTR id);
    bool TimerRunning(UINT_PTR id) const;

protected:
    void OnMessage(UINT msg, Handler handler);
    template <class T>
    void OnMessage(UINT msg, LRESULT (T::*method)(WPARAM, LPARAM)) {
        T* self = static_cast<T*>(this);
        OnMessage(msg, [self, method](WPARAM w, LPARAM l) { return (self->*method)(w, l); });
    }
    // Called after every dispatched message: where a window re-evaluates what
    // its controls allow.
    virtual void AfterMessage(UINT msg) { (void)msg; }

    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void ApplyTimers();

    HWND m_hwnd = nullptr;
    std::map<UINT, Handler> m_handlers;

    // Timers wanted by any thread; the Qt timers that serve them live on
    // the GUI thread and are brought in line by ApplyTimers.
    mutable std::mutex m_timerLock;
    std::map<UINT_PTR, UINT> m_wantedTimers;  // id -> period, guarded by m_timerLock
    std::map<UINT_PTR, std::pair<int, UINT>> m_qtTimers;  // id -> (Qt timer id, period); GUI thread
};

}  // namespace ui
