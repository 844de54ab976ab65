// The interview-room reader over real files: positions and reads across files.
#include <gtest/gtest.h>

#include "MultiFileReader.h"
#include "TestSupport.h"

namespace {
std::string Bytes(char first, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + static_cast<char>(i % 50)));
    return s;
}
}  // namespace

TEST(MultiFileReader, ReadsTheFilesEndToEnd) {
    bptest::TempDir dir;
    std::string a = Bytes('A', 100), b = Bytes('a', 50);
    bptest::WriteFile(dir / "1.kvz", a);
    bptest::WriteFile(dir / "2.kvz", b);
    CMultiFileReader reader({{100, (dir / "1.kvz").string()}, {50, (dir / "2.kvz").string()}});
    BYTE buffer[32];
    ULONG got = 0;
    EXPECT_EQ(reader.Read(20, buffer, &got), E_FAIL);  // no file open before a position is set

    ASSERT_EQ(reader.SetPosition(90), S_OK);
    ASSERT_EQ(reader.Read(20, buffer, &got), S_OK);
    EXPECT_EQ(got, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 20), a.substr(90) + b.substr(0, 10));

    ASSERT_EQ(reader.SetPosition(100), S_OK);
    ASSERT_EQ(reader.Read(5, buffer, &got), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), b.substr(0, 5));

    ASSERT_EQ(reader.SetPosition(140), S_OK);
    ASSERT_EQ(reader.Read(20, buffer, &got), S_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(reader.SetPosition(150), E_FAIL);
    EXPECT_EQ(reader.Read(1, nullptr, &got), E_POINTER);

    // The recorded sizes count, not the files on disk.
    CMultiFileReader claimed({{100, (dir / "1.kvz").string()}, {999, (dir / "2.kvz").string()}});
    ULONGLONG total = 0, available = 0;
    ASSERT_EQ(claimed.GetLength(&total, &available), S_OK);
    EXPECT_EQ(total, 1099u);

    // A missing file fails the position that reaches it.
    CMultiFileReader missing({{100, (dir / "1.kvz").string()}, {50, (dir / "gone.kvz").string()}});
    EXPECT_EQ(missing.SetPosition(10), S_OK);
    EXPECT_EQ(missing.SetPosition(120), E_FAIL);

    // A single file is positioned directly, whatever its recorded size.
    CMultiFileReader single({{10, (dir / "1.kvz").string()}});
    ASSERT_EQ(single.SetPosition(60), S_OK);
    ASSERT_EQ(single.Read(4, buffer, &got), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), a.substr(60, 4));
}
