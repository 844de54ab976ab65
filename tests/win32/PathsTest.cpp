/*
 * Exercises the path, known-folder and ini-file calls of the Win32 layer against a POSIX file
 * system. The path tests edit a MAX_PATH buffer in place and compare the text left in it. The
 * folder tests compare results with the XDG variables, HOME and the account database, so they
 * depend on the environment of the whole process. The profile tests write an ini file into a
 * temporary folder, run the profile calls on it and then compare the complete file, which also
 * shows what must stay untouched.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "win32/Errors.h"
#include "win32/KnownFolders.h"
#include "win32/LastError.h"
#include "win32/Paths.h"
#include "win32/Profile.h"
#include "win32/Strings.h"

namespace {

// A slash at the start of the second part does not replace the base, unlike the / operator of
// std::filesystem. Folding works by component: for "/a/b" and "../c/./d" the two points drop b and
// the single point vanishes, leaving "/a/c/d". Surplus ".." steps stop at the root. A path that
// starts with two backslashes keeps backslashes throughout.
TEST(Paths, AppendFoldsDotsAndRespectsMaxPath) {
    struct Case {
        const wchar_t* base;
        const wchar_t* more;
        const wchar_t* expected;
    } cases[] = {
        {L"/cache", L"rec.kvz", L"/cache/rec.kvz"},
        {L"/cache/", L"rec.kvz", L"/cache/rec.kvz"},
        {L"/cache", L"/rec.kvz", L"/cache/rec.kvz"},
        {L"/a/b", L"../c/./d", L"/a/c/d"},
        {L"/a", L"../../..", L"/"},
        {L"\\\\server\\share", L"dir\\rec.kvz", L"\\\\server\\share\\dir\\rec.kvz"},
    };
    for (const auto& c : cases) {
        wchar_t buf[MAX_PATH];
        // The append works in place, so each case needs its own copy of the base in a buffer of
        // full MAX_PATH size.
        std::wcscpy(buf, c.base);
        ASSERT_TRUE(PathAppendW(buf, c.more)) << WideToUtf8(c.more);
        EXPECT_EQ(std::wstring(buf), c.expected);
    }
    wchar_t buf[MAX_PATH] = L"/base";
    // MAX_PATH characters without the closing zero can never fit, whatever the base. The refused
    // append must leave "/base" whole, not half extended.
    const std::wstring tooLong(MAX_PATH, L'x');
    EXPECT_FALSE(PathAppendW(buf, tooLong.c_str()));
    EXPECT_EQ(std::wstring(buf), L"/base");
}

TEST(Paths, NamesExtensionsAndKinds) {
    // Slash and backslash both separate here, and day.1 puts a point into a folder name. Only the
    // last component may supply the name and the extension.
    const wchar_t* name = L"/rec/cam\\day.1/clip.kvz";
    EXPECT_EQ(std::wstring(PathFindFileNameW(name)), L"clip.kvz");
    EXPECT_EQ(std::wstring(PathFindExtensionW(name)), L".kvz");
    EXPECT_EQ(std::wstring(PathFindExtensionW(L"/rec/day.1/clip")), L"");

    wchar_t buf[MAX_PATH] = L"/rec/day.1/clip.kvz";
    // The same buffer runs through the calls below, from clip.kvz to clip.idx to clip and at last
    // to the folder alone, so their order matters.
    ASSERT_TRUE(PathRenameExtensionW(buf, L".idx"));
    EXPECT_EQ(std::wstring(buf), L"/rec/day.1/clip.idx");
    PathRemoveExtensionW(buf);
    EXPECT_EQ(std::wstring(buf), L"/rec/day.1/clip");
    PathRemoveExtensionW(buf);  // the point in the folder name is not an extension
    EXPECT_EQ(std::wstring(buf), L"/rec/day.1/clip");
    char narrow[MAX_PATH] = "/rec/clip";
    ASSERT_TRUE(PathAddExtensionA(narrow, ".mkv"));
    // True does not mean that something was added: the call leaves .mkv in place and still
    // succeeds.
    ASSERT_TRUE(PathAddExtensionA(narrow, ".xml"));  // already has one
    EXPECT_STREQ(narrow, "/rec/clip.mkv");
    ASSERT_TRUE(PathRemoveFileSpecW(buf));
    EXPECT_EQ(std::wstring(buf), L"/rec/day.1");

    EXPECT_TRUE(PathIsURLW(L"https://host/a.kvz"));
    EXPECT_TRUE(PathIsURLW(L"ftp://host/a.kvz"));
    EXPECT_FALSE(PathIsURLW(L"/rec/a.kvz"));
    // A drive letter with its colon resembles a one-letter URL scheme and must still count as a
    // path.
    EXPECT_FALSE(PathIsURLW(L"C:\\rec"));
    EXPECT_TRUE(PathIsUNCW(L"\\\\server\\share\\a.kvz"));
    EXPECT_FALSE(PathIsUNCW(L"/server/share"));
    EXPECT_TRUE(PathIsRelativeW(L"rec/a.kvz"));
    EXPECT_FALSE(PathIsRelativeW(L"/rec/a.kvz"));
}

TEST(Paths, RunningProgramAndExistence) {
    wchar_t buf[MAX_PATH];
    // A null module stands for the running program.
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::filesystem::path exe(WideToUtf8(buf));
    // Ties the test to the name of its executable; renaming the build target breaks this line.
    EXPECT_EQ(exe.filename(), "win32_tests");
    EXPECT_EQ(Utf8ToWide(exe.parent_path().string()), GetProgramFolder());
    // The lookup goes by address: any function linked into the program leads to the module that
    // contains it.
    EXPECT_EQ(GetModuleFolderOf(reinterpret_cast<const void*>(&GetProgramFolder)), GetProgramFolder());
    EXPECT_TRUE(PathFileExistsW(buf));
    EXPECT_TRUE(PathIsDirectoryW(GetProgramFolder().c_str()));
    EXPECT_FALSE(PathFileExistsW(L"/no/such/file"));

    wchar_t small[5];
    // Five places hold four characters and the zero. The return value equals the buffer size
    // instead of the text length 4, which is how a caller notices the cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);  // cut, zero-terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(small).size(), 4u);
}

TEST(KnownFolders, FollowXdgAndArePrivate) {
    bptest::ScopedXdgHome home;
    const std::wstring cache = GetRecordingCacheFolder();
    const std::filesystem::path cachePath(WideToUtf8(cache));
    EXPECT_EQ(cachePath, std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "Corvath" / "BrevantPlayer");
    EXPECT_TRUE(std::filesystem::is_directory(cachePath));
    // The mask keeps the nine permission bits only, so the folder must have mode 0700 exactly,
    // with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(cachePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(WideToUtf8(GetLocalAppDataFolder()), std::getenv("XDG_DATA_HOME"));
    // The log folder lies two levels below the state home, so two parent steps lead back to it.
    EXPECT_EQ(std::filesystem::path(WideToUtf8(GetLogFolder())).parent_path().parent_path(),
              std::filesystem::path(std::getenv("XDG_STATE_HOME")));

    // The test program's folder (the build tree) is writable.
    EXPECT_EQ(GetProgramDataFolder(), GetProgramFolder());

    wchar_t buf[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
    EXPECT_EQ(std::wstring(buf), GetLocalAppDataFolder());
    // A folder id without support is refused with an error code; it does not fall back to some
    // other folder.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0024 /* Windows folder */, nullptr, 0, buf), E_NOTIMPL);
}

