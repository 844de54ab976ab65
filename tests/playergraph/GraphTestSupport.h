// Process set-up shared by the graph manager tests: the graph's classes and
// the playback filters registered, sound through SDL's dummy driver, and the
// player's log captured in a temporary file.
#pragma once

#include <string>

namespace playergraphtest {

void RegisterClassesOnce();
// Starts capturing the log; Captured() returns what was written since.
void CaptureLog();
std::string CapturedLog();

}  // namespace playergraphtest
