#include "CmdLineArgs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "util/StringHelpers.h"
#include "win32/Paths.h"
#include "win32/Strings.h"

namespace {

constexpr wchar_t kFilePrefix[] = L"file:";

bool IsCredential(const std::wstring& name) { return name == L"user" || name == L"password"; }

bool Exists(const std::wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

// What completes a path cut at blanks: a recording is a file, never a folder.
bool IsFile(const std::wstring& path) { return Exists(path) && !PathIsDirectoryW(path.c_str()); }

bool HasRecordingExtension(const std::wstring& path) {
    const std::string narrow = WideToUtf8(path);
    for (const char* extension : {".mkv", ".avi", ".kvz", ".mp4"}) {
        if (EndsWithNoCase(narrow, extension)) return true;
    }
    return false;
}

// A recording name as the log may show it: without the part after the first
// "?" (the parameters, and a download link's own query, which grants access
// as a password does) and without the user and password of a URL.
std::string RecordingNamesForLog(const std::string& names) {
    std::string shown = names.substr(0, names.find('?'));
    for (std::size_t scheme = shown.find("://"); scheme != std::string::npos; scheme = shown.find("://", scheme + 3)) {
        const std::size_t host = scheme + 3;
        const std::size_t end = shown.find_first_of("/;", host);
        const std::size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= host) shown.replace(host, at - host, "*****");
    }
    return shown;
}

bool IsOn(const std::string& value) { return EqualsNoCase(value, "true") || value == "1"; }
bool IsOff(const std::string& value) { return EqualsNoCase(value, "false") || value == "0"; }

// Overwrites the bytes of one argument from `from` on, in place, so the
// process list shows the argument without its value.
void WipeArgument(char* argument, std::size_t from) {
    const std::size_t length = std::strlen(argument);
    if (from < length) std::memset(argument + from, 0, length - from);
}

// The argument as the process list may show it: each address in it without
// its user and password and without its query, which grant access as a
// password does. Never longer than the argument.
std::string WithoutAddressSecrets(std::string text) {
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const std::size_t host = scheme + 3;
        const std::size_t end = text.find_first_of("/;", host);
        const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at > host) {
            text.replace(host, at - host, std::string(std::min<std::size_t>(at - host, 3), '*'));
        }
        // The query runs to the next recording of a set.
        const std::size_t query = text.find('?', host);
        const std::size_t next = text.find(';', host);
        if (query != std::string::npos && query < next) text.erase(query, next == std::string::npos ? next : next - query);
    }
    return text;
}

// Shows `argument` as WithoutAddressSecrets has it, in place.
void WipeAddressSecrets(char* argument) {
    const std::string shown = WithoutAddressSecrets(argument);
    const std::size_t length = std::strlen(argument);
    if (shown == std::string_view(argument, length)) return;
    // Byte by byte: GCC 12 at -O3 takes a memcpy of the shorter text for an
    // overflow it cannot rule out.
    for (std::size_t i = 0; i < length; ++i) argument[i] = i < shown.size() ? shown[i] : '\0';
}

}  // namespace

CmdLineArgs::CmdLineArgs() = default;
CmdLineArgs::~CmdLineArgs() = default;

