// Where the program's help page lies.
#pragma once

#include <string>

// The help page of an installed program is in its prefix's data folder
// (share/BrevantPlayer/), beside the program in a build tree.
// `exeFolder` is the program's folder with a trailing separator.
std::wstring HelpPagePath(const std::wstring& exeFolder);
