// The identity record of a recording's cached files: a cached copy counts
// only for exactly the object and range it was copied from.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "datasource/CacheIdentity.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

RemoteObject Recording() { return {"http", "127.0.0.1", 8080, "cases/2017/rec.kvz", 3'000'101, "etag \"5a-2dc6e5\""}; }

TEST(CacheIdentity, ACopyIsUsedOnlyForTheVeryObjectAndRangeItCameFrom) {
    bptest::TempDir dir;
    const std::wstring cache = Utf8ToWide(dir.path().string()) + L"/";
    const std::wstring record = IdentityRecordPath(cache, L"rec.kvz");
    EXPECT_EQ(WideToUtf8(record), (dir.path() / "rec.identity").string());
    const std::wstring tail = cache + L"rec-post.kvz";
    bptest::WriteFile(dir.path() / "rec-post.kvz", std::string(1000, 't'));
    EXPECT_FALSE(IsCachedCopyOf(record, tail, Recording(), 3'000'101 - 1000, 1000)) << "nothing recorded yet";
    RememberCachedCopy(record, tail, Recording(), 3'000'101 - 1000, 1000);
    EXPECT_TRUE(IsCachedCopyOf(record, tail, Recording(), 3'000'101 - 1000, 1000));

    struct Case {
        const char* what;
        std::function<void(RemoteObject&)> change;
        LONGLONG offset, length;
    } cases[] = {
        {"another server", [](RemoteObject& o) { o.host = "10.0.0.2"; }, 3'000'101 - 1000, 1000},
        {"another port", [](RemoteObject& o) { o.port = 8081; }, 3'000'101 - 1000, 1000},
        {"another scheme", [](RemoteObject& o) { o.scheme = "ftp"; }, 3'000'101 - 1000, 1000},
        {"another folder", [](RemoteObject& o) { o.path = "cases/2018/rec.kvz"; }, 3'000'101 - 1000, 1000},
        {"another size", [](RemoteObject& o) { o.size += 1; }, 3'000'101 - 1000, 1000},
        {"another version", [](RemoteObject& o) { o.version = "etag \"5b-2dc6e5\""; }, 3'000'101 - 1000, 1000},
        {"a version where none was given", [](RemoteObject& o) { o.version.clear(); }, 3'000'101 - 1000, 1000},
        {"a shorter range of the same tail", [](RemoteObject&) {}, 3'000'101 - 500, 500},
        {"a longer range", [](RemoteObject&) {}, 3'000'101 - 2000, 2000},
        {"the same length elsewhere", [](RemoteObject&) {}, 0, 1000},
    };
    for (const Case& c : cases) {
        RemoteObject other = Recording();
        c.change(other);
        EXPECT_FALSE(IsCachedCopyOf(record, tail, other, c.offset, c.length)) << c.what;
    }

    // The file itself must still hold the range: a copy cut short or
    // rewritten to another length does not count.
    bptest::WriteFile(dir.path() / "rec-post.kvz", std::string(999, 't'));
    EXPECT_FALSE(IsCachedCopyOf(record, tail, Recording(), 3'000'101 - 1000, 1000));
    bptest::WriteFile(dir.path() / "rec-post.kvz", std::string(1000, 't'));

    // Another file of the same recording has its own line; forgetting one
    // keeps the other, forgetting the last deletes the record.
    const std::wstring head = cache + L"rec_head.mkv";
    bptest::WriteFile(dir.path() / "rec_head.mkv", std::string(10, 'h'));
    RememberCachedCopy(record, head, Recording(), 0, 10);
    ForgetCachedCopies(record, {tail});
    EXPECT_FALSE(IsCachedCopyOf(record, tail, Recording(), 3'000'101 - 1000, 1000));
    EXPECT_TRUE(IsCachedCopyOf(record, head, Recording(), 0, 10));
    ForgetCachedCopies(record, {head});
    EXPECT_FALSE(fs::exists(dir.path() / "rec.identity"));
    ForgetCachedCopies(record, {head});
    EXPECT_FALSE(fs::exists(dir.path() / "rec.identity")) << "forgetting never creates a record";
}

TEST(CacheIdentity, RecordTextKeepsOddNamesAndDropsDamagedLines) {
    CachedCopy odd{"a%b.kvz", {"smb", "srv", 0, "\\\\srv\\share\\tab\there%20\nnew.kvz", 42, ""}, 0, 42};
    CachedCopy plain{"a-post.kvz", Recording(), 7, 35};
    const std::string text = FormatIdentityRecord({odd, plain});
    EXPECT_EQ(ParseIdentityRecord(text), (std::vector<CachedCopy>{odd, plain}));

    const std::string good = FormatIdentityRecord({plain});
    const std::string damaged[] = {
        "a.kvz\thttp\th\t80\tp\t42\t\t0\n",                // a field missing
        "a.kvz\thttp\th\t80\tp\t42\t\t0\t42\textra\n",     // a field too many
        "a.kvz\thttp\th\t99999\tp\t42\t\t0\t42\n",          // port out of range
        "a.kvz\thttp\th\t80\tp\t-42\t\t0\t42\n",            // negative size
        "a.kvz\thttp\th\t80\tp\t99999999999999999999\t\t0\t42\n",  // size overflows
        "a.kvz\thttp\th\t80\tp%2\t42\t\t0\t42\n",           // escape cut short
        "a.kvz\thttp\th\t80\tp%zz\t42\t\t0\t42\n",          // escape not hex
        "\thttp\th\t80\tp\t42\t\t0\t42\n",                  // no file name
    };
    for (const std::string& line : damaged) {
        EXPECT_EQ(ParseIdentityRecord(line + good), (std::vector<CachedCopy>{plain})) << line;
    }
    // A last line without its end was being written when it was read.
    EXPECT_TRUE(ParseIdentityRecord(good.substr(0, good.size() - 1)).empty());
    EXPECT_TRUE(ParseIdentityRecord(std::string(kMaxIdentityRecordBytes + 1, '\n')).empty());
    std::string many;
    for (size_t i = 0; i < kMaxIdentityRecordEntries + 5; ++i) many += good;
    EXPECT_EQ(ParseIdentityRecord(many).size(), kMaxIdentityRecordEntries);
}

}  // namespace
