// The player's log file: its place, its rotation at start-up and the header
// each start writes. Every library the player loads is handed the same path
// and appends its own lines to the file.
#pragma once

#include <optional>
#include <string>

#include "win32/Types.h"

// A log of this size or larger is moved aside to "<name>.bak" at start-up.
constexpr ULONGLONG kLogRotationSize = 30000000;

struct DisplayMode {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitsPerPixel = 0;
    unsigned frequency = 0;
};

// What the header reports that only the application knows.
struct LogHeaderFacts {
    BOOL installed = FALSE;
    std::string version;                       // "Brevant Player a.b.c.d"
    std::optional<DisplayMode> primaryDisplay;  // left out of the header when unknown
};

class CPlayerLogFile {
public:
    // Makes sure the log folder exists and sets the log's full path.
    BOOL CreateLogFolder();

    // Creates or rotates the file, makes it this program's log stream (the
    // file stays open until the process ends) and writes the header. FALSE
    // when the folder or the file cannot be made or opened; the log path
    // keeps whatever was set.
    BOOL StartLogging(const LogHeaderFacts& facts);

    // Full path of the log; empty until CreateLogFolder succeeded.
    const std::wstring& LogName() const { return m_logName; }
    // Why CreateLogFolder failed, as a sentence naming the folder and the
    // system's reason; empty when it did not fail.
    const std::wstring& FolderFailure() const { return m_folderFailure; }
    // Why StartLogging refused a file it could open (nothing could be
    // written to it), as a sentence naming the file and the system's
    // reason; empty otherwise.
    const std::wstring& WriteFailure() const { return m_writeFailure; }
    // The build date and time as the header shows it; set by StartLogging.
    const std::string& BuildTime() const { return m_buildTime; }

private:
    void WriteHeader(const LogHeaderFacts& facts);

    std::wstring m_logName;
    std::wstring m_folderFailure;
    std::wstring m_writeFailure;
    std::string m_buildTime;
};

// TRUE when the user runs with administrator rights (the superuser here).
BOOL IsUserAdmin();

// The operating system's name, version and kernel as one line.
BOOL GetOSDisplayName(std::string& text);

// "Jun 13 2017" and "10:36:54" (the compiler's forms) -> "Jun 13, 2017
// 10:36:54"; a one-digit day loses the second blank the compiler puts
// before it.
std::string FormatBuildTime(const std::string& date, const std::string& time);

// "Brevant Player a.b.c.d" with the product version of this build.
std::string PlayerVersionText();
