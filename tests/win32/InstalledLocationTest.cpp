// The installed-location rule: the executable in <prefix>/bin/ with the
// program's libraries in <prefix>/lib/BrevantPlayer/.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "win32/InstalledLocation.h"
#include "win32/Paths.h"

namespace fs = std::filesystem;

TEST(InstalledLocation, ExecutableInTheBinFolderOfAnInstallLayout) {
    bptest::TempDir dir;
    const fs::path usr = fs::canonical(dir.path()) / "usr";
    fs::create_directories(usr / "bin/tools");
    fs::create_directories(usr / kInstalledLibraryFolder);
    bptest::WriteFile(usr / kInstalledLibraryFolder / kInstalledMarkerLibrary, "");
    // A build tree: the libraries beside the program, lib/ holding its registration only.
    const fs::path build = fs::canonical(dir.path()) / "build";
    fs::create_directories(build / "bin");
    fs::create_directories(build / kInstalledLibraryFolder);
    bptest::WriteFile(build / "bin" / kInstalledMarkerLibrary, "");
    bptest::WriteFile(build / kInstalledLibraryFolder / "registry", "");
    // An install whose library folder lost its libraries.
    const fs::path stripped = fs::canonical(dir.path()) / "stripped";
    fs::create_directories(stripped / "bin");
    fs::create_directories(stripped / kInstalledLibraryFolder);
    fs::create_directory_symlink(usr, dir / "link");
    struct Case {
        const char* name;
        std::string exe;
        std::string prefix;  // empty: not installed
    };
    const Case cases[] = {
        {"installed", (usr / "bin/BrevantPlayer").string(), usr.string()},
        {"dot segments", (usr / "lib/../bin/BrevantPlayer").string(), usr.string()},
        {"through a link to the prefix", (dir / "link/bin/BrevantPlayer").string(), usr.string()},
        {"build tree", (build / "bin/BrevantPlayer").string(), ""},
        {"below bin", (usr / "bin/tools/BrevantPlayer").string(), ""},
        {"prefix itself", (usr / "BrevantPlayer").string(), ""},
        {"a library folder without the libraries", (stripped / "bin/BrevantPlayer").string(), ""},
        {"no executable", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstallPrefixOf(c.exe), c.prefix);
    }
    // A test runs from the build tree, never from an install; its libraries
    // lie beside it.
    EXPECT_FALSE(ProgramRunsFromInstalledLocation());
    EXPECT_EQ(GetProgramLibraryFolder(), GetProgramFolder());
}