// Without HOME (a service or a stripped environment) the folders come from
// the account's own home, never from a shared folder like /tmp where another
// user could have made them first.
TEST(KnownFolders, WithoutHomeTheAccountsHomeNotASharedFolder) {
    // An optional tells an unset variable from an empty one, so the end of the test can bring back
    // either state.
    std::optional<std::string> oldHome, oldData;
    if (const char* v = std::getenv("HOME")) oldHome = v;
    if (const char* v = std::getenv("XDG_DATA_HOME")) oldData = v;
    // This variable takes precedence over HOME; while it is set, the fallback under test is not
    // reached.
    unsetenv("XDG_DATA_HOME");
    struct passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string expected = std::string(account->pw_dir) + "/.local/share";
    // Unset, empty and relative values all count as no usable home. A relative one would make the
    // folder depend on the current directory.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        if (home) setenv("HOME", home, 1);
        else unsetenv("HOME");
        wchar_t buf[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
        EXPECT_EQ(WideToUtf8(buf), expected);
        EXPECT_EQ(WideToUtf8(GetLocalAppDataFolder()), expected);
    }
    if (oldHome) setenv("HOME", oldHome->c_str(), 1);
    else unsetenv("HOME");
    if (oldData) setenv("XDG_DATA_HOME", oldData->c_str(), 1);
}

