/*
 * Chooses the help page's path by whether InstallPrefixOf finds a prefix for the program's own
 * path; an empty prefix means the page lies in exeFolder.
 */
#include "HelpPage.h"

#include <filesystem>

#include "win32/InstalledLocation.h"
#include "win32/Strings.h"

namespace {

constexpr char kHelpPageName[] = "BrevantPlayer.html";

}  // namespace

std::wstring HelpPagePath(const std::wstring& exeFolder) {
    const std::string prefix = InstallPrefixOf(WideToUtf8(exeFolder) + "BrevantPlayer");
    if (prefix.empty()) return exeFolder + Utf8ToWide(kHelpPageName);
    return Utf8ToWide((std::filesystem::path(prefix) / kInstalledDataFolder / kHelpPageName).string());
}
