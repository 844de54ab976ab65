/*
 * Works out whether a program runs from an installed tree and where its libraries are. The running
 * executable's path is taken from /proc/self/exe and checked for the expected layout; if that does
 * not match, GetProgramFolder supplies the library folder instead.
 */
#include "win32/InstalledLocation.h"

#include <filesystem>
#include <system_error>

#include "win32/Paths.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

fs::path RunningProgram() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe;
}

}  // namespace

// For "/opt/app/bin/tool" the result is "/opt/app", provided the marker library exists below it.
// An empty string means not installed.
std::string InstallPrefixOf(const std::string& executable) {
    if (executable.empty()) return {};
    std::error_code error;
    // Resolves symbolic links first, so a link elsewhere still leads to the real bin folder.
    const fs::path exe = fs::weakly_canonical(executable, error);
    if (error || !exe.has_parent_path()) return {};
    const fs::path bin = exe.parent_path();
    if (bin.filename() != "bin" || !bin.has_parent_path()) return {};
    const fs::path prefix = bin.parent_path();
    if (!fs::is_regular_file(prefix / kInstalledLibraryFolder / kInstalledMarkerLibrary, error)) return {};
    return prefix.string();
}

bool ProgramRunsFromInstalledLocation() { return !InstallPrefixOf(RunningProgram().string()).empty(); }

std::wstring GetProgramLibraryFolder() {
    const std::string prefix = InstallPrefixOf(RunningProgram().string());
    if (prefix.empty()) return GetProgramFolder();
    return Utf8ToWide((fs::path(prefix) / kInstalledLibraryFolder).string());
}