TEST(Profile, ReadsWritesAndKeepsOtherLines) {
    bptest::TempDir dir;
    const auto file = dir / "BrevantPlayer.ini";
    // Volume stands in two sections, so a lookup that ignored sections would give 1 instead of 75.
    // The spaces around the equals sign, the quotes and the value x1 each feed one of the checks
    // below.
    bptest::WriteFile(file, "; kept comment\n[Other]\nVolume=1\n[SETTINGS]\nVolume = 75\nName=\"a b\"\nBad=x1\n");
    const std::wstring ini = Utf8ToWide(file.string());

    EXPECT_EQ(GetPrivateProfileIntW(L"SETTINGS", L"volume", 5, ini.c_str()), 75u);  // names ignore case
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTINGS", L"Missing", 5, ini.c_str()), 5u);
    // The default 5 is for missing keys only; a key whose value does not start with a number reads
    // as 0.
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTINGS", L"Bad", 5, ini.c_str()), 0u);
    wchar_t text[8];
    // The quotes are stripped before counting, so the length is 3 and not 5.
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTINGS", L"Name", L"", text, 8, ini.c_str()), 3u);
    EXPECT_EQ(std::wstring(text), L"a b");
    EXPECT_EQ(GetPrivateProfileStringW(L"SETTINGS", L"None", L"default-long", text, 8, ini.c_str()), 7u);  // cut

    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTINGS", L"Volume", L"40", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTINGS", L"LogFile", L"/var/log/x.txt", ini.c_str()));
    // A null value deletes the key.
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTINGS", L"Bad", nullptr, ini.c_str()));
    // Volume is replaced on its own line and loses the spaces around the equals sign, LogFile goes
    // to the end of its section, and the comment and the other section stay as they were.
    EXPECT_EQ(bptest::ReadFile(file),
              "; kept comment\n[Other]\nVolume=1\n[SETTINGS]\nVolume=40\nName=\"a b\"\nLogFile=/var/log/x.txt\n");
    // A line break inside a value would end up in the file as a new line, here even as a section
    // header, so the write is refused.
    EXPECT_FALSE(WritePrivateProfileStringW(L"SETTINGS", L"Evil", L"1\n[Other]", ini.c_str()));

    const std::wstring fresh = Utf8ToWide((dir / "new.ini").string());
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTINGS", L"Volume", L"9", fresh.c_str()));
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTINGS", L"Volume", 0, fresh.c_str()), 9u);
    // A file the write creates gets mode 0600, readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(dir / "new.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file an editor saved with a byte-order mark and Windows line ends keeps
// its first section for reading and writing; before, its keys read as
// missing and a write added a second section below them.
TEST(Profile, AByteOrderMarkDoesNotHideTheFirstSection) {
    bptest::TempDir dir;
    const auto file = dir / "BrevantPlayer.ini";
    bptest::WriteFile(file, "\xEF\xBB\xBF[SETTINGS]\r\nVolume=30\r\nFTP_MODE=1\r\n");
    const std::wstring ini = Utf8ToWide(file.string());
    EXPECT_EQ(GetPrivateProfileIntW(L"SETTINGS", L"Volume", 5, ini.c_str()), 30u);
    ASSERT_TRUE(WritePrivateProfileStringW(L"SETTINGS", L"Volume", L"40", ini.c_str()));
    // The write stores the file without the mark and with plain line feeds, and the second key
    // survives.
    EXPECT_EQ(bptest::ReadFile(file), "[SETTINGS]\nVolume=40\nFTP_MODE=1\n");
}

// A settings file this user cannot read (left by a run as another user, or
// a read error) is not replaced by one holding only the key being written.
TEST(Profile, AFileThatCannotBeReadIsNotReplaced) {
    bptest::TempDir dir;
    const auto file = dir / "BrevantPlayer.ini";
    const std::string text = "[Map]\nBaseUrl=https://maps.example\n[SETTINGS]\nVOLUME=20\n";
    bptest::WriteFile(file, text);
    ::chmod(file.c_str(), 0);
    const std::wstring ini = Utf8ToWide(file.string());
    // The superuser reads any file: the write runs as another user who may
    // change the folder but not read the file.
    const bool asOther = ::geteuid() == 0;
    if (asOther) {
        // The other user needs the folder, or the write could fail for lack of rights there and
        // not because of the unreadable file.
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    // Giving up the superuser's identity cannot be undone within a process, so a child does it and
    // the parent keeps the rights to clean up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must change first, because after setuid the process may no longer change it.
        // The exit code carries the result to the parent: 0 for the expected refusal, 1 for a
        // write that went through, 2 for a failed change of user, 3 for another error. _exit skips
        // destructors and exit handlers, so the child does not remove the folder the parent still
        // uses.
        if (asOther && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const BOOL written = WritePrivateProfileStringW(L"SETTINGS", L"VOLUME", L"40", ini.c_str());
        ::_exit(written ? 1 : GetLastError() == ERROR_ACCESS_DENIED ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused with access denied";
    ::chmod(file.c_str(), 0600);
    // Readable again only now that the mode is restored; both sections and the old value 20 must
    // be there unchanged.
    EXPECT_EQ(bptest::ReadFile(file), text);
}

}  // namespace
