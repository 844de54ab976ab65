/*
 * Passes notices of unsupported calls to a replaceable reporter, or to standard error while none
 * is set.
 */
#include "Unsupported.h"

#include <atomic>
#include <cstdio>

#include "win32/Unsupported.h"

namespace {

std::atomic<UnsupportedCallReporter> g_reporter{nullptr};

void ReportToStandardError(const char* call, const char* what) {
    std::fprintf(stderr, "platform: %s: %s is not supported\n", call, what);
    std::fflush(stderr);
}

}  // namespace

void SetUnsupportedCallReporter(UnsupportedCallReporter reporter) { g_reporter = reporter; }

namespace win32 {

void ReportUnsupported(const char* call, const char* what) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the reporter between them.
    const UnsupportedCallReporter reporter = g_reporter.load();
    (reporter ? reporter : ReportToStandardError)(call, what);
}

}  // namespace win32
