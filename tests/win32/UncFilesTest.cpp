// Share names through the file calls, against an in-memory share provider:
// handles, C streams and existence checks reach the provider, nothing is
// written to a share, and without a provider share names fail as before.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "TestSupport.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/Files.h"
#include "win32/LastError.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

namespace {

// Smaller than the reads the tests ask for, so one ReadFile or fread spans several provider reads.
constexpr DWORD kChunk = 7;  // short reads, as a network client gives them

// The state behind the fake: the test, the provider and each open file hold it through a
// shared_ptr, so a change made by the test is seen at once by files already open. Names are full
// share names and are compared exactly, so case and slash direction matter. A name goes into
// `opened` only when an open succeeds.
struct FakeShare {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<std::string> opened;
    // Reads at or past this offset fail (a dropped connection).
    long long failFrom = -1;
};

// Keeps its own reference to the share and looks the bytes up by name on each call. That is why an
// open file goes on working after the provider that made it has been dropped.
class FakeFile : public win32::IUncFile {
public:
    FakeFile(std::shared_ptr<FakeShare> share, std::string name) : m_share(std::move(share)), m_name(std::move(name)) {}
    BOOL Size(LONGLONG* pllSize, DWORD*) override {
        *pllSize = static_cast<LONGLONG>(Bytes().size());
        return TRUE;
    }
    // Checks run in the order failure, end of file, data. The failure looks only at the offset
    // where a read starts: with failFrom 14 and full chunks, the reads at 0 and 7 deliver 7 bytes
    // each and the one at 14 fails.
    BOOL ReadAt(LONGLONG llOffset, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, DWORD* pdwError) override {
        *pdwRead = 0;
        if (m_share->failFrom >= 0 && llOffset >= m_share->failFrom) {
            *pdwError = ERROR_BAD_NETPATH;
            return FALSE;
        }
        const std::string& bytes = Bytes();
        // Success with zero bytes is the end-of-file signal. Leaving here also keeps the unsigned
        // subtraction below from wrapping for an offset beyond the end.
        if (llOffset >= static_cast<LONGLONG>(bytes.size())) return TRUE;
        // The smallest of request, chunk and remainder wins: at offset 35 of the 36 bytes a
        // request for 10 gives one byte.
        const size_t count = std::min<size_t>({dwToRead, kChunk, bytes.size() - static_cast<size_t>(llOffset)});
        bytes.copy(static_cast<char*>(pBuffer), count, static_cast<size_t>(llOffset));
        *pdwRead = static_cast<DWORD>(count);
        return TRUE;
    }

private:
    // `at` throws for a name that is not in the map, so a test must not remove a file that is
    // still open.
    const std::string& Bytes() const { return m_share->files.at(m_name); }
    std::shared_ptr<FakeShare> m_share;
    std::string m_name;
};

class FakeProvider : public win32::IUncFileProvider {
public:
    explicit FakeProvider(std::shared_ptr<FakeShare> share) : m_share(std::move(share)) {}
    // A folder is told apart from an unknown name by its error: access denied against file not
    // found. Recording the open lets tests prove whether a call got as far as the provider.
    std::unique_ptr<win32::IUncFile> Open(const std::string& unc, DWORD* pdwError) override {
        if (!m_share->files.count(unc)) {
            *pdwError = m_share->folders.count(unc) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        m_share->opened.insert(unc);
        return std::make_unique<FakeFile>(m_share, unc);
    }
    // The error is written only on the failing path; for a known file or folder `pdwError` stays
    // untouched.
    DWORD Attributes(const std::string& unc, DWORD* pdwError) override {
        if (m_share->files.count(unc)) return FILE_ATTRIBUTE_NORMAL;
        if (m_share->folders.count(unc)) return FILE_ATTRIBUTE_DIRECTORY;
        *pdwError = ERROR_FILE_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }

private:
    std::shared_ptr<FakeShare> m_share;
};

// The narrow and wide forms must spell the same name, because the A and W calls are both expected
// to find the one entry stored under kRec.
const std::string kRec = "\\\\server\\share\\cars\\rec.kvz";
const std::wstring kRecW = L"\\\\server\\share\\cars\\rec.kvz";
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

class UncFiles : public ::testing::Test {
protected:
    // The provider is global while the share belongs to the fixture object, so each test begins
    // with a new share and has to install a provider for it.
    void SetUp() override {
        m_share->files[kRec] = kContent;
        m_share->files["\\\\server\\share/mixed/slashes.kvz"] = "mixed";
        m_share->folders.insert("\\\\server\\share\\cars");
        win32::SetUncFileProvider(std::make_shared<FakeProvider>(m_share));
    }
    // Without this the provider would stay installed for whatever test runs next in the process.
    void TearDown() override { win32::SetUncFileProvider(nullptr); }

