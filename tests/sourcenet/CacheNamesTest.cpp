// Names taken from recording URLs and share paths, and which files of a
// download stay in the cache folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "FilterHandle.h"
#include "TestSupport.h"
#include "datasource/DiskDataSourceBuffer.h"
#include "datasource/FetchedRanges.h"
#include "datasource/InternetDataSource.h"
#include "datasource/SideFileRetrieval.h"
#include "datasource/UrlParser.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

// Each row gives a name and the parts expected from it. Rejected names are still split, so their
// host, path, file and query are compared too, except where no scheme was recognised at all.
TEST(UrlParser, PartsOfRecordingNames) {
    struct Case {
        const wchar_t* name;
        NetworkScheme scheme;
        const wchar_t* host;
        // 443 in a row means that the name gave no usable port and the fallback shows through. The
        // fallback is the same for every scheme, so even an ftp name without a port expects 443.
        uint16_t port;
        const wchar_t* path;
        const wchar_t* file;
        size_t parameters;
        bool valid;
        // The default lets rows without a query leave the last field out; they then check that the
        // parsed query is empty.
        const wchar_t* query = L"";
    } cases[] = {
        {L"HTTP://Host:8080/dir/rec.kvz?user=u;password=p;", NetworkScheme::Http, L"Host", 8080, L"dir/rec.kvz",
         L"rec.kvz", 2, true},
        {L"https://h/rec.mkv", NetworkScheme::Https, L"h", 443, L"rec.mkv", L"rec.mkv", 0, true},
        {L"ftp://h:2121/a/b/rec.mp4?clear_cache=1", NetworkScheme::Ftp, L"h", 2121, L"a/b/rec.mp4", L"rec.mp4", 1,
         true},
        {L"\\\\server\\share\\rec.mkv?clear_cache=1;", NetworkScheme::Unc, L"server", 443,
         L"\\\\server\\share\\rec.mkv", L"rec.mkv", 1, true},
        // The prefix decides, not a scheme further on.
        {L"http://h/x.kvz?ref=ftp://other/", NetworkScheme::Http, L"h", 443, L"x.kvz", L"x.kvz", 0, true,
         L"ref=ftp://other/"},
        // A download link's query, "/" and ".." in it, is sent but names no
        // folder or file (nor a file of the cache); the player's part follows it.
        {L"https://h/c/rec.mp4?X-Sig=a/b%2B&E=1?user=u;password=p;", NetworkScheme::Https, L"h", 443, L"c/rec.mp4",
         L"rec.mp4", 2, true, L"X-Sig=a/b%2B&E=1"},
        {L"http://h/rec.kvz?f=/../..", NetworkScheme::Http, L"h", 443, L"rec.kvz", L"rec.kvz", 0, true, L"f=/../.."},
        {L"http://h?t=/rec.kvz", NetworkScheme::Http, L"h", 443, L"", L"", 0, false, L"t=/rec.kvz"},
        {L"http://h/dir/", NetworkScheme::Http, L"h", 443, L"dir/", L"", 0, false},
        {L"http://h/dir/..", NetworkScheme::Http, L"h", 443, L"dir/..", L"..", 0, false},
        {L"http://h:99999/rec.kvz", NetworkScheme::Http, L"h", 443, L"rec.kvz", L"rec.kvz", 0, false},
        {L"http://h:8o/rec.kvz", NetworkScheme::Http, L"h", 443, L"rec.kvz", L"rec.kvz", 0, false},
        {L"http://user@h/rec.kvz", NetworkScheme::Http, L"user@h", 443, L"rec.kvz", L"rec.kvz", 0, false},
        {L"http://h/a\x01.kvz", NetworkScheme::Http, L"h", 443, L"a\x01.kvz", L"a\x01.kvz", 0, false},
        // IPv6 literals keep their brackets; the port follows the bracket.
        {L"http://[::1]:8080/rec.kvz", NetworkScheme::Http, L"[::1]", 8080, L"rec.kvz", L"rec.kvz", 0, true},
        {L"ftp://[fe80::1]/rec.kvz", NetworkScheme::Ftp, L"[fe80::1]", 443, L"rec.kvz", L"rec.kvz", 0, true},
        {L"http://[::1/rec.kvz", NetworkScheme::Http, L"[::1", 443, L"rec.kvz", L"rec.kvz", 0, false},
        {L"http://[::g]/rec.kvz", NetworkScheme::Http, L"[::g]", 443, L"rec.kvz", L"rec.kvz", 0, false},
        {L"C:\\rec.kvz", NetworkScheme::None, L"", 443, L"", L"", 0, false},
    };
    for (const auto& c : cases) {
        // The second argument is the port taken when the name has none. It is the same for all
        // rows, so the expected ports in the table depend on it.
        const ParsedNetworkName p = ParseNetworkName(c.name, 443);
        const std::string label = WideToUtf8(c.name);
        EXPECT_EQ(p.scheme, c.scheme) << label;
        EXPECT_EQ(p.valid, c.valid) << label;
        // Without a scheme the remaining parts have no defined expectation here, so such a row
        // checks just the scheme and the verdict.
        if (c.scheme == NetworkScheme::None) continue;
        EXPECT_EQ(p.host, c.host) << label;
        // The port of a rejected name is left open: for "h:99999" and "h:8o" the 443 in the table
        // is a filler that is not compared.
        if (c.valid) {
            EXPECT_EQ(p.port, c.port) << label;
        }
        EXPECT_EQ(p.objectPath, c.path) << label;
        EXPECT_EQ(p.fileName, c.file) << label;
        EXPECT_EQ(p.parameters.size(), c.parameters) << label;
        EXPECT_EQ(p.query, c.query) << label;
    }
}

