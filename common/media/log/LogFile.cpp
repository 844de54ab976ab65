#include "log/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "log/FILELog.h"
#include "win32/Errors.h"
#include "win32/Strings.h"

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

}  // namespace

HRESULT InitializeLogFile(LPCWSTR logPath) {
    if (logPath == nullptr) return E_INVALIDARG;
    FILELog::ReportingLevel() = LOG_DEBUG;
    FILE* stream = OpenForAppend(WideToUtf8(logPath));
    if (stream == nullptr) return E_FAIL;
    Output2FILE::Stream() = stream;
    return S_OK;
}
