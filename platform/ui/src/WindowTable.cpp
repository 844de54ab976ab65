/*
 * Maps opaque window handles to Qt widgets and implements the window calls on top of that map.
 * Message windows are entered by their constructor, plain widgets on their first HandleOf. Calls
 * that may come from any thread do their work on the widget inside WithEntry, so the table's lock
 * keeps the entry from being removed meanwhile. The geometry and painting calls take the pointer
 * from WidgetOf and use it after the lock is released, so they belong on the widget's own thread.
 */
#include "WindowTable.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <mutex>
#include <unordered_map>

#include "MessageEvent.h"
#include "ui/MessageWindow.h"

namespace ui::detail {
namespace {

struct Entry {
    QWidget* widget = nullptr;
    CMessageWindow* messageWindow = nullptr;  // null for plain widgets
};

// First handle value; handles only grow, so a stale one never matches again.
constexpr std::uintptr_t kFirstHandle = 0x10000;

struct Table {
    std::mutex lock;
    std::uintptr_t next = kFirstHandle;
    std::unordered_map<std::uintptr_t, Entry> entries;
    // The reverse of entries, which lets HandleOf return the same handle for a widget each time.
    // Both maps change together under the lock.
    std::unordered_map<const QWidget*, std::uintptr_t> byWidget;
};

Table& TheTable() {
    static Table* table = new Table;  // outlives every window, also at exit
    return *table;
}

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }
HWND ToHandle(std::uintptr_t key) { return reinterpret_cast<HWND>(key); }

HWND Add(QWidget* widget, CMessageWindow* messageWindow) {
    Table& t = TheTable();
    std::lock_guard lock(t.lock);
    // The first window gets 0x10000, the next 0x10001; removal never gives a number back.
    const std::uintptr_t key = t.next++;
    t.entries[key] = Entry{widget, messageWindow};
    t.byWidget[widget] = key;
    return ToHandle(key);
}

}  // namespace

// Qt hands out a new number on each registration, so the static keeps one for the whole process;
// the two event types therefore differ.
QEvent::Type MessageEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type ApplyTimersEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

HWND RegisterMessageWindow(CMessageWindow* window) { return Add(window, window); }

void UnregisterWindow(HWND hwnd) {
    Table& t = TheTable();
    std::lock_guard lock(t.lock);
    auto it = t.entries.find(Key(hwnd));
    if (it == t.entries.end())
        return;
    // The widget pointer is read from the entry, so the reverse mapping has to go first.
    t.byWidget.erase(it->second.widget);
    t.entries.erase(it);
}

// Runs `use` on the live entry of hwnd with the table locked; false when gone.
template <class F>
bool WithEntry(HWND hwnd, F&& use) {
    // `use` runs with a non-recursive mutex held, so it must not call anything that takes the
    // table's lock again, such as HandleOf or PostMessage.
    Table& t = TheTable();
    std::lock_guard lock(t.lock);
    auto it = t.entries.find(Key(hwnd));
    if (it == t.entries.end())
        return false;
    use(it->second);
    return true;
}

}  // namespace ui::detail

using ui::detail::Entry;
using ui::detail::WithEntry;

namespace ui {

// Message windows are found by the lookup, since their constructor registered them. The lookup's
// lock ends before Add, which takes the same mutex.
HWND HandleOf(QWidget* widget) {
    if (!widget)
        return nullptr;
    {
        detail::Table& t = detail::TheTable();
        std::lock_guard lock(t.lock);
        auto it = t.byWidget.find(widget);
        if (it != t.byWidget.end())
            return detail::ToHandle(it->second);
    }
    HWND hwnd = detail::Add(widget, nullptr);
    // A plain widget has no destructor that removes its handle, so Qt's destroyed signal does it;
    // the lambda holds just the handle, not the dying widget.
    QObject::connect(widget, &QObject::destroyed, [hwnd] { detail::UnregisterWindow(hwnd); });
    return hwnd;
}

QWidget* WidgetOf(HWND hwnd) {
    QWidget* widget = nullptr;
    WithEntry(hwnd, [&](Entry& e) { widget = e.widget; });
    return widget;
}

}  // namespace ui

BOOL IsWindow(HWND hwnd) { return WithEntry(hwnd, [](Entry&) {}) ? TRUE : FALSE; }

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const bool posted = WithEntry(hwnd, [&](Entry& e) {
        // Posting under the lock keeps the window registered until the event is queued. Qt owns
        // the event from here on.
        QCoreApplication::postEvent(e.widget, new ui::detail::CMessageEvent(msg, wParam, lParam));
    });
    return posted ? TRUE : FALSE;
}

// On the window's own thread the handler runs at once and its result is returned. From another
// thread the message is only queued, and the caller gets 0 without waiting.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ui::CMessageWindow* direct = nullptr;
    WithEntry(hwnd, [&](Entry& e) {
        if (e.widget->thread() == QThread::currentThread())
            direct = e.messageWindow;
        else
            QCoreApplication::postEvent(e.widget, new ui::detail::CMessageEvent(msg, wParam, lParam));
    });
    // Only the window's own thread can destroy it, so it stays alive here.
    return direct ? direct->Dispatch(msg, wParam, lParam) : 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* /*unused*/) {
    UINT_PTR result = 0;
    // StartTimer takes the window's timer lock while the table's is held. Code holding a timer
    // lock must therefore not enter the table, or the two could deadlock. A dead handle or plain
    // widget gives 0.
    WithEntry(hwnd, [&](Entry& e) {
        if (e.messageWindow)
            result = e.messageWindow->StartTimer(id, elapse);
    });
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    bool killed = false;
    WithEntry(hwnd, [&](Entry& e) {
        if (e.messageWindow)
            killed = e.messageWindow->StopTimer(id);
    });
    return killed ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    QWidget* w = ui::WidgetOf(hwnd);
    if (!w || !rect)
        return FALSE;
    *rect = RECT{0, 0, w->width(), w->height()};
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    QWidget* w = ui::WidgetOf(hwnd);
    if (!w)
        return FALSE;
    // Read before the change, because the result tells whether the window was visible earlier, not
    // whether the call worked.
    const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
    w->setVisible(cmdShow != SW_HIDE);
    return wasVisible;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    QWidget* w = ui::WidgetOf(hwnd);
    if (!w)
        return FALSE;
    w->setGeometry(x, y, width, height);
    if (repaint)
        w->update();
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL /*erase*/) {
    QWidget* w = ui::WidgetOf(hwnd);
    if (!w)
        return FALSE;
    // Qt wants a width and height instead of a right and bottom edge: {10, 20, 110, 70} becomes
    // 100 by 50 at (10, 20). A null rect repaints the whole widget.
    if (rect)
        w->update(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    else
        w->update();
    return TRUE;
}
