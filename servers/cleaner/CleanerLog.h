// Logging of the cache cleaner: its own logger state (this library's copy)
// and the one-line system text of an error number.
#pragma once

#include <string>

#include "log/FILELog.h"
#include "win32/LastError.h"
#include "win32/Types.h"

// The system's text for an error number ("" when there is none).
std::string ErrorTextOf(DWORD error);