// The first half follows one buffer through reads, seeks and an unfinished end. The second runs
// finished downloads under different flags and compares what remains in the folder once the buffer
// is destroyed.
TEST(DiskDownloadBuffer, ReadsOnlyWhatWasWrittenAndKeepsTheRightFiles) {
    bptest::TempDir dir;
    const std::wstring base = Utf8ToWide(dir.path().string()) + L"/";
    {
        // The inner scope matters: the file is removed when the buffer is destroyed, and the check
        // after the block relies on that having happened.
        CDiskDataSourceBuffer buffer(FALSE, FALSE);
        char out[16] = {};
        EXPECT_EQ(buffer.Read(out, 16), 0u);
        ASSERT_TRUE(buffer.Open(10, L"rec.kvz", base, KVZ_VIDEO_MODE));
        EXPECT_EQ(buffer.Write("abcdef", 6), 6u);
        // The recording was opened with 10 bytes but 6 are written, so a request for 16 returns 6
        // and the next returns 0 instead of waiting or failing.
        EXPECT_EQ(buffer.Read(out, 16), 6u);
        EXPECT_EQ(buffer.Read(out, 16), 0u);
        // A refused seek must not move the position: it stays at 6, where the reads ended.
        EXPECT_FALSE(buffer.SetPos(-1));
        EXPECT_EQ(buffer.GetPos(), 6);
        EXPECT_TRUE(buffer.SetPos(2));
        EXPECT_EQ(buffer.Read(out, 2), 2u);
        EXPECT_EQ(std::string(out, 2), "cd");
        // Seeking beyond the data is allowed and reads nothing there. The offset is larger than 32
        // bits can hold (4,294,967,295), so a position cut to 32 bits would show up in GetPos.
        EXPECT_TRUE(buffer.SetPos(5'000'000'000LL));
        EXPECT_EQ(buffer.GetPos(), 5'000'000'000LL);
        EXPECT_EQ(buffer.Read(out, 16), 0u);
    }
    // Only 6 of 10 bytes were written and SetComplete was not called, so the file goes although
    // neither flag asks for deletion.
    EXPECT_FALSE(fs::exists(dir / "rec.kvz")) << "an incomplete download leaves nothing";

    struct Case {
        const char* name;
        BOOL clearCache, playLocal;
        VIDEO_MODE mode;
        const wchar_t* file;
        // The files of the mode's family that must survive. With both flags set, clearCache wins
        // and nothing stays; playLocal alone drops the head or tail copy, and for MP4 the index
        // too, while KVZ keeps its "a.idx".
        std::vector<std::string> kept;
    } cases[] = {
        {"keep all", FALSE, FALSE, MP4_HD_VIDEO_MODE, L"a.mp4", {"a.mp4", "a.xml", "a_head.mp4", "a.idx3"}},
        {"play local", FALSE, TRUE, MP4_HD_VIDEO_MODE, L"a.mp4", {"a.mp4", "a.xml"}},
        {"clear cache", TRUE, TRUE, ZRT3_SD_VIDEO_MODE, L"a.mkv", {}},
        {"kvz play local", FALSE, TRUE, KVZ_VIDEO_MODE, L"a.kvz", {"a.kvz", "a.xml", "a.idx"}},
    };
    for (const auto& c : cases) {
        bptest::TempDir folder;
        const std::wstring dirName = Utf8ToWide(folder.path().string()) + L"/";
        const std::string stem = (folder.path() / "a").string();
        // The side files of all modes are created for every row, so each folder also holds files
        // that do not belong to the mode under test.
        for (const char* ending : {".xml", "_head.mp4", ".idx3", "_head.mkv", ".idx2", ".vtt", "-post.kvz", ".idx"})
            bptest::WriteFile(stem + ending, "x");
        {
            CDiskDataSourceBuffer buffer(c.clearCache, c.playLocal);
            ASSERT_TRUE(buffer.Open(3, c.file, dirName, c.mode));
            buffer.Write("abc", 3);
            // Completion has to be declared before the buffer goes out of scope; without it the
            // destructor would treat the download as broken off, as in the first half.
            buffer.SetComplete();
        }
        std::vector<std::string> kept;
        for (const auto& e : fs::directory_iterator(folder.path())) {
            const std::string name = e.path().filename().string();
            // Only files belonging to the row's mode are compared. For an MP4 row, for example, a
            // leftover "a.vtt" is ignored, so the test says nothing about whether it was deleted.
            const bool ofFamily = name == WideToUtf8(c.file) || name == "a.xml" ||
                                  (c.mode == MP4_HD_VIDEO_MODE && (name == "a_head.mp4" || name == "a.idx3")) ||
                                  (c.mode == ZRT3_SD_VIDEO_MODE &&
                                   (name == "a_head.mkv" || name == "a.idx2" || name == "a.vtt")) ||
                                  (c.mode == KVZ_VIDEO_MODE && (name == "a-post.kvz" || name == "a.idx"));
            if (ofFamily) kept.push_back(name);
        }
        // Directory iteration has no guaranteed order, so both lists are sorted before they are
        // compared.
        std::sort(kept.begin(), kept.end());
        auto expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << c.name;
    }
}

// A download makes its copy as a new file: a player still reading an earlier
// copy of the name, or another download of the recording (perhaps of another
// version of it), never sees its bytes change, and only the download that
// made the file under the name keeps or deletes it.
TEST(DiskDownloadBuffer, ANewDownloadNeverEmptiesOrMixesWithACopyInUse) {
    bptest::TempDir dir;
    const std::wstring base = Utf8ToWide(dir.path().string()) + L"/";
    const fs::path copy = dir / "rec.kvz";
    bptest::WriteFile(copy, "EARLIER COPY");
    // Opened before any download starts, so this handle refers to the earlier file even after the
    // name is given to a new one.
    FILE* reader = std::fopen(copy.string().c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    char out[32] = {};
    // Moves the buffer's read position and returns a copy of what is available there, up to 32
    // bytes. An empty string means nothing can be read at that offset.
    const auto readAt = [&](CDiskDataSourceBuffer& buffer, LONGLONG at) {
        buffer.SetPos(at);
        return std::string(out, buffer.Read(out, sizeof out));
    };
    {
        CDiskDataSourceBuffer first(FALSE, FALSE);
        ASSERT_TRUE(first.Open(12, L"rec.kvz", base, KVZ_VIDEO_MODE)) << first.OpenFailure();
        EXPECT_EQ(first.Write("version one", 11), 11u);
        std::string earlier(32, '\0');
        // The string is cut to the count that fread returns, so the comparison covers exactly the
        // bytes the old handle still sees.
        earlier.resize(std::fread(earlier.data(), 1, earlier.size(), reader));
        EXPECT_EQ(earlier, "EARLIER COPY") << "the reader of the earlier copy keeps its bytes";
        {
            CDiskDataSourceBuffer second(FALSE, FALSE);
            ASSERT_TRUE(second.Open(12, L"rec.kvz", base, KVZ_VIDEO_MODE));
            EXPECT_EQ(second.Write("VERSION TWO!", 12), 12u);
            EXPECT_EQ(readAt(first, 0), "version one");
            // The read just before left the read position elsewhere, yet this byte lands after the
            // 11 already written: writing appends, whatever was read.
            EXPECT_EQ(first.Write("!", 1), 1u);
            EXPECT_EQ(readAt(second, 0), "VERSION TWO!");
            // The name now belongs to the download opened last. The first keeps working on its own
            // file, which is no longer the one found under that path.
            EXPECT_FALSE(first.HoldsItsPath());
            EXPECT_TRUE(second.HoldsItsPath());
            second.SetComplete();
        }
        // The second buffer has been destroyed by now, and the first still reads its own 12 bytes.
        EXPECT_EQ(readAt(first, 0), "version one!");
        // The first is incomplete; what it would delete is the second's.
    }
    std::fclose(reader);
    // Read after both buffers are gone: the first was never declared complete, so its cleanup ran,
    // and it must have left the second's finished file alone.
    EXPECT_EQ(bptest::ReadFile(copy), "VERSION TWO!");
}

// The parts of a recording fetched before its download (kept in a sparse
// file, at their own offsets) are served ahead of the download, written
// bytes running on into them, but nothing between them, and nothing past a
// download that ended short.
TEST(DiskDownloadBuffer, ServesThePartsFetchedBeforeTheDownloadAndNoHoleBetween) {
    bptest::TempDir dir;
    const std::string fetchedFile = (dir.path() / "rec.range").string();
    CFetchedRanges fetched;
    std::string error;
    ASSERT_TRUE(fetched.Create((dir.path() / "rec.pre").string(), &error)) << error;
    // The two parts cover bytes 20 to 24 and 30 to 33. The same scratch file carries each part
    // into the store, so it is rewritten for every round.
    for (const auto& [offset, bytes] : {std::pair<std::uint64_t, std::string>{20, "HELLO"}, {30, "WXYZ"}}) {
        bptest::WriteFile(fetchedFile, bytes);
        ASSERT_TRUE(fetched.Store(offset, bytes.size(), fetchedFile, &error)) << error;
    }
    char out[16] = {};
    // Bytes 21 to 24 lie inside the first part. The next range, 24 to 26, has only its first byte
    // there, so it counts as not held and a read of it fails as a whole.
    EXPECT_TRUE(fetched.Holds(21, 4));
    EXPECT_FALSE(fetched.Holds(24, 3));
    EXPECT_FALSE(fetched.Read(24, out, 3)) << "a hole is no byte of the recording";

    CDiskDataSourceBuffer buffer(TRUE, FALSE);
    ASSERT_TRUE(buffer.Open(40, L"rec.avi", Utf8ToWide(dir.path().string()) + L"/", RUROV2_VIDEO_MODE));
    ASSERT_TRUE(buffer.Preload(fetched));
    EXPECT_EQ(buffer.Write("abcdefghij", 10), 10u);
    const auto readAt = [&](LONGLONG at) {
        buffer.SetPos(at);
        return std::string(out, buffer.Read(out, sizeof out));
    };
    // The read stops at byte 10, where the written data ends, since bytes 10 to 19 are in neither
    // source.
    EXPECT_EQ(readAt(8), "ij");
    EXPECT_EQ(readAt(12), "");
    EXPECT_EQ(readAt(21), "ELLO");
    EXPECT_EQ(readAt(26), "");
    EXPECT_EQ(readAt(30), "WXYZ");
    EXPECT_EQ(buffer.GetWritten(), 10) << "what the download wrote, for the readers waiting at its edge";
    // Brings the written total from 10 to 22: ten bytes fill the gap up to 20 and "HE" overlaps
    // the start of the fetched "HELLO".
    EXPECT_EQ(buffer.Write("klmnopqrstHE", 12), 12u);
    // One read crosses from written into fetched bytes: 18 to 21 were downloaded, 22 to 24 come
    // from the part, and it ends at the hole at 25.
    EXPECT_EQ(readAt(18), "stHELLO");
    // From here nothing at or after byte 22 is served, even where a fetched part holds it: "LLO"
    // disappears from the read at 18, and so does the part at 30.
    buffer.EndAt(22);
    EXPECT_EQ(readAt(18), "stHE");
    EXPECT_EQ(readAt(30), "");
}

// Only a mode of the enumeration names side files; one outside it (negative
// ones included) is refused before any name is made or any request sent.
TEST(NetworkSideFiles, OnlyAModeOfTheEnumerationNamesSideFiles) {
    FilterHandle filter;
    const std::wstring cache = Utf8ToWide(filter.Dir().path().string()) + L"/";
    struct Case {
        // Held as an int so that the table can carry values outside the enumeration; they are cast
        // only at the call.
        int mode;
        BOOL result;
        const wchar_t* index;
    } cases[] = {
        {RUROV4_HD_VIDEO_MODE, TRUE, L"rec.idx1"},
        {ZRT3_SD_VIDEO_MODE, TRUE, L"rec.idx2"},
        {UNDEF_VIDEO_MODE, FALSE, L""},
        {-1, FALSE, L""},
        {-7, FALSE, L""},
        {99, FALSE, L""},
    };
    for (const auto& c : cases) {
        CHTTPDataSource source(filter.get(), L"http://127.0.0.1:9/dir/rec.avi", FALSE, FALSE);
        NetworkSideFiles files;
        // TRUE here means that the mode has side files and their names were made, not that one
        // arrived: the valid rows also expect indexRetrieved to stay false.
        EXPECT_EQ(RetrieveNetworkSideFiles(source, cache, static_cast<VIDEO_MODE>(c.mode), &files), c.result)
            << c.mode;
        // An empty suffix stands for no name at all, so a refused mode must leave the field empty
        // and not set to the bare cache folder.
        EXPECT_EQ(files.indexFilename, *c.index ? cache + c.index : std::wstring()) << c.mode;
        EXPECT_TRUE(files.vttFilename.empty()) << c.mode;
        EXPECT_FALSE(files.indexRetrieved) << c.mode;
    }
}

}  // namespace
