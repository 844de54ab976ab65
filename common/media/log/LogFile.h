// The logging set-up that every component's InitializeLogging performs.
#pragma once

#include "win32/Types.h"

// Null path: E_INVALIDARG, nothing changes. Otherwise the threshold becomes
// LOG_DEBUG and the file is opened for appending (created readable by its
// owner only); when that fails the result is E_FAIL and lines keep going to
// the earlier stream, else the new stream replaces it (the earlier log file
// is closed) and the result is S_OK. From then on the platform layer names
// the calls it cannot serve in this log.
HRESULT InitializeLogFile(LPCWSTR logPath);
