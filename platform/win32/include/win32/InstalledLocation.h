// Whether the running program is the installed one. An install puts the
// program into <prefix>/bin/ and its libraries into its own library folder
// <prefix>/lib/BrevantPlayer/; a build tree keeps the libraries beside the
// program. The rule reads that layout rather than a prefix fixed when the
// build was configured, so an install into any prefix (cmake --install
// --prefix, a package staged with DESTDIR and unpacked elsewhere) is seen
// as installed. The player and the filters ask the same question and must
// get one answer.
#pragma once

#include <string>

// The program's library folder below an install prefix.
constexpr char kInstalledLibraryFolder[] = "lib/BrevantPlayer";
// The folder below an install prefix that holds the program's shared data
// (its help page).
constexpr char kInstalledDataFolder[] = "share/BrevantPlayer";
// The library whose presence in the library folder marks an install: the
// source filter, without which the installed program plays nothing.
constexpr char kInstalledMarkerLibrary[] = "KVZSourceFilter.so";

// The install prefix of an executable that lies directly in <prefix>/bin/
// with the source filter library in <prefix>/lib/BrevantPlayer/; empty for
// any other executable (a build tree's). Paths are compared after resolving
// ".", ".." and symbolic links.
std::string InstallPrefixOf(const std::string& executable);

// The rule for this process (/proc/self/exe).
bool ProgramRunsFromInstalledLocation();

// Where the libraries that ship with the program lie: the install prefix's
// library folder for an installed program, the program's own folder
// otherwise. No trailing separator.
std::wstring GetProgramLibraryFolder();
