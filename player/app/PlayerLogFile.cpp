#include "PlayerLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "log/FILELog.h"
#include "util/FormatString.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"
#include "win32/System.h"

namespace {

const std::string kStarLine(112, '*');

// A new log is readable by its owner only: it names the recordings played.
bool CreateEmptyLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;  // made at the same moment by another start
    ::close(fd);
    return true;
}

// Moves a full log aside. When the move fails the log is kept and appended
// to: an oversized log is better than a lost one.
void RotateWhenFull(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<ULONGLONG>(st.st_size) < kLogRotationSize) return;
    const std::string backup = path + ".bak";
    if (std::rename(path.c_str(), backup.c_str()) != 0) {
        std::fprintf(stderr, "Unable to move the full log %s aside; appending to it\n", path.c_str());
    }
}

FILE* OpenForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // A log left with wider rights by an earlier program is narrowed, never
    // widened; another user's file, or what is no file, keeps its rights.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    FILE* stream = ::fdopen(fd, "a+");
    if (stream == nullptr) ::close(fd);
    return stream;
}

// The local date and time in a long form, e.g. "Sunday, June 4, 2017 10:36:54".
std::string LongDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[128] = {};
    std::strftime(text, sizeof text, "%A, %B %d, %Y %H:%M:%S", &local);
    std::string result = text;
    // The day without a leading zero.
    const std::size_t comma = result.find(", ");
    const std::size_t day = result.find(' ', comma + 2) + 1;
    if (comma != std::string::npos && day < result.size() && result[day] == '0') result.erase(day, 1);
    return result;
}

std::optional<std::string> UserName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetUserNameW(name, &size)) return std::nullopt;
    return WideToUtf8(name);
}

// PRETTY_NAME of the os-release file, unquoted.
std::string DistributionName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::string line;
        for (int lines = 0; lines < 200 && std::getline(file, line); ++lines) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string value = line.substr(12, 200);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) return value;
        }
    }
    return {};
}

}  // namespace

BOOL CPlayerLogFile::CreateLogFolder() {
    m_folderFailure.clear();
    const std::wstring folder = GetLogFolder();
    if (folder.empty()) {
        const int error = errno;  // of the folder's making
        const std::wstring planned = LogFolderPath();
        m_folderFailure = planned.empty() ? L"The user account has no home folder to keep the log in."
                                          : L"The log's folder " + planned + L" could not be made: " +
                                                Utf8ToWide(std::strerror(error)) + L".";
        return FALSE;
    }
    m_logName = folder + L"/" + kLogFileName;
    return TRUE;
}

BOOL CPlayerLogFile::StartLogging(const LogHeaderFacts& facts) {
    m_writeFailure.clear();
    if (!CreateLogFolder()) return FALSE;
    const std::string path = WideToUtf8(m_logName);
    if (!CreateEmptyLog(path)) return FALSE;
    RotateWhenFull(path);
    FILE* stream = OpenForAppend(path);
    if (stream == nullptr) return FALSE;
    FILE* const before = Output2FILE::Stream();
    Output2FILE::Stream() = stream;
    m_buildTime = FormatBuildTime(__DATE__, __TIME__);
    Output2FILE::TakeWriteError();  // of earlier lines, not of this file
    WriteHeader(facts);
    // A file that opens but takes nothing (a full disk) would lose every
    // line of the run without a word: it is refused like one that cannot
    // be opened, with the system's reason.
    if (const int error = Output2FILE::TakeWriteError()) {
        Output2FILE::Stream() = before;
        std::fclose(stream);
        m_writeFailure = L"The log file " + m_logName + L" could not be written: " +
                         Utf8ToWide(std::strerror(error)) + L".";
        return FALSE;
    }
    return TRUE;
}

void CPlayerLogFile::WriteHeader(const LogHeaderFacts& facts) {
    FILE_LOG(LOG_INFO) << " \n";
    FILE_LOG(LOG_INFO) << kStarLine;
    FILE_LOG(LOG_INFO) << (facts.installed ? "Installed " : "Non-Installed ") << facts.version << " " << m_buildTime;
    FILE_LOG(LOG_INFO) << "Startup: " << LongDateTime();
    if (const auto user = UserName()) {
        FILE_LOG(LOG_INFO) << "Current User: " << *user << ", User Type: "
                           << (IsUserAdmin() ? "Administrator" : "Standard-User");
    }
    std::string os;
    FILE_LOG(LOG_INFO) << (GetOSDisplayName(os) ? os : "Unknown Operating System");
    if (facts.primaryDisplay) {
        const DisplayMode& mode = *facts.primaryDisplay;
        FILE_LOG(LOG_INFO) << FormatString("Primary Display: %u x %u, %u bits @ %u Hz", mode.width, mode.height,
                                           mode.bitsPerPixel, mode.frequency);
    }
    FILE_LOG(LOG_INFO) << kStarLine;
}

BOOL IsUserAdmin() { return ::geteuid() == 0; }

BOOL GetOSDisplayName(std::string& text) {
    struct utsname system {};
    if (::uname(&system) != 0) return FALSE;
    const std::string distribution = DistributionName();
    text = (distribution.empty() ? std::string(system.sysname) : distribution) + " (kernel " + system.release + ")";
    const std::string machine = system.machine;
    if (machine == "x86_64") text += ", 64-bit";
    if (std::regex_match(machine, std::regex("i[3-6]86"))) text += ", 32-bit";
    return TRUE;
}

std::string FormatBuildTime(const std::string& date, const std::string& time) {
    std::string text = std::regex_replace(date, std::regex("  "), " ");
    const std::size_t lastBlank = text.rfind(' ');
    // Appended piece by piece: string::insert of a literal trips GCC 12's
    // false -Wrestrict at -O3.
    std::string out = text.substr(0, lastBlank);
    if (lastBlank != std::string::npos) {
        out += ',';
        out.append(text, lastBlank, std::string::npos);
    }
    out += ' ';
    out += time;
    return out;
}

std::string PlayerVersionText() { return std::string("Brevant Player ") + BP_PLAYER_VERSION; }
