// Open and save file dialogs.
#pragma once

#include <string>

class QWidget;

namespace ui {

// filter as Qt writes it: "Name (*.a *.b);;All Files (*)". Empty on cancel.
std::wstring GetOpenFileName(QWidget* owner, const std::wstring& title, const std::wstring& filter);
std::wstring GetSaveFileName(QWidget* owner, const std::wstring& title, const std::wstring& startPath,
                             const std::wstring& filter);

}  // namespace ui
