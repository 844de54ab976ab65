// Only downloads inside the recording cache are ever deleted.
#include <gtest/gtest.h>

#include "SplitterIndexingTestSupport.h"
#include "TemporaryDownloads.h"
#include "win32/KnownFolders.h"

using namespace splitterindexing;
namespace fs = std::filesystem;

// The cases share one set of files and run in table order, so a file that one case deletes is gone
// for the cases after it. Each file expected to be deleted is therefore named only once.
TEST(TemporaryDownloads, DeletesOnlyRegularFilesInsideTheCache) {
    bptest::ScopedXdgHome home;
    const fs::path cache(WideToUtf8(GetRecordingCacheFolder()));
    ASSERT_FALSE(cache.empty());
    fs::create_directories(cache / "sub");
    bptest::TempDir outside;
    bptest::WriteFile(cache / "rec-post.kvz", "x");
    bptest::WriteFile(cache / "sub" / "rec.idx", "x");
    bptest::WriteFile(cache / "rec.avi", "x");
    bptest::WriteFile(outside / "rec-post.kvz", "x");
    bptest::WriteFile(cache.parent_path() / "beside-cache.idx", "x");
    // The link's own path lies in the cache while its target does not, so a check of the path's
    // text alone would accept it.
    fs::create_symlink(outside / "rec-post.kvz", cache / "link-post.kvz");

    struct Case {
        const char* name;
        fs::path file;
        fs::path recording;
        bool deleted;
    };
    const Case cases[] = {
        {"continuation in the cache", cache / "rec-post.kvz", {}, true},
        {"index in a cache subfolder", cache / "sub" / "rec.idx", {}, true},
        {"the recording itself", cache / "rec.avi", cache / "rec.avi", false},
        {"a local recording's side file", outside / "rec-post.kvz", {}, false},
        {"a folder beside the cache", cache.parent_path() / "beside-cache.idx", {}, false},
        {"a cache path climbing out", cache / ".." / "beside-cache.idx", {}, false},
        {"a link into another folder", cache / "link-post.kvz", {}, false},
        {"the cache folder itself", cache, {}, false},
        {"no name", fs::path(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status looks at the link itself, where a plain exists would follow it to its
        // target. The empty path does not exist beforehand, so for it only the return value is
        // checked.
        const bool existed = fs::exists(fs::symlink_status(c.file));
        EXPECT_EQ(DeleteTemporaryDownload(Utf8ToWide(c.file.string()), Utf8ToWide(c.recording.string())), c.deleted);
        if (existed) {
            EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), !c.deleted);
        }
    }
    // The loop sees only the link, so this shows that its target survived too.
    EXPECT_TRUE(fs::exists(outside / "rec-post.kvz"));
}