void CmdLineArgs::ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::wstring argument = Utf8ToWide(argv[i]);
        const bool flag = !argument.empty() && (argument[0] == L'-' || argument[0] == L'/');
        // "BrevantPlayer /evidence/rec.kvz", as programs are started here:
        // its "/" marks no option, and taken for one it named nothing, so the
        // player opened empty without a word.
        if (flag && argument[0] == L'/' && m_strPendingPath.empty() && IsFile(argument)) {
            m_recordedInto.clear();
            m_barePaths.push_back(argument);
        } else {
            ParseParam(flag ? argument.c_str() + 1 : argument.c_str(), flag, i == argc - 1);
        }
        // A launcher may put a user and password, or a link's signature, into
        // the recording's address; the player refuses the former and has read
        // both, but the process list would show them as long as it runs.
        WipeAddressSecrets(argv[i]);
        // A credential taken into a path that never completed is wiped too.
        std::wstring credential = m_recordedInto;
        for (const wchar_t* name : {L"user", L"password"}) {
            if (flag && argument.compare(1, std::wcslen(name) + 1, std::wstring(name) + L":") == 0) credential = name;
        }
        if (!IsCredential(credential)) continue;
        // A named credential keeps its name visible; a piece of its value
        // that followed as an argument of its own disappears entirely.
        const std::wstring prefix = credential + L":";
        const bool named = flag && argument.compare(1, prefix.size(), prefix) == 0;
        WipeArgument(argv[i], named ? 1 + WideToUtf8(prefix).size() : 0);
    }
    TakeUncompletedPath();
    TakeBarePaths();
    ReadCredentialsFromEnvironment();
}

// A recording that is not there must fail to open where the user sees it,
// not leave the player empty as if none had been asked for.
void CmdLineArgs::TakeUncompletedPath() {
    if (m_strPendingPath.empty() || m_params.count(L"file")) return;
    m_params[L"file"] = m_strGivenPath;
    m_strPendingPath.clear();
}

// Recordings named by their paths alone, in their order; a "file" option
// names the recording itself and wins.
void CmdLineArgs::TakeBarePaths() {
    if (m_barePaths.empty() || m_params.count(L"file")) return;
    std::wstring files;
    for (const std::wstring& path : m_barePaths) files += (files.empty() ? L"" : L";") + path;
    m_params[L"file"] = files;
}

void CmdLineArgs::ReadCredentialsFromEnvironment() {
    const std::pair<const wchar_t*, const char*> channels[] = {{L"user", kUserVariable},
                                                                {L"password", kPasswordVariable}};
    for (const auto& [name, variable] : channels) {
        const char* value = std::getenv(variable);
        if (value == nullptr) continue;
        // The command line wins when it names the credential itself.
        if (!m_params.count(name)) m_params[name] = Utf8ToWide(value);
        ::unsetenv(variable);
    }
}

void CmdLineArgs::ParseParam(const wchar_t* pszParam, BOOL bFlag, BOOL /*bLast*/) {
    m_recordedInto.clear();
    if (pszParam == nullptr) return;
    const std::wstring text(pszParam);
    if (bFlag) {
        ParseFlag(text);
    } else {
        ParsePlain(text);
    }
}

void CmdLineArgs::ParseFlag(const std::wstring& text) {
    if (text.compare(0, std::wcslen(kFilePrefix), kFilePrefix) == 0) {
        if (KeepAsPendingPath(text.substr(std::wcslen(kFilePrefix)))) return;
        ParseNamed(text);
        return;
    }
    if (!m_strPendingPath.empty()) {
        // The dash was taken as a flag, but belonged to the path: "a - b".
        // The piece stays in the path even when the join names nothing yet:
        // later pieces may complete it.
        m_strPendingPath += L" -" + text;
        if (text.empty()) m_strGivenPath += L" -";
        if (IsFile(m_strPendingPath)) CompletePath(std::wstring(m_strPendingPath));
        return;
    }
    ParseNamed(text);
}

bool CmdLineArgs::KeepAsPendingPath(const std::wstring& path) {
    if (PathIsUNCW(path.c_str()) || PathIsURLW(path.c_str())) return false;
    const bool folder = Exists(path) && PathIsDirectoryW(path.c_str());
    // A name with a recording's ending is complete unless a folder of that
    // name exists; any other name is complete only when it is a file.
    const bool incomplete = HasRecordingExtension(path) ? folder : (!Exists(path) || folder);
    if (!incomplete) return false;
    m_strPendingPath = path;
    m_strGivenPath = path;
    return true;
}

