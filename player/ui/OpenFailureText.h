// The detail line under "Failed to open URL": what the failure code of an
// open means, in words the user can pass on to support.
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
// system's text for it; a code without a text gets its number.
std::wstring OpenFailureDetail(HRESULT code);

// The message box text: the first line, then the detail when there is one,
// then `reasonLine` ("Could not open NAME: REASON") when there is one.
std::wstring OpenFailureMessage(HRESULT code, const std::wstring& reasonLine = std::wstring());

}  // namespace playerui
