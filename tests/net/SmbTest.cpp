// Share files through a loopback smbd: names, size, reads at offsets, copies.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "NetServers.h"
#include "TestSupport.h"
#include "smb/SmbFile.h"
#include "smb/UncFileProvider.h"
#include "smb/UncPath.h"
#include "win32/Errors.h"
#include "win32/FileApi.h"
#include "win32/Files.h"
#include "win32/LastError.h"
#include "win32/Paths.h"
#include "win32/Strings.h"
#include "win32/UncFiles.h"

namespace fs = std::filesystem;
using namespace bptest;

namespace {

TEST(UncPath, AddressesOfShareNames) {
    struct Case {
        const char* unc;
        const char* url;
    } cases[] = {
        {"\\\\srv\\share\\dir\\rec.mkv", "smb://srv:445/share/dir/rec.mkv"},
        {"\\\\srv\\share\\a b%#?;@.mkv", "smb://srv:445/share/a b%25%23%3F%3B%40.mkv"},
        {"\\\\srv\\share\\dir/rec.mkv", "smb://srv:445/share/dir/rec.mkv"},
        {"\\\\srv\\share", ""},
        {"\\\\srv\\share\\..\\x", ""},
        {"\\\\srv@evil\\share\\x", ""},
        {"\\\\srv\\share\\a\x01.mkv", ""},
        {"C:\\share\\x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(smb::UncToUrl(c.unc, 445), c.url) << c.unc;
    EXPECT_TRUE(smb::IsUncPath("\\\\a"));
    EXPECT_FALSE(smb::IsUncPath("\\a"));
}

TEST(SmbShare, SizeReadsAtOffsetsAndCopies) {
    TempDir dir;
    fs::create_directories(dir / "root");
    std::string data(1'000'003, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
    WriteFile(dir / "root" / "rec.kvz", data);
    CSambaServer server;
    ASSERT_TRUE(server.Start(dir / "root", dir / "samba")) << "smbd could not start";
    smb::SetServerPort(server.port());

    DWORD error = 0;
    LONGLONG size = 0;
    EXPECT_TRUE(smb::GetFileSize(server.Unc("rec.kvz"), &size, &error));
    EXPECT_EQ(size, static_cast<LONGLONG>(data.size()));
    EXPECT_FALSE(smb::GetFileSize(server.Unc("none.kvz"), &size, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A share the server does not have is no missing file.
    EXPECT_FALSE(smb::GetFileSize("\\\\127.0.0.1\\noshare\\rec.kvz", &size, &error));
    EXPECT_EQ(error, ERROR_BAD_NET_NAME);
    EXPECT_TRUE(smb::FileExists(server.Unc("rec.kvz")));

    smb::CSmbFile file;
    ASSERT_TRUE(file.Open(server.Unc("rec.kvz"), &error));
    std::string block(5000, '\0');
    DWORD got = 0;
    ASSERT_TRUE(file.ReadAt(999'000, block.data(), 5000, &got, &error));
    EXPECT_EQ(block.substr(0, got), data.substr(999'000));
    ASSERT_TRUE(file.ReadAt(static_cast<LONGLONG>(data.size()), block.data(), 5000, &got, &error));
    EXPECT_EQ(got, 0u);

    const fs::path local = dir / "copy.kvz";
    EXPECT_TRUE(smb::CopyToLocal(server.Unc("rec.kvz"), local.string(), 10'000'000, &error));
    EXPECT_EQ(ReadFile(local), data);
    EXPECT_FALSE(smb::CopyToLocal(server.Unc("rec.kvz"), (dir / "big").string(), 1000, &error));
    EXPECT_FALSE(smb::CopyToLocal(server.Unc("none.kvz"), (dir / "none").string(), 1000, &error));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    server.Stop();
    EXPECT_FALSE(smb::GetFileSize(server.Unc("rec.kvz"), &size, &error));
    EXPECT_EQ(error, ERROR_BAD_NETPATH);
}

// A share server that restarted since the last call (a file server's
// reboot or fail-over) left the client's connection to it dead: the next
// calls reach the server again instead of failing on the old connection
// with "The network path was not found."
TEST(SmbShare, CallsAfterTheServerRestartedReachItAgain) {
    TempDir dir;
    fs::create_directories(dir / "root" / "cars");
    const std::string data(70'000, 'k');
    WriteFile(dir / "root" / "cars" / "rec.kvz", data);
    CSambaServer server;
    ASSERT_TRUE(server.Start(dir / "root", dir / "samba")) << "smbd could not start";
    smb::SetServerPort(server.port());
    const std::string unc = server.Unc("cars\\rec.kvz");
    DWORD error = 0;
    LONGLONG size = 0;

    const struct {
        const char* label;
        std::function<bool()> call;
    } calls[] = {
        {"size", [&] { return smb::GetFileSize(unc, &size, &error) == TRUE && size == 70'000; }},
        {"attributes", [&] { return smb::GetAttributes(server.Unc("cars"), &error) == FILE_ATTRIBUTE_DIRECTORY; }},
        {"open and read",
         [&] {
             smb::CSmbFile file;
             std::string block(10, '\0');
             DWORD got = 0;
             return file.Open(unc, &error) && file.ReadAt(69'995, block.data(), 10, &got, &error) && got == 5;
         }},
        {"copy", [&] { return smb::CopyToLocal(unc, (dir / "copy.kvz").string(), 1'000'000, &error) == TRUE; }},
    };
    for (const auto& c : calls) {
        // Two calls: the second finds the connection checked a moment ago,
        // which the client then takes for alive for a while.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(smb::GetFileSize(unc, &size, &error)) << c.label << ": " << error;
        ASSERT_TRUE(server.Restart()) << "smbd could not start again";
        EXPECT_TRUE(c.call()) << c.label << ": " << error;
    }
    EXPECT_TRUE(ReadFile(dir / "copy.kvz") == data);
}

// A share that stops answering fails a read once the client has waited for
// it. The client cannot use that file again, even once the server answers,
// so what follows on it fails at once instead of waiting on the server
// again: a close after such a read waited twice more (40 s), on the thread
// that closed the recording.
TEST(SmbShare, AFileWhoseServerStoppedAnsweringFailsAndClosesAtOnce) {
    TempDir dir;
    fs::create_directories(dir / "root");
    WriteFile(dir / "root" / "rec.kvz", std::string(300'000, 'k'));
    CSambaServer server;
    ASSERT_TRUE(server.Start(dir / "root", dir / "samba")) << "smbd could not start";
    smb::SetServerPort(server.port());
    DWORD error = 0;
    smb::CSmbFile file;
    ASSERT_TRUE(file.Open(server.Unc("rec.kvz"), &error)) << error;
    std::string block(1000, '\0');
    DWORD got = 0;
    ASSERT_TRUE(file.ReadAt(0, block.data(), 1000, &got, &error)) << error;

    server.Freeze(true);
    EXPECT_FALSE(file.ReadAt(100'000, block.data(), 1000, &got, &error));
    EXPECT_EQ(error, ERROR_BAD_NETPATH);
    const auto after = std::chrono::steady_clock::now();
    EXPECT_FALSE(file.ReadAt(200'000, block.data(), 1000, &got, &error));
    EXPECT_EQ(error, ERROR_BAD_NETPATH);
    LONGLONG size = 0;
    EXPECT_FALSE(file.GetSize(&size, &error));
    file.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - after, std::chrono::seconds(5));

    server.Freeze(false);
}

// With the share client registered, the layer's own file calls read share
// names: the way every reader of a recording in place on a share opens it.
TEST(SmbShare, FileCallsReachTheShareOnceRegistered) {
    TempDir dir;
    fs::create_directories(dir / "root" / "cars");
    std::string data(300'001, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 777);
    WriteFile(dir / "root" / "cars" / "rec.mkv", data);
    CSambaServer server;
    ASSERT_TRUE(server.Start(dir / "root", dir / "samba")) << "smbd could not start";
    smb::SetServerPort(server.port());
    smb::RegisterUncFiles();
    const std::wstring rec = Utf8ToWide(server.Unc("cars\\rec.mkv"));
    const std::wstring folder = Utf8ToWide(server.Unc("cars"));
    const std::wstring missing = Utf8ToWide(server.Unc("cars/none.mkv"));

    EXPECT_TRUE(PathFileExistsW(rec.c_str()));
    EXPECT_FALSE(PathIsDirectoryW(rec.c_str()));
    EXPECT_TRUE(PathIsDirectoryW(folder.c_str()));
    EXPECT_FALSE(PathFileExistsW(missing.c_str()));
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE h = CreateFileW(rec.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(data.size()));
    LARGE_INTEGER at{};
    at.QuadPart = 250'000;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    std::string block(100'000, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &got, nullptr));
    EXPECT_EQ(block.substr(0, got), data.substr(250'000));
    EXPECT_FALSE(WriteFile(h, "x", 1, &got, nullptr));
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(rec.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);

    FILE* f = _wfopen(rec.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    std::string all(data.size(), '\0');
    EXPECT_EQ(std::fread(all.data(), 1, all.size(), f), data.size());
    EXPECT_EQ(all, data);
    std::fclose(f);
    EXPECT_EQ(ReadFile(dir / "root" / "cars" / "rec.mkv"), data) << "the share file is never changed";
    win32::SetUncFileProvider(nullptr);
}

// The client library is loaded on the first share call, never at start: the
// programs and filter libraries carry no link to it.
TEST(SmbClientLibrary, NothingLinksTheClientLibrary) {
    std::vector<fs::path> binaries{fs::read_symlink("/proc/self/exe")};
    for (const char* name :
         {"KVZSourceFilter.so", "KVZIndexer.so", "KVZSplitterFilter.so", "libShareClient.so", "sourceprobe"}) {
        if (fs::exists(BinDir() / name)) binaries.push_back(BinDir() / name);
    }
    for (const fs::path& binary : binaries) {
        const CommandResult r = bptest::Run("readelf -d " + ShellQuote(binary.string()));
        ASSERT_EQ(r.exitCode, 0) << binary;
        EXPECT_NE(r.output.find("(NEEDED)"), std::string::npos) << binary;
        EXPECT_EQ(r.output.find("libsmbclient"), std::string::npos) << binary;
    }
}

// The client library's state is one per process, not safe for two calls at
// once even on different contexts: the libraries that open share names, each
// loaded apart with its own copy of the share layer, must all call it under
// one lock on one client. Seen here as the client one library chooses being
// the one the other library calls. Before, each had its own: the source
// filter closed a file while the indexer read on another thread, and the
// client's memory was freed under the read.
TEST(SmbClientLibrary, LibrariesLoadedApartShareOneClient) {
    void* first = dlopen(BP_SHARE_PROBE_A, RTLD_NOW | RTLD_LOCAL);
    void* second = dlopen(BP_SHARE_PROBE_B, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_NE(second, nullptr) << dlerror();
    auto use = reinterpret_cast<void (*)(const char*)>(dlsym(first, "ProbeUseClientLibrary"));
    auto attributes = reinterpret_cast<DWORD (*)(const char*, uint16_t)>(dlsym(second, "ProbeAttributesError"));
    ASSERT_NE(use, nullptr);
    ASSERT_NE(attributes, nullptr);

    // Nothing listens on port 1: the real client fails to connect.
    const char* unc = "\\\\127.0.0.1\\share\\rec.kvz";
    EXPECT_EQ(attributes(unc, 1), ERROR_BAD_NETPATH);
    testing::internal::CaptureStderr();
    use("libno-such-share-client.so");
    EXPECT_EQ(attributes(unc, 1), ERROR_NOT_SUPPORTED);
    testing::internal::GetCapturedStderr();
    use(smb::kSmbClientLibrary);
    EXPECT_EQ(attributes(unc, 1), ERROR_BAD_NETPATH);
    dlclose(second);
    dlclose(first);
}

// Without a usable client library every share call fails with
// ERROR_NOT_SUPPORTED and one line on stderr; local files are untouched, and
// files opened before keep reading. Once the library is there again, share
// names work.
TEST(SmbClientLibrary, AMissingOrWrongLibraryFailsShareCallsOnly) {
    TempDir dir;
    fs::create_directories(dir / "root");
    const std::string data(70'000, 'k');
    WriteFile(dir / "root" / "rec.kvz", data);
    WriteFile(dir / "local.kvz", data);
    CSambaServer server;
    ASSERT_TRUE(server.Start(dir / "root", dir / "samba")) << "smbd could not start";
    smb::SetServerPort(server.port());
    smb::RegisterUncFiles();
    const std::string unc = server.Unc("rec.kvz");
    DWORD error = 0;
    smb::CSmbFile early;
    ASSERT_TRUE(early.Open(unc, &error)) << error;

    const struct {
        const char* soname;
        const char* why;  // in the one stderr line
    } cases[] = {
        {"libbp-no-such-share-client.so.0", "libbp-no-such-share-client.so.0"},
        {"libc.so.6", "it has no smbc_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        smb::UseClientLibrary(c.soname);
        testing::internal::CaptureStderr();
        LONGLONG size = 0;
        EXPECT_FALSE(smb::GetFileSize(unc, &size, &error));
        EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
        EXPECT_EQ(smb::GetAttributes(unc, &error), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
        EXPECT_FALSE(smb::CopyToLocal(unc, (dir / "copy.kvz").string(), 1'000'000, &error));
        EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
        const std::wstring wide = Utf8ToWide(unc);
        EXPECT_EQ(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(_wfopen(wide.c_str(), L"rb"), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        size_t lines = 0;
        for (size_t at = log.find("smb: share client library"); at != std::string::npos;
             at = log.find("smb: share client library", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log;

        FILE* local = _wfopen(Utf8ToWide((dir / "local.kvz").string()).c_str(), L"rb");
        ASSERT_NE(local, nullptr);
        std::fclose(local);
        std::string block(10, '\0');
        DWORD got = 0;
        ASSERT_TRUE(early.ReadAt(69'995, block.data(), 10, &got, &error));
        EXPECT_EQ(got, 5u);
    }
    EXPECT_FALSE(fs::exists(dir / "copy.kvz"));

    smb::UseClientLibrary(smb::kSmbClientLibrary);
    LONGLONG size = 0;
    EXPECT_TRUE(smb::GetFileSize(unc, &size, &error)) << error;
    EXPECT_EQ(size, static_cast<LONGLONG>(data.size()));
    win32::SetUncFileProvider(nullptr);
}

}  // namespace
