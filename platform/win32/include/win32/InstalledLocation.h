// Whether the running program is the installed one. On this system a program
// is installed when its executable lies in the bin/ folder under the install
// prefix the build was configured with; run from a build tree it is not.
// The player and the filters ask the same question and must get one answer.
#pragma once

#include <string>

// The rule for a given executable path and install prefix. Both are compared
// after resolving ".", ".." and symbolic links, so a prefix given as a link
// still matches.
bool IsInstalledExecutablePath(const std::string& executable, const std::string& installPrefix);

// The rule for this process (/proc/self/exe) and the build's install prefix.
bool ProgramRunsFromInstalledLocation();

// The install prefix the build was configured with.
const char* InstallPrefix();
