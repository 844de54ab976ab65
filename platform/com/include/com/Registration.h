// The registration file: where CoCreateInstance finds the library that
// serves a class. One line per class, "{CLSID}<TAB>library path<TAB>description".
//
//   machine: <program folder>/../lib/BrevantPlayer/registry (the install
//            prefix's library folder for a program in <prefix>/bin and for
//            the libraries installed in that folder; the build tree's lib/
//            for a program or library in the build tree's bin/)
//   user:    $XDG_DATA_HOME/Corvath/BrevantPlayer/registry
//
// CoCreateInstance reads the user's file first, then the machine's. Writers
// hold a lock file and replace the file in one rename, so several libraries
// may register at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "win32/Errors.h"
#include "win32/Types.h"

namespace bpcom {

enum class RegistrationScope { Machine, User };

struct RegisteredClass {
    CLSID clsid;
    std::string library;  // absolute path
    std::string description;
};

// The classes listed in the text of a registration file. Comments, blank
// lines and malformed lines (no CLSID, a relative or empty library path) are
// skipped; the file is outside input.
std::vector<RegisteredClass> ParseRegistrationText(std::string_view text);
std::string FormatRegistrationText(const std::vector<RegisteredClass>& classes);

// The file for `scope`; the machine file lies relative to `module` (a library
// or program file). Empty when the user's data folder cannot be determined.
std::filesystem::path RegistrationFile(RegistrationScope scope, const std::filesystem::path& module);

// The file of the library or program that holds `address` (dladdr).
std::filesystem::path ModulePathOf(const void* address);
// The running program (/proc/self/exe).
std::filesystem::path ProgramPath();

// Writes (replacing an earlier line of the class) CLSID -> absolute library path.
// E_INVALIDARG for a relative path or one with a tab or line break in it.
HRESULT RegisterClassInFile(const std::filesystem::path& file, REFCLSID clsid, const std::filesystem::path& library,
                            const std::wstring& description);
// Removes the class's line; S_OK also when it was not there.
HRESULT UnregisterClassInFile(const std::filesystem::path& file, REFCLSID clsid);
// REGDB_E_CLASSNOTREG when the file does not list the class.
HRESULT FindClassInFile(const std::filesystem::path& file, REFCLSID clsid, std::filesystem::path* library);
// The user's file, then the machine's file beside the running program.
HRESULT LookUpClass(REFCLSID clsid, std::filesystem::path* library);

// Registration mode of this library (DllInstall with "user" switches to per-user).
void SetPerUserRegistration(bool perUser);
bool PerUserRegistration();
// Registers / unregisters a class of the library that holds `addressInModule`
// in the file of the current mode.
HRESULT RegisterServer(REFCLSID clsid, const std::wstring& description, const void* addressInModule);
HRESULT UnregisterServer(REFCLSID clsid, const void* addressInModule);

}  // namespace bpcom