void CmdLineArgs::ParsePlain(const std::wstring& text) {
    if (!m_strPendingPath.empty()) {
        // A path cut at several blanks ("case 12/car 7.kvz" comes in three
        // pieces) names no file at the joins in between: each piece stays in
        // it until the whole names one.
        m_strPendingPath += L" " + text;
        m_strGivenPath += L" " + text;
        if (IsFile(m_strPendingPath)) CompletePath(std::wstring(m_strPendingPath));
        return;
    }
    // A value the system split at a blank: "-unitId:car 12".
    const auto current = m_params.find(m_szParamName);
    if (current == m_params.end()) return;
    current->second += L" " + text;
    m_recordedInto = current->first;
}

void CmdLineArgs::CompletePath(const std::wstring& path) {
    m_params[L"file"] = path;
    m_recordedInto = L"file";
    // Once the path is whole, the arguments after it are parameters again.
    m_strPendingPath.clear();
}

void CmdLineArgs::ParseNamed(const std::wstring& text) {
    const std::size_t start = text.find_first_not_of(L':');
    if (start == std::wstring::npos) return;  // no name at all: dropped
    const std::size_t colon = text.find(L':', start);
    const std::wstring name = text.substr(start, colon == std::wstring::npos ? std::wstring::npos : colon - start);
    const std::wstring value = colon == std::wstring::npos ? std::wstring() : text.substr(colon + 1);
    m_szParamName = name;
    m_params[name] = value;
    m_recordedInto = name;
}

void CmdLineArgs::ReadParams() {
    std::string value;
    GetParam(L"file", m_strFile);
    GetParam(L"password", m_strPassword);
    GetParam(L"user", m_strUser);
    if (GetParam(L"clear_cache", value)) m_nClearCache = IsOn(value) ? 1 : 0;
    if (GetParam(L"play_local", value)) m_nPlayLocal = IsOn(value) ? 1 : 0;
    if (GetParam(L"canadian", value)) m_nCanadian = IsOn(value) ? 1 : 0;
    GetParam(L"officer", m_strOfficer);
    GetParam(L"unitId", m_strUnitId);
    GetParam(L"startTime", m_strStartTime);
    GetParam(L"endTime", m_strEndTime);
    GetParam(L"mediaLength", m_strMediaLength);
    GetParam(L"numViewed", m_strNumViewed);
    if (GetParam(L"mapper", value)) m_nMapper = IsOff(value) ? 0 : 1;
    GetParam(L"recReason", m_strRecReason);
    if (GetParam(L"display_speed", value) && IsOff(value)) m_nDisplaySpeed = 0;
    if (GetParam(L"display_gps_data", value)) m_nDisplayGpsData = IsOn(value) ? 1 : 0;
    if (GetParam(L"display_speed_data", value)) m_nDisplaySpeedData = IsOn(value) ? 1 : 0;
    if (GetParam(L"fo", value)) m_nFileOpen = IsOn(value) ? 1 : 0;
}

void CmdLineArgs::ForgetRecordingDetails() {
    for (std::string* detail : {&m_strOfficer, &m_strUnitId, &m_strStartTime, &m_strEndTime, &m_strMediaLength,
                                &m_strNumViewed, &m_strRecReason})
        detail->clear();
    for (const wchar_t* name : {L"officer", L"unitId", L"startTime", L"endTime", L"mediaLength", L"numViewed",
                                L"recReason"})
        m_params.erase(name);
}

BOOL CmdLineArgs::GetParam(const std::wstring& name, std::string& value) const {
    const auto found = m_params.find(name);
    if (found == m_params.end()) return FALSE;
    value = WideToUtf8(found->second);
    return TRUE;
}

std::string CmdLineArgs::DescribeForLog() const {
    std::string line;
    for (const auto& [name, value] : m_params) {
        if (!line.empty()) line += ' ';
        std::string shown = WideToUtf8(value);
        if (IsCredential(name)) shown = "*****";
        if (name == L"file") shown = RecordingNamesForLog(shown);
        line += '-';
        line += WideToUtf8(name);
        line += ':';
        line += shown;
    }
    return line;
}
