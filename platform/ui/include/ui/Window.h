// Window handles and the window calls of the player, on Qt widgets.
//
// A window handle is a number from a process-wide table, handed out once and
// never reused, so a handle kept by a worker thread can never reach a newer
// window that happens to live at the same address. The calls that a worker
// may make (IsWindow, PostMessage, SendMessage, SetTimer, KillTimer) are
// thread-safe; the others touch widgets and belong to the GUI thread.
#pragma once

#include "win32/Types.h"

class QWidget;

constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

BOOL IsWindow(HWND hwnd);
// Queues the message to the window's thread; FALSE when the window is gone.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// On the window's own thread the handler runs at once and its result is
// returned. From any other thread the message is posted and 0 returned at
// once: the GUI thread joins worker threads, so a worker must never wait for it.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_TIMER with wParam = id every `elapse` ms until killed; callable from any
// thread. Returns the id, or 0 when the window is gone or cannot hold timers.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* unused);
// After KillTimer returns, no further WM_TIMER of that id is dispatched.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// GUI thread only.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

namespace ui {

// The handle of a widget, given out on first request and dropped when the
// widget is destroyed. GUI thread only.
HWND HandleOf(QWidget* widget);
// The widget of a live handle, else nullptr. GUI thread only.
QWidget* WidgetOf(HWND hwnd);

}  // namespace ui
