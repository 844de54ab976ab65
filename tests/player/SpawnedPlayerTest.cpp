// The player started as a program of its own, as an evidence system starts
// it: a recording on a server that asks for a password, with the officer,
// unit, start time, user and password options. What another user of the
// machine could read (the command lines of the player and of anything it
// starts) and the log never hold the password; the window shows the
// recording playing; a close request ends the program with its settings.
#include <QImage>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetServers.h"
#include "PlayerLogFile.h"
#include "SpawnSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bptest::CChild;
using bptest::FrameInWindowGrab;
using bptest::WaitFor;

// The fault server's account for its "/auth/" files.
constexpr char kUser[] = "u";
constexpr char kPassword[] = "s3cretPw";

std::string ReadWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the player has opened its recording and plays (the first
// Play follows the open on the window's thread); fails if it ended first.
void WaitUntilOpened(CChild& player, const fs::path& log) {
    const bool opened = WaitFor(
        [&] {
            return player.Poll() ||
                   ReadWhole(log).find("OnUrlOpened(ENTERING) - Result: TRUE") != std::string::npos;
        },
        std::chrono::seconds(30));
    ASSERT_FALSE(player.ended()) << "the player ended: " << player.status() << "\n" << ReadWhole(log);
    ASSERT_TRUE(opened) << ReadWhole(log);
}

// The player ends on its own with exit status 0 and its volume and log-on
// name written, as a window close leaves them. The end of a sanitizer build
// adds its leak check of the whole heap, which takes seconds of its own on a
// loaded machine.
void ExpectEndedCleanlyWithSettingsWritten(CChild& player, const fs::path& ini) {
    EXPECT_TRUE(WaitFor([&] { return player.Poll(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(player.ended());
    EXPECT_TRUE(WIFEXITED(player.status()) && WEXITSTATUS(player.status()) == 0) << player.status();
    const std::string settings = ReadWhole(ini);
    EXPECT_NE(std::string::npos, settings.find("VOLUME=")) << settings;
    EXPECT_NE(std::string::npos, settings.find("LOGNAME=")) << settings;
}

// The process and every process below it, by the parent ids of /proc.
std::vector<pid_t> ProcessTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent pid
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            const std::string stat = ReadWhole(fs::path("/proc") / e->d_name / "stat");
            // "pid (name) state ppid ...": the name may hold blanks and brackets.
            const size_t nameEnd = stat.rfind(')');
            if (nameEnd == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(nameEnd + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            parents.emplace_back(pid, parent);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

TEST(SpawnedPlayer, RecordingBehindAPasswordPlaysWithoutThePasswordShowingAnywhere) {
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    const fs::path recording = bptest::KvzFixture(
        "player-transport-10s", "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7");
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(recording, work.path() / "server"));

    const fs::path log = home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt";
    const fs::path ini = home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    const std::string title = PlayerVersionText();
    CChild player({(bptest::BinDir() / "BrevantPlayer").string(), "-file:" + server.Url("auth/rec.kvz"),
                   "-officer:Ann Lee", "-unitId:Car 7", "-startTime:2026-01-01 12:00:00", std::string("-user:") + kUser,
                   std::string("-password:") + kPassword});
    ASSERT_GT(player.pid(), 0);

    ASSERT_NO_FATAL_FAILURE(WaitUntilOpened(player, log));
    const auto openedAt = Clock::now();

    // The server was asked with the credentials.
    bool authorised = false;
    for (const std::string& line : server.Log())
        authorised = authorised || (line.find("/auth/rec.kvz") != std::string::npos && line.back() == '1');
    EXPECT_TRUE(authorised);

    // Neither the player's command line nor one of anything it started holds the password.
    for (const pid_t pid : ProcessTree(player.pid())) {
        const std::string cmdline = ReadWhole(fs::path("/proc") / std::to_string(pid) / "cmdline");
        EXPECT_EQ(std::string::npos, cmdline.find(kPassword)) << "process " << pid;
        if (pid == player.pid()) {
            EXPECT_NE(std::string::npos, cmdline.find("-officer:Ann")) << "the other options stay readable";
        }
    }

    // Two seconds into playback the video shows a frame past 30.
    std::this_thread::sleep_until(openedAt + std::chrono::seconds(2));
    const fs::path grab = work.path() / "window.png";
    int frame = -1;
    WaitFor(
        [&] {
            const auto r = bptest::Run(bptest::ShellQuote((bptest::BinDir() / "wingrab").string()) + " --name " +
                                       bptest::ShellQuote(title) + " " + bptest::ShellQuote(grab.string()));
            frame = r.exitCode == 0 ? FrameInWindowGrab(QImage(QString::fromStdString(grab.string()))) : -1;
            return frame > 30;
        },
        std::chrono::seconds(20));
    EXPECT_GT(frame, 30);

    // Closed as a user closes it: the program writes its settings at once
    // and ends with success.
    ASSERT_EQ(0, bptest::Run(bptest::ShellQuote((bptest::BinDir() / "wingrab").string()) + " --name " +
                             bptest::ShellQuote(title) + " --close")
                     .exitCode);
    // About a second on a quiet machine; room for a loaded one.
    EXPECT_TRUE(WaitFor([&] { return ReadWhole(ini).find("LOGNAME=") != std::string::npos; },
                        std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanlyWithSettingsWritten(player, ini));

    const std::string logText = ReadWhole(log);
    EXPECT_EQ(std::string::npos, logText.find(kPassword));
    EXPECT_NE(std::string::npos, logText.find("OnUrlOpened(ENTERING) - Result: TRUE"));
}

TEST(SpawnedPlayer, ClosingDuringAnOpenThatNeverReturnsEndsTheProgramWithinTheJoinLimit) {
    // The recording is a named pipe nobody writes: the open waits in the
    // system for good, where no abort reaches. Closing waits its 10 s for
    // the open, leaves it running and ends the program all the same, with
    // its settings written and without a crash in what the open still uses.
    bptest::ScopedXdgHome home;
    bptest::TempDir work;
    const fs::path pipe = work.path() / "hang.kvz";
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    const fs::path log = home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt";
    const fs::path ini = home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    CChild player({(bptest::BinDir() / "BrevantPlayer").string(), "-file:" + pipe.string()});
    ASSERT_GT(player.pid(), 0);
    const bool building = WaitFor(
        [&] { return player.Poll() || ReadWhole(log).find("BuildKvzGraph(ENTERING)") != std::string::npos; },
        std::chrono::seconds(30));
    ASSERT_FALSE(player.ended()) << "the player ended: " << player.status() << "\n" << ReadWhole(log);
    ASSERT_TRUE(building) << ReadWhole(log);
    // The worker is on its way into the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ASSERT_EQ(0, bptest::Run(bptest::ShellQuote((bptest::BinDir() / "wingrab").string()) + " --name " +
                             bptest::ShellQuote(PlayerVersionText()) + " --close")
                     .exitCode);
    const auto closedAt = Clock::now();
    // The 10 s join limit, and room for a loaded machine.
    EXPECT_TRUE(WaitFor([&] { return player.Poll(); }, std::chrono::seconds(25)));
    ASSERT_TRUE(player.ended());
    EXPECT_GE(Clock::now() - closedAt, std::chrono::seconds(9));
    EXPECT_TRUE(WIFEXITED(player.status()) && WEXITSTATUS(player.status()) == 0) << player.status();
    const std::string logText = ReadWhole(log);
    EXPECT_NE(std::string::npos, logText.find("left running, cut off from the window")) << logText;
    EXPECT_NE(std::string::npos, logText.find("ending the program without waiting for it")) << logText;
    EXPECT_NE(std::string::npos, ReadWhole(ini).find("LOGNAME="));
}

TEST(SpawnedPlayer, EndOfSessionSignalsCloseThePlayerAsItsWindowDoes) {
    // Logging out sends the desktop's programs SIGTERM, a closed terminal
    // SIGHUP, Ctrl+C in it SIGINT. Each ends the player as a close of its
    // window does: the downloaded copy goes through the cache clean-up and
    // the settings are written, and the program ends with success.
    const fs::path recording = bptest::KvzFixture(
        "player-transport-10s", "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7");
    bptest::TempDir work;
    bptest::CFaultServer server;
    ASSERT_TRUE(server.Start(recording, work.path() / "server"));
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        bptest::ScopedXdgHome home;
        const fs::path log = home.root() / "XDG_STATE_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayerLog.txt";
        const fs::path ini = home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
        CChild player({(bptest::BinDir() / "BrevantPlayer").string(), "-file:" + server.Url("rec.kvz")});
        ASSERT_GT(player.pid(), 0);
        ASSERT_NO_FATAL_FAILURE(WaitUntilOpened(player, log));

        ASSERT_EQ(0, ::kill(player.pid(), signal));
        ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanlyWithSettingsWritten(player, ini));
        const std::string logText = ReadWhole(log);
        EXPECT_TRUE(logText.find("CoCreateInstance(CacheUtil) SUCCEEDED") != std::string::npos ||
                    logText.find("LoadVarnell(ENTERING)") != std::string::npos)
            << logText;
    }
}

}  // namespace
