#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "PlayerLogFile.h"
#include "TestSupport.h"
#include "log/FILELog.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;

namespace {

// Each test starts the log in a home of its own and puts the program's log
// stream back afterwards, as every test of this executable shares it.
class PlayerLog : public ::testing::Test {
protected:
    void SetUp() override { m_savedStream = Output2FILE::Stream(); }
    void TearDown() override {
        if (Output2FILE::Stream() != m_savedStream) std::fclose(Output2FILE::Stream());
        Output2FILE::Stream() = m_savedStream;
    }

    fs::path LogPath() {
        CPlayerLogFile log;
        EXPECT_TRUE(log.CreateLogFolder());
        return WideToUtf8(log.LogName());
    }

    BOOL Start(const LogHeaderFacts& facts = {}) {
        // A second start in one process replaces the stream; the old one is closed here.
        if (Output2FILE::Stream() != m_savedStream) std::fclose(Output2FILE::Stream());
        Output2FILE::Stream() = m_savedStream;
        return m_log.StartLogging(facts);
    }

    // A file of `size` bytes without writing them.
    static void MakeFileOfSize(const fs::path& path, std::uintmax_t size, const std::string& start) {
        bptest::WriteFile(path, start);
        fs::resize_file(path, size);
    }

    static std::vector<std::string> Lines(const fs::path& path) {
        std::istringstream text(bptest::ReadFile(path));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    static mode_t Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    }

    bptest::ScopedXdgHome m_home;
    CPlayerLogFile m_log;

private:
    FILE* m_savedStream = nullptr;
};

std::string Payload(const std::string& line) {
    static const std::regex kLine(R"(- \d\d:\d\d:\d\d\.\d+ INFO: (.*))");
    std::smatch match;
    return std::regex_match(line, match, kLine) ? match[1].str() : "<not a log line: " + line + ">";
}

TEST_F(PlayerLog, FirstStartMakesAPrivateLogWithTheHeader) {
    LogHeaderFacts facts;
    facts.installed = FALSE;
    facts.version = "Brevant Player 1.2.3.4";
    facts.primaryDisplay = DisplayMode{1920, 1080, 32, 60};
    ASSERT_TRUE(Start(facts));

    const fs::path path = m_home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt";
    EXPECT_EQ(WideToUtf8(m_log.LogName()), path.string());
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(path.parent_path()), 0700u);
    EXPECT_EQ(Mode(path.parent_path().parent_path()), 0700u);

    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 9u) << bptest::ReadFile(path);
    EXPECT_EQ(Payload(lines[0]), " ");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(Payload(lines[2]), std::string(112, '*'));
    EXPECT_EQ(Payload(lines[3]), "Non-Installed Brevant Player 1.2.3.4 " + m_log.BuildTime());
    EXPECT_TRUE(std::regex_match(m_log.BuildTime(), std::regex(R"([A-Z][a-z]{2} [1-9]\d?, \d{4} \d\d:\d\d:\d\d)")))
        << m_log.BuildTime();
    EXPECT_TRUE(std::regex_match(Payload(lines[4]), std::regex(R"(Startup: \w+, \w+ [1-9]\d?, \d{4} \d\d:\d\d:\d\d)")))
        << lines[4];
    const std::string userType = ::geteuid() == 0 ? "Administrator" : "Standard-User";
    EXPECT_TRUE(std::regex_match(Payload(lines[5]), std::regex("Current User: [^,]+, User Type: " + userType)))
        << lines[5];
    EXPECT_NE(Payload(lines[6]).find("(kernel "), std::string::npos) << lines[6];
    EXPECT_EQ(Payload(lines[7]), "Primary Display: 1920 x 1080, 32 bits @ 60 Hz");
    EXPECT_EQ(Payload(lines[8]), std::string(112, '*'));

    // Later lines of the player follow the header in the same file.
    FILE_LOG(LOG_DEBUG4) << "after the header";
    EXPECT_NE(bptest::ReadFile(path).find("DEBUG4: \t\t\t\tafter the header\n"), std::string::npos);
}

TEST_F(PlayerLog, EachStartAppendsAHeaderAndLeavesOutWhatIsUnknown) {
    LogHeaderFacts facts;
    facts.installed = TRUE;
    facts.version = PlayerVersionText();
    ASSERT_TRUE(Start(facts));
    ASSERT_TRUE(Start(facts));
    const std::string text = bptest::ReadFile(LogPath());
    EXPECT_EQ(std::regex_search(text, std::regex("Primary Display")), false);
    const std::regex version("INFO: Installed Brevant Player \\d+\\.\\d+\\.\\d+\\.\\d+ ");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), version), std::sregex_iterator()), 2);
}

TEST_F(PlayerLog, FullLogIsMovedAsideOnceAtStart) {
    struct Case {
        const char* what;
        std::uintmax_t size;
        bool hadBackup;
        bool rotated;
    };
    const Case cases[] = {
        {"exactly the limit", kLogRotationSize, false, true},
        {"one byte short", kLogRotationSize - 1, false, false},
        {"over the limit, replacing the old backup", kLogRotationSize + 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = LogPath();
        const fs::path backup = path.string() + ".bak";
        fs::remove(backup);
        MakeFileOfSize(path, c.size, "old log");
        if (c.hadBackup) bptest::WriteFile(backup, "older backup");

        ASSERT_TRUE(Start());
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(backup), c.size);
            EXPECT_LT(fs::file_size(path), 4096u);
            EXPECT_EQ(bptest::ReadFile(path).find("old log"), std::string::npos);
        } else {
            EXPECT_FALSE(fs::exists(backup));
            EXPECT_GT(fs::file_size(path), c.size);
        }
        fs::remove(path);
    }
}

