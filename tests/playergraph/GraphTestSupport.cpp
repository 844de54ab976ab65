/*
 * Prepares the test process once and keeps the log in one temporary file, which the logger writes
 * and the tests read back whole.
 */
#include "GraphTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "dshow/GraphClasses.h"
#include "dshowfilters/PlaybackFilters.h"
#include "log/Output2FILE.h"

namespace playergraphtest {

void RegisterClassesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The 1 replaces a driver already set in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        RegisterGraphClasses();
        RegisterPlaybackFilters();
    });
}

namespace {
FILE* g_log = nullptr;
}

void CaptureLog() {
    // Closing a tmpfile deletes it, so each capture starts empty.
    if (g_log != nullptr) std::fclose(g_log);
    g_log = std::tmpfile();
    Output2FILE::Stream() = g_log;
}

std::string CapturedLog() {
    if (g_log == nullptr) return "";
    std::fflush(g_log);
    std::rewind(g_log);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), g_log)) > 0) text.append(buffer, n);
    // Clears the end-of-file state and stays at the end, so later log lines append.
    std::fseek(g_log, 0, SEEK_END);
    return text;
}

}  // namespace playergraphtest
