// Where the layer reports a call or option it does not provide. By default
// the report goes to standard error; a deliverable points it at its own log
// so that a missing feature shows up there instead of silently failing.
#pragma once

using UnsupportedCallReporter = void (*)(const char* call, const char* what);

// Null restores the default. Set once, before the deliverable starts work.
void SetUnsupportedCallReporter(UnsupportedCallReporter reporter);
