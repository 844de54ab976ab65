// Logging of the cache cleaner: its own logger state (this library's copy),
// the one-line system text of an error number, and names made safe to log.
#pragma once

#include <string>
#include <string_view>

#include "log/FILELog.h"
#include "win32/LastError.h"
#include "win32/Types.h"

// The system's text for an error number ("" when there is none).
std::string ErrorTextOf(DWORD error);

// A file name or path as one log line can hold it: control characters (a
// line feed in a name would forge a line of its own) written as \xNN.
std::string Printable(std::string_view text);