TEST_F(PlayerLog, LogThatCannotBeMovedAsideIsKeptAndAppended) {
    const fs::path path = LogPath();
    MakeFileOfSize(path, kLogRotationSize, "evidence trail");
    // A folder in the backup's place, with something in it, defeats the move.
    fs::create_directories(path.string() + ".bak/keep");
    ASSERT_TRUE(Start());
    EXPECT_GT(fs::file_size(path), kLogRotationSize);
    std::ifstream file(path);
    std::string start(14, '\0');
    file.read(start.data(), 14);
    EXPECT_EQ(start, "evidence trail");
}

TEST_F(PlayerLog, ExistingLogWithWiderRightsIsNarrowed) {
    const fs::path path = LogPath();
    bptest::WriteFile(path, "");
    ::chmod(path.c_str(), 0666);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(PlayerLog, FailuresToMakeOrOpenTheLogAreReported) {
    // The log's folder cannot be made under a file.
    {
        const fs::path blocker = m_home.root() / "not-a-folder";
        bptest::WriteFile(blocker, "");
        ::setenv("XDG_STATE_HOME", blocker.c_str(), 1);
        CPlayerLogFile log;
        EXPECT_FALSE(log.StartLogging({}));
        EXPECT_TRUE(log.LogName().empty());
    }
    ::setenv("XDG_STATE_HOME", (m_home.root() / "XDG_STATE_HOME").c_str(), 1);
    // A folder where the file belongs cannot be opened; the path stays known.
    const fs::path path = LogPath();
    fs::create_directories(path);
    FILE* before = Output2FILE::Stream();
    EXPECT_FALSE(m_log.StartLogging({}));
    EXPECT_EQ(WideToUtf8(m_log.LogName()), path.string());
    EXPECT_EQ(Output2FILE::Stream(), before);

    // A file that opens but takes no line (a full disk) is refused too, with
    // the reason, rather than losing the whole run's log without a word.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    fs::remove_all(path);
    fs::create_symlink("/dev/full", path);
    EXPECT_FALSE(m_log.StartLogging({}));
    EXPECT_EQ(Output2FILE::Stream(), before);
    EXPECT_NE(m_log.WriteFailure().find(L"could not be written: No space left on device"), std::wstring::npos)
        << WideToUtf8(m_log.WriteFailure());
    EXPECT_NE(m_log.WriteFailure().find(m_log.LogName()), std::wstring::npos);
    EXPECT_EQ(Output2FILE::TakeWriteError(), 0);
}

TEST_F(PlayerLog, PlayerAndLibraryLinesNeverMix) {
    ASSERT_TRUE(Start());
    void* library = ::dlopen(BP_LOG_WRITER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using InitFn = HRESULT (*)(const wchar_t*);
    using WriteFn = void (*)(char, int, int);
    auto init = reinterpret_cast<InitFn>(::dlsym(library, "LogWriterInitializeLogging"));
    auto write = reinterpret_cast<WriteFn>(::dlsym(library, "LogWriterWriteLines"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(write, nullptr);
    ASSERT_EQ(init(m_log.LogName().c_str()), S_OK);
    // The library's logger is its own: the player's stream is untouched.
    FILE* playerStream = Output2FILE::Stream();

    constexpr int kLines = 300;
    constexpr int kLength = 5000;
    std::thread libraryWriter([&] { write('L', kLines, kLength); });
    std::thread playerWriter([&] {
        const std::string body(kLength, 'P');
        for (int i = 0; i < kLines; ++i) FILE_LOG(LOG_INFO) << 'P' << ":" << i << ":" << body;
    });
    libraryWriter.join();
    playerWriter.join();
    EXPECT_EQ(Output2FILE::Stream(), playerStream);

    std::map<char, int> counts;
    const std::regex line("- \\S+ INFO: ([LP]):(\\d+):([LP]){" + std::to_string(kLength) + "}");
    for (const std::string& text : Lines(WideToUtf8(m_log.LogName()))) {
        std::smatch match;
        if (text.find("INFO: L:") == std::string::npos && text.find("INFO: P:") == std::string::npos) continue;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 100);
        EXPECT_EQ(match[1].str(), match[3].str());
        ++counts[match[1].str()[0]];
    }
    EXPECT_EQ(counts['L'], kLines);
    EXPECT_EQ(counts['P'], kLines);
    // The library's stream stays open, as a loaded filter's would; the
    // library is not unloaded for the same reason.
}

TEST(BuildTimeText, CompilerDateBecomesTheHeaderForm) {
    struct Case {
        const char* date;
        const char* time;
        const char* expected;
    } const cases[] = {
        {"Jun 13 2017", "10:36:54", "Jun 13, 2017 10:36:54"},
        {"Jun  3 2017", "08:05:09", "Jun 3, 2017 08:05:09"},
        {"Dec 31 2026", "23:59:59", "Dec 31, 2026 23:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatBuildTime(c.date, c.time), c.expected) << c.date;
}

}  // namespace
