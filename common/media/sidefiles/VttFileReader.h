// Reads a WebVTT trace-point file from disk through the incremental parser.
#pragma once

#include "sidefiles/WebVttParser.h"

#include <string>

// Feeds the file in 4,096-byte reads. True when it was read to its end and
// finished without a stop; cues delivered before a stop stay delivered.
// When the file could not be opened or read, *whyNotRead (when given) says
// why in the system's words ("Permission denied"); a syntax error goes to
// onError instead.
bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, WebVttErrorCallback onError, void* userData,
                 std::string* whyNotRead = nullptr);

// The same with the system's error handling: each error is printed as one
// line on standard error (PrintVttError) and stops the reading.
bool ReadVttFile(const std::string& fileName, WebVttCueCallback onCue, void* userData);

// Prints "`NAME' at LINE:COLUMN -- error: TEXT" to standard error; returns -1.
int PrintVttError(const std::string& fileName, unsigned line, unsigned column, int code);
