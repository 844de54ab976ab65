// The registration file: parsing outside text, and updates in place.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "com/Guid.h"
#include "com/Registration.h"

namespace {

// Exercises the text file that maps class identifiers to library paths: one class a line, with
// identifier, path and optional description separated by tabs. Text is parsed and formatted in
// memory first, then classes are registered, found and removed in a real file under a temporary
// folder. The last test works on paths alone and checks which file a given module resolves to.
BP_DEFINE_GUID(kClassA, 0x7D531112, 0x9F5B, 0x4266, 0xB7, 0x17, 0x8C, 0x00, 0x5D, 0x98, 0xAB, 0x9D);
BP_DEFINE_GUID(kClassB, 0x0948D03F, 0xD14E, 0x4E4A, 0xA1, 0x55, 0x3E, 0xA6, 0xEB, 0xE1, 0xA8, 0xC6);

TEST(Registration, ParsingSkipsMalformedLines) {
    const std::string text =
        "# comment\n"
        "\n"
        "{7D531112-9F5B-4266-B717-8C005D98AB9D}\t/opt/bp/bin/Varnell.so\tCacheUtil Class\r\n"
        "{0948D03F-D14E-4E4A-A155-3EA6EBE1A8C6}\trelative/KVZIndexer.so\tno\n"  // relative path
        "{0948D03F-D14E-4E4A-A155-3EA6EBE1A8C6}\t\tno\n"                        // empty path
        "{0948D03F-D14E-4E4A-A155}\t/x.so\tno\n"                                 // short GUID
        "no tab at all\n"
        "\t/x.so\n"
        "{0948D03F-D14E-4E4A-A155-3EA6EBE1A8C6}\t/opt/bp/bin/KVZIndexer.so";  // no description, no line end
    std::vector<bpcom::RegisteredClass> classes = bpcom::ParseRegistrationText(text);
    // Of the nine lines, just the first class line and the last one are well formed; a bad line is
    // dropped without ending the parse.
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].clsid, kClassA);
    EXPECT_EQ(classes[0].library, "/opt/bp/bin/Varnell.so");
    // The line ended in a carriage return and line feed, and neither may stay in the description.
    EXPECT_EQ(classes[0].description, "CacheUtil Class");
    EXPECT_EQ(classes[1].clsid, kClassB);
    EXPECT_EQ(classes[1].description, "");

    EXPECT_EQ(bpcom::ParseRegistrationText(bpcom::FormatRegistrationText(classes)).size(), 2u);
    // Long input made of separators alone yields no entries.
    EXPECT_TRUE(bpcom::ParseRegistrationText(std::string(100000, '\t')).empty());
}

TEST(Registration, UpdatesReplaceAndRemoveOnlyTheirOwnLine) {
    bptest::TempDir dir;
    // The temporary folder starts without these subfolders, so the first registration has to
    // create them.
    const auto file = dir / "lib/BrevantPlayer/registry";
    ASSERT_EQ(bpcom::RegisterClassInFile(file, kClassA, "/a/old.so", L"A"), S_OK);
    ASSERT_EQ(bpcom::RegisterClassInFile(file, kClassB, "/b/indexer.so", L"B"), S_OK);
    ASSERT_EQ(bpcom::RegisterClassInFile(file, kClassA, "/a/new.so", L"A"), S_OK);
    std::filesystem::path library;
    ASSERT_EQ(bpcom::FindClassInFile(file, kClassA, &library), S_OK);
    EXPECT_EQ(library, "/a/new.so");
    // Three registrations leave two lines, because the second one for class A replaced the first.
    EXPECT_EQ(bpcom::ParseRegistrationText(bptest::ReadFile(file)).size(), 2u);

    EXPECT_EQ(bpcom::RegisterClassInFile(file, kClassA, "relative.so", L"A"), E_INVALIDARG);
    // A tab separates fields and a line break ends an entry, so either one inside a value would
    // change how the file is read back.
    EXPECT_EQ(bpcom::RegisterClassInFile(file, kClassA, "/a/tab\there.so", L"A"), E_INVALIDARG);
    EXPECT_EQ(bpcom::RegisterClassInFile(file, kClassA, "/a/x.so", L"line\nbreak"), E_INVALIDARG);

    ASSERT_EQ(bpcom::UnregisterClassInFile(file, kClassA), S_OK);
    EXPECT_EQ(bpcom::FindClassInFile(file, kClassA, &library), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(bpcom::FindClassInFile(file, kClassB, &library), S_OK);
    // Unregistering from a file that does not exist counts as success, as the class is absent
    // either way.
    EXPECT_EQ(bpcom::UnregisterClassInFile(dir / "missing", kClassA), S_OK);

    // A file too large to be a registration file is not read.
    bptest::WriteFile(file, std::string(2 << 20, '#') + "\n" + bpcom::GuidToString(kClassA) + "\t/a/x.so\tA\n");
    // The 2 MiB comment is followed by a valid line for class A, so the lookup fails because of
    // the size and not because the entry is lacking.
    EXPECT_EQ(bpcom::FindClassInFile(file, kClassA, &library), REGDB_E_CLASSNOTREG);
}

// The program and its libraries must name one machine file, in a build tree
// (libraries beside the program) and in an install (libraries in the
// prefix's library folder).
TEST(Registration, ProgramAndLibrariesShareOneMachineFile) {
    using bpcom::RegistrationFile;
    using bpcom::RegistrationScope;
    // A module in lib/BrevantPlayer uses the registry beside it, also when its path holds a "..".
    // For other modules the file is under lib in the parent of the module's folder: /b/build/bin
    // gives /b/build/lib. The last case shows that a folder named BrevantPlayer is not enough
    // without lib above it.
    const struct {
        const char* module;
        const char* file;
    } cases[] = {
        {"/p/bin/BrevantPlayer", "/p/lib/BrevantPlayer/registry"},
        {"/p/lib/BrevantPlayer/KVZSourceFilter.so", "/p/lib/BrevantPlayer/registry"},
        {"/p/lib/BrevantPlayer/../BrevantPlayer/Varnell.so", "/p/lib/BrevantPlayer/registry"},
        {"/b/build/bin/KVZSourceFilter.so", "/b/build/lib/BrevantPlayer/registry"},
        {"/b/build/bin/BrevantPlayer", "/b/build/lib/BrevantPlayer/registry"},
        {"/p/other/BrevantPlayer/Varnell.so", "/p/other/lib/BrevantPlayer/registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(RegistrationFile(RegistrationScope::Machine, c.module), std::filesystem::path(c.file));
    }
}

}  // namespace