    std::shared_ptr<FakeShare> m_share = std::make_shared<FakeShare>();
};

TEST_F(UncFiles, HandleReadsSeeksAndMeasuresTheShareFile) {
    HANDLE h = CreateFileW(kRecW.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Shows that the handle came from the provider, under exactly the name that was passed in.
    EXPECT_EQ(m_share->opened.count(kRec), 1u);

    char buffer[64] = {};
    DWORD n = 0;
    // At 7 bytes a call, 20 bytes need at least three provider reads.
    ASSERT_TRUE(ReadFile(h, buffer, 20, &n, nullptr));  // several short reads make one full one
    EXPECT_EQ(std::string(buffer, n), kContent.substr(0, 20));

    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(kContent.size()));
    // Starts at a nonzero value so that the zero below proves the call wrote the high half.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(h, &high), kContent.size());
    EXPECT_EQ(high, 0u);

    // The moves build on each other: 5 from the start, 3 further is 8, 6 before the end of 36 is
    // 30. A target of 100, past the end, is allowed and leaves the position there for the next
    // read.
    struct Move {
        LONGLONG distance;
        DWORD method;
        LONGLONG expected;
    } moves[] = {{5, FILE_BEGIN, 5}, {3, FILE_CURRENT, 8}, {-6, FILE_END, 30}, {100, FILE_BEGIN, 100}};
    for (const Move& m : moves) {
        LARGE_INTEGER distance{};
        distance.QuadPart = m.distance;
        LARGE_INTEGER now{};
        ASSERT_TRUE(SetFilePointerEx(h, distance, &now, m.method)) << m.distance;
        EXPECT_EQ(now.QuadPart, m.expected) << m.distance;
    }
    // Past the end reads nothing and succeeds.
    ASSERT_TRUE(ReadFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // A target before the start is refused, unlike one past the end.
    LARGE_INTEGER before{};
    before.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(h, before, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

    // 36 - 4 = 32, so the following request for 10 bytes gets only the last four.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), kContent.size() - 4);
    ASSERT_TRUE(ReadFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "wxyz");
    EXPECT_TRUE(CancelIo(h));
    EXPECT_TRUE(CloseHandle(h));
    // The closed handle must be recognised as invalid rather than reach the file it stood for.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(UncFiles, ShareFilesAreOnlyEverRead) {
    // Each pair either asks for write access or could create or replace the file; one of the two
    // is enough for a refusal, even when the other is harmless.
    struct Open {
        DWORD access;
        DWORD disposition;
    } refused[] = {{GENERIC_WRITE, OPEN_EXISTING},
                   {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
                   {GENERIC_READ, CREATE_ALWAYS},
                   {GENERIC_READ, CREATE_NEW},
                   {GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING}};
    for (const Open& o : refused) {
        EXPECT_EQ(CreateFileW(kRecW.c_str(), o.access, 0, nullptr, o.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << o.access << " " << o.disposition;
    }
    // The refusals are decided before the provider is asked, since not one of them left an entry
    // here.
    EXPECT_TRUE(m_share->opened.empty());

    HANDLE h = CreateFileA(kRec.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 1 so that the zero below shows that the failed write reset the count.
    DWORD n = 1;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    EXPECT_EQ(m_share->files[kRec], kContent);

    // Clearing errno in each round ties the EACCES to this very call and not to the one before.
    for (const wchar_t* mode : {L"wb", L"ab", L"r+b"}) {
        errno = 0;
        EXPECT_EQ(_wfopen(kRecW.c_str(), mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }

    // Whole-file changes never reach the share, nor a local file that
    // happens to carry the share name.
    bptest::TempDir dir;
    const std::wstring local = Utf8ToWide((dir / "local.kvz").string());
    // The local file has to exist, otherwise the copy and move to the share could fail for want of
    // a source instead of because of the share name.
    bptest::WriteFile(dir / "local.kvz", "x");
    const std::wstring folder = L"\\\\server\\share\\cars";
    wchar_t temp[MAX_PATH];
    // The lambdas bring calls with different parameters to one shape. GetTempFileNameW returns a
    // number that is 0 on failure, so the cast to BOOL keeps its meaning.
    struct Change {
        const char* call;
        std::function<BOOL()> run;
    } changes[] = {
        {"DeleteFileW", [&] { return DeleteFileW(kRecW.c_str()); }},
        {"DeleteFileA", [&] { return DeleteFileA(kRec.c_str()); }},
        {"CopyFileW to the share", [&] { return CopyFileW(local.c_str(), kRecW.c_str(), FALSE); }},
        {"MoveFileW to the share", [&] { return MoveFileW(local.c_str(), kRecW.c_str()); }},
        {"MoveFileW from the share", [&] { return MoveFileW(kRecW.c_str(), local.c_str()); }},
        {"CreateDirectoryW", [&] { return CreateDirectoryW((folder + L"\\new").c_str(), nullptr); }},
        {"RemoveDirectoryW", [&] { return RemoveDirectoryW(folder.c_str()); }},
        {"SetFileAttributesW", [&] { return SetFileAttributesW(kRecW.c_str(), FILE_ATTRIBUTE_NORMAL); }},
        {"GetTempFileNameW", [&] { return static_cast<BOOL>(GetTempFileNameW(folder.c_str(), L"bp", 0, temp)); }},
    };
    for (const Change& c : changes) {
        // Resets the code so that a call which fails without setting an error is caught.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.run()) << c.call;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.call;
    }
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. It works only because the lambdas capture nothing; kRecW is a namespace
    // constant.
    for (auto call : {+[] { return _wremove(kRecW.c_str()); }, +[] { return _wchmod(kRecW.c_str(), _S_IREAD); },
                      +[] { return _wrename(kRecW.c_str(), L"elsewhere.kvz"); }}) {
        errno = 0;
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(errno, EACCES);
    }
    // Both ends are compared, since a move refused halfway could have lost the source or changed
    // the target.
    EXPECT_EQ(m_share->files[kRec], kContent);
    EXPECT_EQ(bptest::ReadFile(dir / "local.kvz"), "x");
}

TEST_F(UncFiles, MissingNamesFoldersAndReadFailuresAreReported) {
    // Neither a file nor a folder in the fake, so the provider answers file not found, which the
    // streams report as ENOENT.
    const std::wstring missing = L"\\\\server\\share\\cars\\gone.kvz";
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    errno = 0;
    EXPECT_EQ(_wfopen(missing.c_str(), L"rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(PathFileExistsW(missing.c_str()));
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(PathFileExistsW(kRecW.c_str()));
    EXPECT_TRUE(PathFileExistsA(kRec.c_str()));
    EXPECT_FALSE(PathIsDirectoryW(kRecW.c_str()));
    EXPECT_EQ(GetFileAttributesW(kRecW.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(PathIsDirectoryW(L"\\\\server\\share\\cars"));
    EXPECT_EQ(GetFileAttributesA("\\\\server\\share\\cars"), FILE_ATTRIBUTE_DIRECTORY);

    // A connection lost in the middle: the bytes that arrived, then the error.
    m_share->failFrom = 14;
    // Opening still succeeds with the failure armed, because only ReadAt looks at failFrom.
    HANDLE h = CreateFileW(kRecW.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[32];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, buffer, 30, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    // A failed read still reports its partial count: two chunks of 7 arrived before the read at 14
    // failed.
    EXPECT_EQ(n, 14u);
    CloseHandle(h);
    FILE* f = _wfopen(kRecW.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    // The stream gives the same 14 bytes, and ferror is what tells the lost connection from a
    // normal end of file.
    EXPECT_EQ(std::fread(buffer, 1, 30, f), 14u);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
}

TEST_F(UncFiles, StreamsReadAnyWayTheCallerSeeks) {
    FILE* f = _wfopen(kRecW.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(_fseeki64(f, 0, SEEK_END), 0);
    EXPECT_EQ(_ftelli64(f), static_cast<__int64>(kContent.size()));
    // Offset 10 is the first letter after the ten digits.
    ASSERT_EQ(_fseeki64(f, 10, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), 'a');
    // Lands on offset 34 of 36, so the read for 8 bytes comes up two short of nothing but the end:
    // it returns 2 and sets the end-of-file flag. The zeroed buffer terminates the string.
    ASSERT_EQ(_fseeki64(f, -2, SEEK_END), 0);
    char tail[8] = {};
    EXPECT_EQ(std::fread(tail, 1, sizeof tail, f), 2u);
    EXPECT_STREQ(tail, "yz");
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(_fseeki64(f, -1, SEEK_SET), -1);
    // Rewind also clears the end-of-file flag set above, so the whole content can be read again.
    std::rewind(f);
    std::string all(kContent.size(), '\0');
    EXPECT_EQ(std::fread(all.data(), 1, all.size(), f), all.size());
    EXPECT_EQ(all, kContent);
    std::fclose(f);

    // Either slash separates folders after the server; the name reaches the
    // provider as given.
    FILE* mixed = _wfopen(L"\\\\server\\share/mixed/slashes.kvz", L"r");
    ASSERT_NE(mixed, nullptr);
    char five[6] = {};
    EXPECT_EQ(std::fread(five, 1, 5, mixed), 5u);
    EXPECT_STREQ(five, "mixed");
    std::fclose(mixed);
}

TEST_F(UncFiles, OpenFilesOutliveTheProviderAndNewOnesFailWithoutIt) {
    // Handle and stream are both opened before the provider goes, to cover the two kinds of open
    // file.
    HANDLE h = CreateFileW(kRecW.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILE* f = _wfopen(kRecW.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    win32::SetUncFileProvider(nullptr);

    char buffer[4];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buffer, 4, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "0123");
    // The stream starts at its own beginning; the four bytes read through the handle do not move
    // it.
    EXPECT_EQ(std::fread(buffer, 1, 4, f), 4u);
    CloseHandle(h);
    std::fclose(f);

    EXPECT_EQ(CreateFileW(kRecW.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // Without a provider the error is a bad network path, not the file not found that a provider
    // gives for an unknown name.
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    EXPECT_EQ(_wfopen(kRecW.c_str(), L"rb"), nullptr);
    EXPECT_FALSE(PathFileExistsW(kRecW.c_str()));
}

}  // namespace
