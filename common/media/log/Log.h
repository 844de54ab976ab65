// One log line: built in memory by `Get` and the streaming that follows, and
// handed to the sink T when the object is destroyed.
#pragma once

#include <sstream>
#include <string>

#include "log/LogLevel.h"
#include "log/NowTime.h"

template <typename T>
class Log {
public:
    Log() = default;
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Starts the line: "- ", the time stamp, the level's name, ": " and one
    // tab for each level above LOG_DEBUG. The caller streams the message.
    std::ostringstream& Get(LogLevel level = LOG_INFO);

    // The threshold of this deliverable: lines above it are not written.
    // Every level passes until the logging set-up lowers it to LOG_DEBUG.
    static LogLevel& ReportingLevel();
    static std::string ToString(LogLevel level);

protected:
    std::ostringstream os;

private:
    LogLevel messageLevel = LOG_INFO;
};

template <typename T>
std::ostringstream& Log<T>::Get(LogLevel level) {
    messageLevel = level;
    os << "- " << NowTime();
    os << " " << ToString(level) << ": ";
    if (level > LOG_DEBUG && level <= LOG_DEBUG4) os << std::string(static_cast<std::size_t>(level - LOG_DEBUG), '\t');
    return os;
}

template <typename T>
Log<T>::~Log() {
    os << '\n';
    T::Output(os.str());
}

template <typename T>
LogLevel& Log<T>::ReportingLevel() {
    static LogLevel reportingLevel = LOG_DEBUG4;
    return reportingLevel;
}

template <typename T>
std::string Log<T>::ToString(LogLevel level) {
    static const char* const kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG", "DEBUG1", "DEBUG2", "DEBUG3", "DEBUG4"};
    // Only the eight levels have names; anything else must not index past the table.
    if (level < LOG_ERROR || level > LOG_DEBUG4) return "UNKNOWN";
    return kNames[level];
}
