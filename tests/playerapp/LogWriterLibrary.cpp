// A library with its own copy of the logger, as each filter and server has:
// the player hands it the log's path and it appends to the same file.
#include <string>

#include "log/FILELog.h"
#include "log/LogFile.h"

extern "C" __attribute__((visibility("default"))) HRESULT LogWriterInitializeLogging(const wchar_t* path) {
    return InitializeLogFile(path);
}

extern "C" __attribute__((visibility("default"))) void LogWriterWriteLines(char tag, int count, int length) {
    const std::string body(static_cast<std::size_t>(length), tag);
    for (int i = 0; i < count; ++i) FILE_LOG(LOG_INFO) << tag << ":" << i << ":" << body;
}
