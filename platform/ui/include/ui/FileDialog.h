// Open and save file dialogs.
#pragma once

#include <string>

class QWidget;

namespace ui {

// filter as Qt writes it: "Name (*.a *.b);;All Files (*)". Empty on cancel.
// The save dialog asks before an existing file is chosen unless
// `confirmOverwrite` is false (for a caller that never replaces a file).
std::wstring GetOpenFileName(QWidget* owner, const std::wstring& title, const std::wstring& filter);
std::wstring GetSaveFileName(QWidget* owner, const std::wstring& title, const std::wstring& startPath,
                             const std::wstring& filter, bool confirmOverwrite = true);

}  // namespace ui
