/*
 * Looks a file up by its exact name first and lists its folder only when that fails. The wide form
 * converts to UTF-8, runs the narrow one and converts back.
 */
#include "util/CaseBlindFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include "util/StringHelpers.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FileNamedIgnoringCase(const std::string& path) {
    if (path.empty() || win32::IsUncName(path) || IsRegularFile(path)) return path;
    const size_t slash = path.find_last_of('/');
    // Keeps the trailing slash, so a bare name gets an empty folder and the result gains no "./".
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return path;
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!EqualsNoCase(entry->d_name, name) || !IsRegularFile(folder + entry->d_name)) continue;
        found = folder + entry->d_name;
        ++matches;
    }
    ::closedir(dir);
    return matches == 1 ? found : path;
}

std::wstring FileNamedIgnoringCase(const std::wstring& path) {
    const std::string narrow = WideToUtf8(path);
    const std::string found = FileNamedIgnoringCase(narrow);
    // An unchanged result returns the caller's own string, so the round trip through UTF-8 cannot
    // alter it.
    return found == narrow ? path : Utf8ToWide(found);
}
