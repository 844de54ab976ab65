/*
 * Checks the Win32 and C runtime file calls against real files: wide-name streams, file handles,
 * whole-file operations and directory listing. Each test makes its own temporary folder and turns
 * its paths into wide strings before passing them on. Calls on one handle build on each other,
 * since the position and size left by one step are what the next expects. The last error is read
 * straight after the call it belongs to, because a later call may replace it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "TestSupport.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/Files.h"
#include "win32/FindFile.h"
#include "win32/LastError.h"
#include "win32/Strings.h"

namespace {

// Returns by value; the temporary lives until the end of the full expression, so W(...).c_str()
// may be passed to a call but not kept.
std::wstring W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }

TEST(CrtFiles, WideNamesAnd64BitPositions) {
    bptest::TempDir dir;
    // The literal is in two parts because the "c" that follows is a hex digit and would otherwise
    // be read as part of the \xA9 escape.
    const auto path = dir / "r\xC3\xA9" "cording.bin";  // non-ASCII name
    FILE* f = _wfopen(W(path).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    // Beyond 4 GiB: a sparse file, the position must not wrap.
    const __int64 far = 5LL * 1024 * 1024 * 1024;
    // The offset is 5,368,709,120. Cut to 32 bits it would be 1,073,741,824, which the position
    // check below would reveal.
    ASSERT_EQ(_fseeki64(f, far, SEEK_SET), 0);
    std::fputc('x', f);
    EXPECT_EQ(_ftelli64(f), far + 1);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(path));

    f = _wfopen(W(path).c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    // The file is far + 1 bytes long, so one byte back from the end is the 'x' at far.
    ASSERT_EQ(_fseeki64(f, -1, SEEK_END), 0);
    EXPECT_EQ(_ftelli64(f), far);
    EXPECT_EQ(std::fgetc(f), 'x');
    // A position before the start of the file is refused.
    EXPECT_EQ(_fseeki64(f, -1, SEEK_SET), -1);
    std::fclose(f);

    EXPECT_EQ(_wfopen(W(dir / "missing").c_str(), L"rb"), nullptr);
    EXPECT_EQ(_wfopen(W(path).c_str(), L"q"), nullptr);
    FILE* text = _wfopen(W(dir / "log.txt").c_str(), L"at");  // text mode: no CR added
    ASSERT_NE(text, nullptr);
    std::fputs("line\n", text);
    std::fclose(text);
    EXPECT_EQ(bptest::ReadFile(dir / "log.txt"), "line\n");
}

TEST(FileHandles, CreateReadWriteSeekAndSize) {
    bptest::TempDir dir;
    const std::wstring name = W(dir / "cache.kvz");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_RANDOM_ACCESS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A newly created file leaves success as the last error; the same call on an existing file
    // below leaves ERROR_ALREADY_EXISTS although it succeeds too.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);

    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    // Ten bytes less the 4 skipped leave six, fewer than the 16 asked for. The zeroed buffer ends
    // the string for the next check.
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(buf, "456789");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);

    // The position is 10 after the reads, so 20 back would be -10.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER to{}, now{};
    to.QuadPart = 6LL << 30;  // past the end is allowed
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, to.QuadPart);

    DWORD sizeHigh = 99;
    // Moving the position to 6 GiB without writing has not made the file grow. The 99 put into
    // sizeHigh shows that the high half is really written.
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 10u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_EQ(GetLastError(), NO_ERROR);
    ASSERT_TRUE(CloseHandle(h));

    // Re-creating an existing file succeeds, truncates and says so.
    h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0);
    CloseHandle(h);
    // h still holds the old value, but after CloseHandle it must no longer be accepted.
    EXPECT_EQ(ReadFile(h, buf, 1, &n, nullptr), FALSE);  // closed handle
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileHandles, OpenFailuresAndWholeFileCalls) {
    bptest::TempDir dir;
    // A missing file and a missing folder on the way to it give different errors. OPEN_EXISTING
    // makes sure that no case creates anything.
    struct Case {
        std::filesystem::path path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {dir / "missing.kvz", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {dir / "no-folder" / "x.kvz", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {dir.path(), OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder
        {"\\\\server\\share\\a.kvz", OPEN_EXISTING, ERROR_BAD_NETPATH},  // not a local name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFileW(W(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }

    bptest::WriteFile(dir / "a.idx", "index");
    // The last argument is "fail if exists": FALSE allows overwriting, TRUE refuses because the
    // first copy made b.idx.
    EXPECT_TRUE(CopyFileW(W(dir / "a.idx").c_str(), W(dir / "b.idx").c_str(), FALSE));
    EXPECT_FALSE(CopyFileW(W(dir / "a.idx").c_str(), W(dir / "b.idx").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(bptest::ReadFile(dir / "b.idx"), "index");
    ASSERT_TRUE(SetFileAttributesW(W(dir / "b.idx").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(W(dir / "b.idx").c_str()), FILE_ATTRIBUTE_READONLY);
    // The read-only attribute does not prevent the deletion, and the second call finds no file.
    EXPECT_TRUE(DeleteFileW(W(dir / "b.idx").c_str()));
    EXPECT_FALSE(DeleteFileW(W(dir / "b.idx").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(W(dir.path()).c_str()), FILE_ATTRIBUTE_DIRECTORY);

    wchar_t temp[MAX_PATH];
    // Passing 0 lets the call pick the number and create the file, so that the name is taken at
    // once. Only the first three characters of the prefix are used.
    const UINT unique = GetTempFileNameW(W(dir.path()).c_str(), L"kvzextra", 0, temp);
    ASSERT_NE(unique, 0u);
    const std::filesystem::path made(WideToUtf8(temp));
    EXPECT_EQ(made.parent_path(), dir.path());
    EXPECT_EQ(made.filename().string().rfind("kvz", 0), 0u);
    EXPECT_EQ(made.extension(), ".tmp");
    EXPECT_EQ(std::filesystem::file_size(made), 0u);
    EXPECT_NE(GetTempFileNameW(W(dir.path()).c_str(), L"kvz", 0, temp), unique);  // a second, different file
}

TEST(FindFiles, ListsMatchingNamesWithSizes) {
    bptest::TempDir dir;
    bptest::WriteFile(dir / "a.KVZ", "12345");
    bptest::WriteFile(dir / "b.kvz", "");
    bptest::WriteFile(dir / "c.idx", "1");
    std::filesystem::create_directory(dir / "sub");

    WIN32_FIND_DATAW data{};
    // FindFirstFileW already fills data with the first match, so the loop must use the entry
    // before it asks for the next one.
    HANDLE find = FindFirstFileW(W(dir / "*.kvz").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::map<std::string, DWORD> seen;
    do seen[WideToUtf8(data.cFileName)] = data.nFileSizeLow;
    while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(seen, (std::map<std::string, DWORD>{{"a.KVZ", 5}, {"b.kvz", 0}}));  // case ignored

    find = FindFirstFileW(W(dir / "*.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int directories = 0, files = 0;
    // The conditional picks one of the two counters, and the ++ outside the parentheses raises the
    // one picked.
    do (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? directories : files)++;
    while (FindNextFileW(find, &data));
    FindClose(find);
    // "*.*" also takes in names without a dot, such as "sub".
    EXPECT_EQ(files, 3);
    EXPECT_EQ(directories, 3);  // ".", ".." and "sub"

    // An existing folder without a match gives ERROR_FILE_NOT_FOUND; a folder that is not there
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(W(dir / "*.mp4").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(W(dir / "none" / "*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
