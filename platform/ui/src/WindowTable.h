// The process-wide table of window handles.
#pragma once

#include "ui/Window.h"

class QWidget;

namespace ui {
class CMessageWindow;
}

namespace ui::detail {

// Adds a message window; returns its new handle.
HWND RegisterMessageWindow(CMessageWindow* window);
// Removes a handle. Runs before the window's Qt object is torn down, so a
// worker that still finds the handle under the table's lock posts to a live object.
void UnregisterWindow(HWND hwnd);

}  // namespace ui::detail
