// Reporting of calls and options the layer does not provide.
#pragma once

namespace win32 {

// Writes one line to standard error naming the call and what it lacks, so a
// missing feature shows up instead of silently pretending to work.
void ReportUnsupported(const char* call, const char* what);

}  // namespace win32
