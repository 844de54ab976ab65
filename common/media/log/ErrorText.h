// Text for a failed call's error number, for the "with Error: " log lines.
#pragma once

#include "win32/Types.h"

// A new text describing a system or Internet (12000-12175) error number, or
// null when the number has no text (logged as an empty text). The caller
// frees it with LocalFree.
LPSTR GetErrorText(DWORD errorCode);
