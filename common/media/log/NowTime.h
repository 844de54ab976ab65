// Time stamp of a log line.
#pragma once

#include <string>

#include "win32/Types.h"

// "HH:mm:ss" local time, a point and the milliseconds since this library's
// first time stamp, at least six digits ("14:03:27.000153"). The count is
// not a fraction of the second: it keeps growing past 999999. Each
// deliverable counts from its own first stamp. When the clock cannot be
// formatted the stamp reads "Error in NowTime()".
std::string NowTime();

// The stamp for a formatted clock time and an elapsed count; the count is
// printed as a signed 32-bit number, as the tick difference wraps.
std::string FormatTimeStamp(const char* clockText, DWORD elapsedMs);
