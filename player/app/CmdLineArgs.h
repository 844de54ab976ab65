// The player's command line: named parameters "-name:value" or "/name:value"
// as the launching program passes them, joined back together where the
// launcher left a path or a text unquoted and the system split it at blanks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win32/Types.h"

class CmdLineArgs {
public:
    CmdLineArgs();
    virtual ~CmdLineArgs();

    // Parses argv[1..argc-1] in order: an argument that begins with "-" or
    // "/" reaches ParseParam without that character and with the flag set.
    // Afterwards the credential values are wiped from argv, so other users
    // cannot read them from the process list, and credentials that a caller
    // preferred to hand over through the environment are taken from there.
    void ParseCommandLine(int argc, char** argv);

    // One argument. A path cut at a blank is completed by testing the
    // candidate paths on disk; a plain argument after a named parameter
    // continues that parameter's value.
    virtual void ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL bLast);

    // Fills the typed members from the parsed parameters.
    void ReadParams();

    // Forgets what the launcher said about the recording it named (officer,
    // unit, times, cause): another recording opened later is described by
    // its own header, not under that recording's names and clock.
    void ForgetRecordingDetails();

    // TRUE and the value when the parameter was given; FALSE leaves `value`.
    BOOL GetParam(const std::wstring& name, std::string& value) const;

    // The parsed parameters as one line for the log: credentials masked,
    // recording names without their query and without a URL's user part.
    std::string DescribeForLog() const;

    // Environment variables a launcher may use instead of the visible
    // "user" and "password" parameters; removed once read.
    static constexpr char kUserVariable[] = "BREVANT_USER";
    static constexpr char kPasswordVariable[] = "BREVANT_PASSWORD";

    std::wstring m_szParamName;  // the last named parameter seen
    std::string m_strFile;       // one recording, or several joined by ";"
    std::string m_strPassword;
    std::string m_strUser;
    int m_nClearCache = 0;
    int m_nPlayLocal = 0;
    int m_nCanadian = -1;  // -1: not given
    std::string m_strOfficer;
    std::string m_strUnitId;
    std::string m_strStartTime;
    std::string m_strEndTime;
    std::string m_strMediaLength;
    std::string m_strNumViewed;
    int m_nMapper = 1;
    std::string m_strRecReason;
    int m_nDisplaySpeed = 1;
    int m_nDisplayGpsData = -1;    // -1: not given
    int m_nDisplaySpeedData = -1;  // -1: not given
    int m_nFileOpen = 0;
    std::map<std::wstring, std::wstring> m_params;  // name -> value, as parsed
    std::wstring m_strPendingPath;                  // a "file:" path cut at a blank
    // The pending path as given, with the pieces that followed it: the
    // recording asked for when no join ever names an existing file.
    std::wstring m_strGivenPath;

private:
    void ParseFlag(const std::wstring& text);
    void ParsePlain(const std::wstring& text);
    void ParseNamed(const std::wstring& text);
    // A "file:" argument whose path may continue in the next arguments;
    // true when it was kept as the pending path.
    bool KeepAsPendingPath(const std::wstring& path);
    void CompletePath(const std::wstring& path);
    void TakeUncompletedPath();
    void TakeBarePaths();
    void ReadCredentialsFromEnvironment();

    // The parameter the last argument went into; empty when it was dropped
    // or kept as part of a pending path.
    std::wstring m_recordedInto;
    // Arguments that were a recording's path without "-file:".
    std::vector<std::wstring> m_barePaths;
};
