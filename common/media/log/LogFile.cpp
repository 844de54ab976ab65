#include "log/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/Strings.h"
#include "win32/Unsupported.h"

namespace {

// Opens for appending in text mode; a new file gets owner-only access, as a
// log names the recordings that were played.
FILE* OpenForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) ::close(fd);
    return stream;
}

// Calls the platform layer cannot serve are named in this deliverable's log.
void LogUnsupportedCall(const char* call, const char* what) {
    FILE_LOG(LOG_WARNING) << call << "() - " << what << " is not supported on this platform";
}

}  // namespace

HRESULT InitializeLogFile(LPCWSTR logPath) {
    if (logPath == nullptr) return E_INVALIDARG;
    FILELog::ReportingLevel() = LOG_DEBUG;
    FILE* stream = OpenForAppend(WideToUtf8(logPath));
    if (stream == nullptr) return E_FAIL;
    Output2FILE::Replace(stream);
    SetUnsupportedCallReporter(LogUnsupportedCall);
    return S_OK;
}
