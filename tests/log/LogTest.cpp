/*
 * Checks the logger by writing lines to a temporary file and reading that file back: line layout,
 * threshold, file permissions, failed set-up and writing from several threads. The fixture exists
 * because the output stream and the reporting level are shared by the whole process; it saves both
 * before a test and restores them after it. The tests at the end need no log file and check the
 * level names, the time stamps and the texts for error codes directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "log/ErrorText.h"
#include "log/FILELog.h"
#include "log/LogFile.h"
#include "win32/Errors.h"
#include "win32/InternetErrors.h"
#include "win32/Memory.h"
#include "win32/Strings.h"
#include "win32/Sync.h"
#include "win32/Unsupported.h"

namespace {

// Points the logger at a fresh file and puts the deliverable's state back
// afterwards, as every test of this executable shares it.
class LogTest : public ::testing::Test {
protected:
    // Stream and level are saved first, because setting up the log replaces both.
    void SetUp() override {
        m_savedStream = Output2FILE::Stream();
        m_savedLevel = FILELog::ReportingLevel();
        m_path = m_dir / "log.txt";
        ASSERT_EQ(InitializeLogFile(Utf8ToWide(m_path.string()).c_str()), S_OK);
    }
    void TearDown() override {
        // Closes only a stream that the test opened. The saved one has to stay open, as it is put
        // back on the next line.
        if (Output2FILE::Stream() != m_savedStream) std::fclose(Output2FILE::Stream());
        Output2FILE::Stream() = m_savedStream;
        FILELog::ReportingLevel() = m_savedLevel;
        // Unsupported platform calls reach the log through this reporter, so it is cleared once
        // the test's log is gone.
        SetUnsupportedCallReporter(nullptr);
    }
    // Reads the file while the logger still has it open, so the tests rely on each line reaching
    // the file as soon as it is logged.
    std::string Contents() const { return bptest::ReadFile(m_path); }

    bptest::TempDir m_dir;
    std::filesystem::path m_path;

private:
    FILE* m_savedStream = nullptr;
    LogLevel m_savedLevel = LOG_DEBUG4;
};

TEST_F(LogTest, LineLayoutPerLevel) {
    FILELog::ReportingLevel() = LOG_DEBUG4;
    FILE_LOG(LOG_INFO) << "CKVZSplitterFilter::InitializeIndexer(ENTERING)";
    FILE_LOG(LOG_DEBUG) << "detail " << 42;
    FILE_LOG(LOG_DEBUG1) << "one";
    FILE_LOG(LOG_DEBUG4) << "four";
    FILE_LOG(LOG_ERROR) << "bad";
    const std::string stamp = R"(- [0-2]\d:[0-5]\d:[0-6]\d\.\d{6,} )";
    // Has to match the whole file, so an extra line fails too. Numbered debug levels are indented
    // by as many tabs as their number: one for DEBUG1, four for DEBUG4.
    const std::regex expected(stamp + "INFO: CKVZSplitterFilter::InitializeIndexer\\(ENTERING\\)\n" +  //
                              stamp + "DEBUG: detail 42\n" +                                          //
                              stamp + "DEBUG1: \tone\n" +                                             //
                              stamp + "DEBUG4: \t\t\t\tfour\n" +                                      //
                              stamp + "ERROR: bad\n");
    EXPECT_TRUE(std::regex_match(Contents(), expected)) << Contents();
}

// Counts how often a logged operand is evaluated, which the file alone cannot show.
int g_evaluations = 0;
int Evaluated() { return ++g_evaluations; }

TEST_F(LogTest, SetUpLowersThresholdAndSkippedLinesAreNotFormatted) {
    EXPECT_EQ(FILELog::ReportingLevel(), LOG_DEBUG);
    g_evaluations = 0;
    // DEBUG1 is beyond the threshold, so its operands must not run at all. The next line therefore
    // prints 1 and not 2.
    FILE_LOG(LOG_DEBUG1) << "hidden " << Evaluated();
    FILE_LOG(LOG_DEBUG) << "shown " << Evaluated();
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(Contents().find("hidden"), std::string::npos);
    EXPECT_NE(Contents().find("DEBUG: shown 1\n"), std::string::npos);
}

TEST_F(LogTest, FileIsCreatedForItsOwnerAndAppendedTo) {
    FILE_LOG(LOG_INFO) << "first";
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second set-up appends to the same file, and the first stream is
    // closed rather than leaked: one descriptor stays open on the log.
    ASSERT_EQ(InitializeLogFile(Utf8ToWide(m_path.string()).c_str()), S_OK);
    ASSERT_EQ(InitializeLogFile(Utf8ToWide(m_path.string()).c_str()), S_OK);
    FILE_LOG(LOG_INFO) << "second";
    const std::string text = Contents();
    EXPECT_LT(text.find("first"), text.find("second"));
    int open = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Each entry here links to a file the process has open. With an error code passed in, a
        // link that cannot be read gives an empty path instead of throwing, and is not counted.
        if (std::filesystem::read_symlink(fd.path(), error) == m_path) ++open;
    }
    EXPECT_EQ(open, 1);
}

TEST_F(LogTest, UnsupportedPlatformCallsAreLogged) {
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Global\\shared"), nullptr);
    EXPECT_NE(Contents().find("WARNING: CreateEvent() - a named event is not supported on this platform\n"),
              std::string::npos)
        << Contents();
}

TEST_F(LogTest, FailedSetUpKeepsEarlierStream) {
    FILELog::ReportingLevel() = LOG_DEBUG4;
    // A null path is refused before anything changes, whereas a path that cannot be opened,
    // further down, still lowers the level.
    EXPECT_EQ(InitializeLogFile(nullptr), E_INVALIDARG);
    EXPECT_EQ(FILELog::ReportingLevel(), LOG_DEBUG4);  // unchanged by a null path

    FILE* before = Output2FILE::Stream();
    // The parent folder does not exist, so opening the file fails.
    const std::wstring missing = Utf8ToWide((m_dir / "no-such-folder" / "log.txt").string());
    EXPECT_EQ(InitializeLogFile(missing.c_str()), E_FAIL);
    EXPECT_EQ(FILELog::ReportingLevel(), LOG_DEBUG);  // lowered all the same
    EXPECT_EQ(Output2FILE::Stream(), before);
    FILE_LOG(LOG_INFO) << "still here";
    EXPECT_NE(Contents().find("INFO: still here\n"), std::string::npos);
}

TEST_F(LogTest, LinesOfSeveralThreadsNeverMix) {
    // Long lines, so a line split into several writes would show up mixed.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter, thread 2 the letter c, so a foreign piece inside
            // a line is visible.
            const std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) FILE_LOG(LOG_INFO) << t << ":" << i << ":" << body;
        });
    for (auto& th : threads) th.join();

    std::istringstream lines(Contents());
    std::string line;
    // The back-reference asks for 2999 more of the captured letter, 3000 in all, so a shortened or
    // mixed body does not match.
    const std::regex whole(R"(- \S+ INFO: (\d):(\d+):([a-d])\3{2999})");
    std::set<std::pair<int, int>> seen;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        EXPECT_EQ(m[1].str()[0] - '0', m[3].str()[0] - 'a');
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
    // All 4 * 200 = 800 pairs of thread and line number must turn up, so no line was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(LogLevels, NamesAndStamps) {
    EXPECT_EQ(FILELog::ToString(LOG_WARNING), "WARNING");
    EXPECT_EQ(FILELog::ToString(LOG_DEBUG3), "DEBUG3");
    EXPECT_EQ(FILELog::ToString(static_cast<LogLevel>(8)), "UNKNOWN");
    // Six digits are a minimum width: 153 is padded to 000153, while 1234567 keeps all seven. The
    // stamp patterns accept six or more for this reason.
    EXPECT_EQ(FormatTimeStamp("14:03:27", 153), "14:03:27.000153");
    EXPECT_EQ(FormatTimeStamp("14:03:27", 1234567), "14:03:27.1234567");
    EXPECT_TRUE(std::regex_match(NowTime(), std::regex(R"([0-2]\d:[0-5]\d:[0-6]\d\.\d{6,})"))) << NowTime();
}

TEST(ErrorTexts, SystemInternetAndUnknownCodes) {
    struct Case {
        // The codes come both plain and wrapped in an HRESULT, which is signed and so needs the
        // cast. Both forms must lead to a text.
        DWORD code;
        const char* expected;  // null: no text
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The file cannot be found."},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), "Access is denied."},
        {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
        {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
        {static_cast<DWORD>(HRESULT_FROM_INTERNET(ERROR_INTERNET_CANNOT_CONNECT)),
         "A connection with the server could not be established."},
        {12099, nullptr},  // inside the Internet range, no text
        {0x12345, nullptr},
    };
    for (const auto& c : cases) {
        LPSTR text = GetErrorText(c.code);
        if (c.expected == nullptr) {
            EXPECT_EQ(text, nullptr) << c.code;
        } else {
            ASSERT_NE(text, nullptr) << c.code;
            EXPECT_STREQ(text, c.expected);
        }
        // The caller owns the returned text. This also runs for codes without a text, where the
        // pointer is null.
        LocalFree(text);
    }
}

}  // namespace
