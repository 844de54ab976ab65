// File-name edits the indexer makes to find an index or start-up file beside
// a recording, on local names and share names.
#include <gtest/gtest.h>

#include <string>

#include "IndexerUtil.h"

TEST(IndexerNames, ExtensionIsTakenFromTheFileNameOnly) {
    struct Case {
        const char* path;
        const char* extension;
        const char* withoutExtension;
    };
    const Case cases[] = {
        {"/data/rec.kvz", ".kvz", "/data/rec"},
        {"/data/2019.04/rec", "", "/data/2019.04/rec"},
        {"/data/.hidden", "", "/data/.hidden"},
        {"rec.tar.mkv", ".mkv", "rec.tar"},
        // A share name's folders end at either slash.
        {"\\\\srv\\cases\\rec.kvz", ".kvz", "\\\\srv\\cases\\rec"},
        {"\\\\srv\\cases\\2019.04\\rec", "", "\\\\srv\\cases\\2019.04\\rec"},
        {"\\\\srv.local\\cases/2019.04\\rec", "", "\\\\srv.local\\cases/2019.04\\rec"},
        {"\\\\srv\\cases\\2019.04/rec", "", "\\\\srv\\cases\\2019.04/rec"},
        {"\\\\srv\\cases\\.hidden", "", "\\\\srv\\cases\\.hidden"},
        // On a local name a backslash belongs to the file name.
        {"/data/a.b\\rec", ".b\\rec", "/data/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtensionOf(c.path), c.extension);
        EXPECT_EQ(RemoveExtension(c.path), c.withoutExtension);
        EXPECT_EQ(ReplaceExtension(c.path, ".idx"), std::string(c.withoutExtension) + ".idx");
    }
}
