/*
 * Delivers window messages and timer ticks to registered handlers on the window's own thread.
 * Messages and timer changes from other threads arrive as posted Qt events, which event() unpacks.
 * Timers are kept twice: m_wantedTimers, under m_timerLock, is what callers asked for, and
 * m_qtTimers, used without a lock by the window's thread alone, is what Qt runs. ApplyTimers
 * brings the second in line with the first.
 */
#include "ui/MessageWindow.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include <vector>

#include "MessageEvent.h"
#include "WindowTable.h"

namespace ui {

CMessageWindow::CMessageWindow(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_hwnd(detail::RegisterMessageWindow(this)) {}

CMessageWindow::~CMessageWindow() { detail::UnregisterWindow(m_hwnd); }

void CMessageWindow::OnMessage(UINT msg, Handler handler) { m_handlers[msg] = std::move(handler); }

// A message without a handler gives 0 and skips AfterMessage.
LRESULT CMessageWindow::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = m_handlers.find(msg);
    if (it == m_handlers.end())
        return 0;
    const LRESULT result = it->second(wParam, lParam);
    AfterMessage(msg);
    return result;
}

UINT_PTR CMessageWindow::StartTimer(UINT_PTR id, UINT milliseconds) {
    {
        std::lock_guard lock(m_timerLock);
        m_wantedTimers[id] = milliseconds;
    }
    // Qt timers can only be started and killed on their object's thread, so another thread leaves
    // its wish in the map and posts a request to apply it.
    if (thread() == QThread::currentThread())
        ApplyTimers();
    else
        QCoreApplication::postEvent(this, new QEvent(detail::ApplyTimersEventType()));
    return id;
}

bool CMessageWindow::StopTimer(UINT_PTR id) {
    bool wasWanted = false;
    {
        std::lock_guard lock(m_timerLock);
        wasWanted = m_wantedTimers.erase(id) > 0;
    }
    if (thread() == QThread::currentThread())
        ApplyTimers();
    else
        QCoreApplication::postEvent(this, new QEvent(detail::ApplyTimersEventType()));
    return wasWanted;
}

bool CMessageWindow::TimerRunning(UINT_PTR id) const {
    std::lock_guard lock(m_timerLock);
    return m_wantedTimers.count(id) > 0;
}

void CMessageWindow::ApplyTimers() {
    std::map<UINT_PTR, UINT> wanted;
    {
        std::lock_guard lock(m_timerLock);
        wanted = m_wantedTimers;
    }
    // Ids are collected first because erasing inside the loop would invalidate its iterator. A
    // changed period counts as stale: going from 500 to 200 kills the timer here and starts a new
    // one below, while an unchanged period leaves it running.
    std::vector<UINT_PTR> stale;
    for (const auto& [id, timer] : m_qtTimers) {
        auto w = wanted.find(id);
        if (w == wanted.end() || w->second != timer.second)
            stale.push_back(id);
    }
    for (UINT_PTR id : stale) {
        killTimer(m_qtTimers[id].first);
        m_qtTimers.erase(id);
    }
    for (const auto& [id, period] : wanted) {
        if (m_qtTimers.count(id))
            continue;
        const int qtId = startTimer(static_cast<int>(period), Qt::PreciseTimer);
        // Qt returns 0 when it cannot start a timer; nothing is recorded then, so the next
        // ApplyTimers tries again.
        if (qtId != 0)
            m_qtTimers[id] = {qtId, period};
    }
}

void CMessageWindow::timerEvent(QTimerEvent* e) {
    for (const auto& [id, timer] : m_qtTimers) {
        if (timer.first != e->timerId())
            continue;
        // A kill from another thread takes effect at once, before the Qt
        // timer itself is stopped on this thread.
        if (TimerRunning(id))
            Dispatch(WM_TIMER, id, 0);
        // The loop must end here: the handler may have started or stopped timers and so changed
        // the map being walked.
        return;
    }
    QWidget::timerEvent(e);
}

bool CMessageWindow::event(QEvent* e) {
    if (e->type() == detail::MessageEventType()) {
        auto* m = static_cast<detail::CMessageEvent*>(e);
        Dispatch(m->Msg(), m->WParam(), m->LParam());
        return true;
    }
    if (e->type() == detail::ApplyTimersEventType()) {
        ApplyTimers();
        return true;
    }
    return QWidget::event(e);
}

}  // namespace ui
