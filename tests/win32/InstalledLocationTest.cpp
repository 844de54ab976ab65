// The installed-location rule: the executable in bin/ under the install prefix.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "win32/InstalledLocation.h"

namespace fs = std::filesystem;

TEST(InstalledLocation, ExecutableDirectlyInThePrefixBin) {
    bptest::TempDir dir;
    const std::string prefix = (dir / "usr").string();
    fs::create_directories(dir / "usr/bin");
    fs::create_directories(dir / "build/bin");
    fs::create_directory_symlink(dir / "usr", dir / "link");
    struct Case {
        const char* name;
        std::string exe;
        std::string prefix;
        bool installed;
    };
    const Case cases[] = {
        {"installed", prefix + "/bin/BrevantPlayer", prefix, true},
        {"prefix with a trailing slash", prefix + "/bin/BrevantPlayer", prefix + "/", true},
        {"dot segments", prefix + "/lib/../bin/BrevantPlayer", prefix, true},
        {"prefix through a link", prefix + "/bin/BrevantPlayer", (dir / "link").string(), true},
        {"build tree", (dir / "build/bin/BrevantPlayer").string(), prefix, false},
        {"below bin", prefix + "/bin/tools/BrevantPlayer", prefix, false},
        {"prefix itself", prefix + "/BrevantPlayer", prefix, false},
        {"a longer sibling", prefix + "2/bin/BrevantPlayer", prefix, false},
        {"no executable", "", prefix, false},
        {"no prefix", prefix + "/bin/BrevantPlayer", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsInstalledExecutablePath(c.exe, c.prefix), c.installed);
    }
    // A test runs from the build tree, never from the install prefix.
    EXPECT_FALSE(ProgramRunsFromInstalledLocation());
    EXPECT_FALSE(std::string(InstallPrefix()).empty());
}
