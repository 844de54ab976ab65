// The failure message of an open: "Failed to open URL", the detail line of
// what the failure code means, in words the user can pass on to support, and
// the line that says which recording could not be opened and why.
#pragma once

#include <string>

#include "win32/Types.h"

namespace playerui {

// The first line of the failure message box.
inline constexpr wchar_t kOpenFailedText[] = L"Failed to open URL";
// The splash text shown before a program started on a recording ends.
inline constexpr wchar_t kOpenFailedSplashText[] = L"Failed to open URL.  See Brevant Player log for details.";

// Network codes (facility 12) read as network errors, the media-graph
// codes (facility 4, 0x200 to 0x315) as graph errors, anything else by the
// system's text for it; a code without a text, or whose text names no cause
// ("Catastrophic failure."), gets its number.
std::wstring OpenFailureDetail(HRESULT code);

// "Could not open NAME: REASON", NAME without its parameters or credentials;
// without a reason of its own, what the code says in the player's words.
std::wstring OpenFailureReasonLine(HRESULT code, const std::wstring& name, const std::wstring& reason);

// The message box text: the first line, then the detail when there is one,
// then `reasonLine` (OpenFailureReasonLine) when there is one.
std::wstring OpenFailureMessage(HRESULT code, const std::wstring& reasonLine = std::wstring());

}  // namespace playerui
