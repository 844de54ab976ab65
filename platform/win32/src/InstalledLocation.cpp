#include "win32/InstalledLocation.h"

#include <filesystem>
#include <system_error>

#ifndef BP_INSTALL_PREFIX
#error "BP_INSTALL_PREFIX must name the install prefix"
#endif

namespace fs = std::filesystem;

bool IsInstalledExecutablePath(const std::string& executable, const std::string& installPrefix) {
    if (executable.empty() || installPrefix.empty()) return false;
    std::error_code error;
    const fs::path exe = fs::weakly_canonical(executable, error);
    if (error) return false;
    const fs::path bin = fs::weakly_canonical(fs::path(installPrefix) / "bin", error);
    if (error) return false;
    return exe.parent_path() == bin;
}

bool ProgramRunsFromInstalledLocation() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return false;
    return IsInstalledExecutablePath(exe.string(), InstallPrefix());
}

const char* InstallPrefix() { return BP_INSTALL_PREFIX; }
