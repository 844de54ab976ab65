// Message boxes of the player: always captioned "Brevant Player", and every
// text also goes to the log through the installed sink.
#pragma once

#include <functional>
#include <string>

#include "win32/Types.h"

class QWidget;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

namespace ui {

inline constexpr wchar_t kMessageBoxCaption[] = L"Brevant Player";

// Shows the box (GUI thread) and returns IDOK or IDCANCEL.
int MessageBox(QWidget* owner, const std::wstring& text, UINT type);

// Where message box texts are logged (the program's log once it is open).
void SetMessageBoxLogSink(std::function<void(const std::wstring&)> sink);

// Replaces the box with a callback returning the button; for tests that
// drive start-up without a user. An empty function restores the real box.
void SetMessageBoxResponder(std::function<int(const std::wstring& text, UINT type)> responder);

}  // namespace ui
