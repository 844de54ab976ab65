// The download cache's clean-up at closing: when it runs, and the cleaner
// made from its library beside the program when it is not registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CacheCleaner.h"
#include "TestSupport.h"
#include "com/Init.h"
#include "win32/KnownFolders.h"
#include "win32/Strings.h"

namespace {

using namespace playerui;
namespace fs = std::filesystem;

TEST(CacheCleaner, RunsOnlyForANetworkRecordingNamedByTheLauncher) {
    struct Case {
        const char* name;
        CacheCleanFacts facts;
        bool cleans;
    } cases[] = {
        {"network recording", {false, false, false, true, true}, true},
        {"streamed local copy", {true, true, false, true, true}, true},
        {"local file", {false, true, false, true, true}, false},
        {"File > Open used", {true, false, true, true, true}, false},
        {"nothing open", {true, false, false, false, true}, false},
        {"nothing named", {true, false, false, true, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cleans, ShouldCleanCache(c.facts)) << c.name;
}

TEST(CacheCleaner, UnregisteredCleanerComesFromItsLibraryAndStaysInTheCache) {
    bptest::ScopedXdgHome home;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path cache = WideToUtf8(GetRecordingCacheFolder());
    ASSERT_FALSE(cache.empty());
    const fs::path beside = cache.parent_path() / "keep.kvz";
    bptest::WriteFile(beside, "evidence");
    {
        CCacheCleaner cleaner;
        EXPECT_TRUE(cleaner.Run(L"", false, Utf8ToWide(bptest::BinDir().string()), Utf8ToWide(cache.string())));
        // Without the library there is no cleaner, and closing goes on.
        CCacheCleaner missing;
        EXPECT_FALSE(missing.Run(L"", false, Utf8ToWide((home.root() / "nowhere").string()),
                                 Utf8ToWide(cache.string())));
    }
    EXPECT_EQ("evidence", bptest::ReadFile(beside));
    CoUninitialize();
}

}  // namespace
