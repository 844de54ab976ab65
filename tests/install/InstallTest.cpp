// The program installed as a Linux program installs (cmake --install into a
// temporary prefix of this build tree): what lands where, the registration
// the installed libraries write, the desktop entry and MIME package, the
// installed program started through its desktop entry, and the uninstall.
// Every run has its own XDG folders, so the user's registration, settings
// and desktop databases are never touched.
#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HelpPage.h"
#include "NetServers.h"
#include "PlayerLogFile.h"
#include "SpawnSupport.h"
#include "TestSupport.h"
#include "com/Registration.h"

namespace {

namespace fs = std::filesystem;
using bptest::CChild;
using bptest::FrameInWindowGrab;
using bptest::WaitFor;

constexpr char kLibraryFolder[] = "lib/BrevantPlayer";
const char* const kLibraries[] = {"KVZSourceFilter.so", "KVZSplitterFilter.so", "KVZTransformFilter.so",
                                  "KVZIndexer.so",      "Varnell.so",           "qhi-ffdshow.so",
                                  "QHVideoDecoder.so",  "QHAudioDecoder.so",    "Fieldmix.so"};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// One install of this build tree into `prefix` (DESTDIR staging when
// `destdir` is given); the manifest is copied out. Installs of parallel
// tests take turns, since the build tree holds one manifest file.
struct Install {
    fs::path prefix;
    std::vector<fs::path> manifest;
    int exitCode = -1;
    std::string output;
};

Install RunInstall(const fs::path& work, const std::string& prefix, const fs::path& destdir = {}) {
    Install install;
    install.prefix = prefix;
    const fs::path build = BP_BUILD_DIR;
    const fs::path manifest = work / "manifest.txt";
    const fs::path log = work / "install.log";
    const std::string command =
        "flock " + bptest::ShellQuote((build / ".install-tests.lock").string()) + " sh -c " +
        bptest::ShellQuote((destdir.empty() ? std::string() : "DESTDIR=" + bptest::ShellQuote(destdir.string()) + " ") +
                           bptest::ShellQuote(BP_CMAKE_COMMAND) + " --install " + bptest::ShellQuote(build.string()) +
                           " --prefix " + bptest::ShellQuote(prefix) + " >" + bptest::ShellQuote(log.string()) +
                           " 2>&1 && cp " + bptest::ShellQuote((build / "install_manifest.txt").string()) + " " +
                           bptest::ShellQuote(manifest.string()));
    install.exitCode = bptest::Run(command).exitCode;
    install.output = bptest::ReadFile(log);
    for (const std::string& line : Lines(bptest::ReadFile(manifest))) install.manifest.emplace_back(line);
    return install;
}

std::string Relative(const fs::path& file, const fs::path& root) { return file.lexically_relative(root).string(); }

// The classes of a registration file whose library file is missing.
std::vector<std::string> DanglingEntries(const fs::path& registry) {
    std::vector<std::string> dangling;
    for (const bpcom::RegisteredClass& entry : bpcom::ParseRegistrationText(bptest::ReadFile(registry)))
        if (!fs::exists(entry.library)) dangling.push_back(entry.library);
    return dangling;
}

// The value of `key` in the desktop entry's main group.
std::string EntryValue(const std::string& entry, const std::string& key) {
    for (const std::string& line : Lines(entry))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The Exec line as the desktop runs it: words split at blanks, double quotes
// with their escapes, the URL field code replaced by `url`.
std::vector<std::string> ExecArguments(const std::string& exec, const std::string& url) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < exec.size()) word += exec[++i];
            else word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    for (std::string& w : words)
        if (w == "%u") w = url;
    return words;
}

std::string Wingrab(const std::string& arguments) {
    return bptest::ShellQuote((bptest::BinDir() / "wingrab").string()) + " --name " +
           bptest::ShellQuote(PlayerVersionText()) + " " + arguments;
}

// Starts a player, waits for its open of the recording, shows a frame past
// `minFrame`, and closes it as a user does. The log's text at the end.
std::string PlayAndClose(const std::vector<std::string>& argv, const fs::path& work, int minFrame) {
    const fs::path log = fs::path(getenv("XDG_STATE_HOME")) / "Corvath/BrevantPlayer/BrevantPlayerLog.txt";
    CChild player(argv);
    EXPECT_GT(player.pid(), 0) << argv[0];
    if (player.pid() <= 0) return {};
    WaitFor(
        [&] {
            const std::string text = bptest::ReadFile(log);
            return player.Poll() || text.find("OnUrlOpened(ENTERING) - Result: TRUE") != std::string::npos ||
                   text.find("OnUrlOpened(ENTERING) - Result: FALSE") != std::string::npos;
        },
        std::chrono::seconds(60));
    const bool opened = bptest::ReadFile(log).find("OnUrlOpened(ENTERING) - Result: TRUE") != std::string::npos;
    EXPECT_FALSE(player.ended()) << "the player ended: " << player.status() << "\n" << bptest::ReadFile(log);
    EXPECT_TRUE(opened) << bptest::ReadFile(log);
    if (!opened || player.ended()) return bptest::ReadFile(log);

    const fs::path grab = work / "window.png";
    int frame = -1;
    WaitFor(
        [&] {
            frame = bptest::Run(Wingrab(bptest::ShellQuote(grab.string()))).exitCode == 0
                        ? FrameInWindowGrab(QImage(QString::fromStdString(grab.string())))
                        : -1;
            return frame > minFrame;
        },
        std::chrono::seconds(30));
    EXPECT_GT(frame, minFrame) << "the window does not show the recording playing";

    EXPECT_EQ(0, bptest::Run(Wingrab("--close")).exitCode);
    // A sanitizer build's leak check at the end takes seconds of its own.
    EXPECT_TRUE(WaitFor([&] { return player.Poll(); }, std::chrono::seconds(40)));
    EXPECT_TRUE(player.ended() && WIFEXITED(player.status()) && WEXITSTATUS(player.status()) == 0)
        << player.status();
    return bptest::ReadFile(log);
}

fs::path Recording() {
    return bptest::KvzFixture("player-transport-10s",
                              "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7") /
           "rec.kvz";
}

// Field-coded, so that the graph also takes the deinterlacer.
fs::path InterlacedRecording() {
    return bptest::KvzFixture("install-interlaced-6s", "--duration 6 --interlaced \"$OUT/rec.kvz\" -- --idx") /
           "rec.kvz";
}

class InstallTest : public ::testing::Test {
protected:
    bptest::ScopedXdgHome m_home;
    bptest::TempDir m_work;
    fs::path Prefix() const { return m_work.path() / "prefix"; }
};

TEST_F(InstallTest, HoldsTheProgramItsLibrariesHelpAndDesktopFilesAndRegistersThemOnce) {
    const Install install = RunInstall(m_work.path(), Prefix().string());
    ASSERT_EQ(install.exitCode, 0) << install.output;

    // Exactly these files, each present: nothing of the tests, tools or benches.
    std::set<std::string> expected = {
        "bin/BrevantPlayer",
        std::string(kLibraryFolder) + "/regsvr",
        std::string(kLibraryFolder) + "/libShareClient.so",
        std::string(kLibraryFolder) + "/open-recording",
        std::string(kLibraryFolder) + "/registry",
        std::string(kLibraryFolder) + "/registry.lock",
        "share/BrevantPlayer/BrevantPlayer.html",
        "share/applications/brevantplayer.desktop",
        "share/mime/packages/brevantplayer.xml",
        "share/icons/hicolor/16x16/apps/brevantplayer.png",
        "share/icons/hicolor/32x32/apps/brevantplayer.png",
        "share/icons/hicolor/48x48/apps/brevantplayer.png",
    };
    for (const char* library : kLibraries) expected.insert(std::string(kLibraryFolder) + "/" + library);
    std::set<std::string> installed;
    for (const fs::path& file : install.manifest) {
        installed.insert(Relative(file, Prefix()));
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
    EXPECT_EQ(installed, expected);
    // Help Topics finds the installed page; a build tree's program the one beside it.
    EXPECT_EQ(fs::path(HelpPagePath((Prefix() / "bin/").wstring())), Prefix() / "share/BrevantPlayer/BrevantPlayer.html");
    EXPECT_EQ(fs::path(HelpPagePath((bptest::BinDir() / "").wstring())), bptest::BinDir() / "BrevantPlayer.html");
    for (const char* icon : {"16x16", "48x48"}) {
        const QImage image(QString::fromStdString(
            (Prefix() / "share/icons/hicolor" / icon / "apps/brevantplayer.png").string()));
        EXPECT_EQ(std::to_string(image.width()) + "x" + std::to_string(image.height()), icon);
    }

    // Every library registered its classes with its installed path, once,
    // also after a second install over the first.
    const fs::path registry = Prefix() / kLibraryFolder / "registry";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first install" : "second install");
        if (round == 1) {
            ASSERT_EQ(RunInstall(m_work.path(), Prefix().string()).exitCode, 0);
        }
        const auto entries = bpcom::ParseRegistrationText(bptest::ReadFile(registry));
        std::multiset<std::string> libraries;
        for (const auto& entry : entries) libraries.insert(Relative(entry.library, Prefix()));
        std::multiset<std::string> wanted;
        for (const char* library : kLibraries) wanted.insert(std::string(kLibraryFolder) + "/" + library);
        EXPECT_EQ(libraries, wanted);
    }
    EXPECT_FALSE(fs::exists(fs::path(getenv("XDG_DATA_HOME")) / "Corvath")) << "the user's registration was touched";

    // The desktop entry: valid, a video player for the four containers, the
    // installed icon, started through the installed launcher.
    const fs::path desktop = Prefix() / "share/applications/brevantplayer.desktop";
    const auto validate = bptest::Run("desktop-file-validate " + bptest::ShellQuote(desktop.string()) + " 2>&1");
    EXPECT_EQ(validate.exitCode, 0) << "desktop-file-validate (scripts/install-deps.sh installs it): "
                                    << validate.output;
    const std::string entry = bptest::ReadFile(desktop);
    EXPECT_EQ(EntryValue(entry, "Categories"), "AudioVideo;Video;Player;");
    EXPECT_EQ(EntryValue(entry, "MimeType"), "video/x-kvz;video/x-msvideo;video/x-matroska;video/mp4;");
    EXPECT_EQ(EntryValue(entry, "Icon"), "brevantplayer");
    const auto exec = ExecArguments(EntryValue(entry, "Exec"), "URL");
    EXPECT_EQ(exec, (std::vector<std::string>{(Prefix() / kLibraryFolder / "open-recording").string(), "URL"}));

    const std::string mime = bptest::ReadFile(Prefix() / "share/mime/packages/brevantplayer.xml");
    EXPECT_NE(mime.find("<mime-type type=\"video/x-kvz\">"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<glob pattern=\"*.kvz\"/>"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<match type=\"string\" value=\"qbox\" offset=\"4\"/>"), std::string::npos) << mime;
}

TEST_F(InstallTest, StagedWithDestdirRegistersNothingAndNamesTheFinalPrefix) {
    const fs::path stage = m_work.path() / "stage";
    const std::string prefix = "/opt/brevant-staged";
    const Install install = RunInstall(m_work.path(), prefix, stage);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_TRUE(fs::is_regular_file(stage / "opt/brevant-staged/bin/BrevantPlayer"));
    EXPECT_FALSE(fs::exists(stage / "opt/brevant-staged" / kLibraryFolder / "registry"));
    EXPECT_NE(install.output.find("Not registered (staged with DESTDIR)"), std::string::npos) << install.output;
    EXPECT_FALSE(fs::exists(prefix));
    const std::string entry = bptest::ReadFile(stage / "opt/brevant-staged/share/applications/brevantplayer.desktop");
    EXPECT_EQ(ExecArguments(EntryValue(entry, "Exec"), "URL").front(), prefix + "/" + kLibraryFolder + "/open-recording");
}

// The launcher turns what a desktop hands over into the player's "-file:"
// option; a stand-in player prints the arguments it got.
TEST_F(InstallTest, LauncherHandsTheRecordingOverInTheFileOption) {
    const fs::path root = m_work.path() / "layout";
    fs::create_directories(root / "bin");
    fs::create_directories(root / kLibraryFolder);
    fs::copy_file(bptest::SourceDir() / "player/desktop/open-recording", root / kLibraryFolder / "open-recording");
    bptest::WriteFile(root / "bin/BrevantPlayer", "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done\n");
    fs::permissions(root / "bin/BrevantPlayer", fs::perms::owner_all);
    bptest::WriteFile(m_work.path() / "a b.kvz", "");
    const std::string work = fs::canonical(m_work.path()).string();
    const struct {
        std::string given;
        std::string handed;
    } cases[] = {
        {"file://" + work + "/a%20b.kvz", "-file:" + work + "/a b.kvz"},
        {"file://localhost/x/%5C%25.kvz", "-file:/x/\\%.kvz"},
        {"a b.kvz", "-file:" + work + "/a b.kvz"},  // relative to the working folder
        {"http://h/r.kvz?x=1", "-file:http://h/r.kvz?x=1"},
        {"ftp://h/r.kvz", "-file:ftp://h/r.kvz"},
        {"-officer:Ann Lee", "-officer:Ann Lee"},
        // Addresses that name no file here reach the player, which tells the user.
        {"file://other/r.kvz", "-file:file://other/r.kvz"},
        {"file:///r%zz.kvz", "-file:file:///r%zz.kvz"},
        {"file:///r%00.kvz", "-file:file:///r%00.kvz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto r = bptest::Run("cd " + bptest::ShellQuote(work) + " && " +
                                   bptest::ShellQuote((root / kLibraryFolder / "open-recording").string()) + " " +
                                   bptest::ShellQuote(c.given) + " 2>/dev/null");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, c.handed + "\n");
    }
    EXPECT_EQ(bptest::Run(bptest::ShellQuote((root / kLibraryFolder / "open-recording").string())).output, "")
        << "started from the menu, the player gets no recording";
}

TEST_F(InstallTest, InstalledProgramPlaysTheRecordingItsDesktopEntryHandsOver) {
    const Install install = RunInstall(m_work.path(), Prefix().string());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // A network recording, so that the cache cleaner runs at the end.
    const fs::path served = m_work.path() / "served";
    fs::create_directories(served);
    fs::copy_file(InterlacedRecording(), served / "rec.kvz");
    bptest::CNginx server;
    ASSERT_TRUE(server.Start({served, m_work.path() / "nginx", "", "", ""}));

    const std::string entry = bptest::ReadFile(Prefix() / "share/applications/brevantplayer.desktop");
    const std::string log = PlayAndClose(ExecArguments(EntryValue(entry, "Exec"), server.Url("rec.kvz")),
                                         m_work.path(), 30);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(log.find("INFO: Installed Brevant Player"), std::string::npos) << log;
    for (const char* created : {"CoCreateInstance(KVZSourceFilter) SUCCEEDED", "CoCreateInstance(KVZSplitterFilter) SUCCEEDED",
                                "CoCreateInstance(KVZTransformFilter) SUCCEEDED", "CoCreateInstance(KVZIndexer) SUCCEEDED",
                                "CoCreateInstance(DEINTERLACE) SUCCEEDED",
                                "CoCreateInstance(QHAudioDecoder) SUCCEEDED",
                                // the one decoder always taken from its file, here the library folder
                                "LoadFilterFromLibrary(qhi-ffdshow) SUCCEEDED",
                                "CoCreateInstance(CacheUtil) SUCCEEDED"})
        EXPECT_NE(log.find(created), std::string::npos) << created << "\n" << log;
    EXPECT_EQ(log.find("LoadFilterFromLibrary(KVZ"), std::string::npos) << log;
    EXPECT_EQ(log.find("LoadVarnell"), std::string::npos) << log;
}

TEST_F(InstallTest, UninstallLeavesNoEntryNamingARemovedFile) {
    // With the unregistering call first, and by the manifest alone.
    for (const bool unregister : {true, false}) {
        SCOPED_TRACE(unregister ? "regsvr -u, then the manifest's files removed" : "the manifest's files removed");
        const fs::path prefix = Prefix() / (unregister ? "a" : "b");
        const Install install = RunInstall(m_work.path(), prefix.string());
        ASSERT_EQ(install.exitCode, 0) << install.output;
        if (unregister) {
            std::string command = bptest::ShellQuote((prefix / kLibraryFolder / "regsvr").string()) + " -u";
            for (const char* library : kLibraries)
                command += " " + bptest::ShellQuote((prefix / kLibraryFolder / library).string());
            EXPECT_EQ(bptest::Run(command).exitCode, 0);
            EXPECT_TRUE(bpcom::ParseRegistrationText(bptest::ReadFile(prefix / kLibraryFolder / "registry")).empty());
        }
        for (const fs::path& file : install.manifest) fs::remove(file);
        for (const fs::path& registry : {prefix / kLibraryFolder / "registry",
                                         fs::path(getenv("XDG_DATA_HOME")) / "Corvath/BrevantPlayer/registry"})
            EXPECT_TRUE(DanglingEntries(registry).empty()) << registry;
        EXPECT_FALSE(fs::exists(prefix / "bin/BrevantPlayer"));
    }

    // The build tree's program still runs as it did: not installed, its
    // filters from the libraries beside it.
    const std::string log = PlayAndClose(
        {(bptest::BinDir() / "BrevantPlayer").string(), "-file:" + Recording().string()}, m_work.path(), 30);
    EXPECT_NE(log.find("INFO: Non-Installed Brevant Player"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadFilterFromLibrary(KVZSourceFilter) SUCCEEDED"), std::string::npos) << log;
}

TEST_F(InstallTest, XdgMimeKnowsARecordingByItsNameAndByItsStart) {
    for (const char* tool : {"xdg-mime", "update-mime-database", "mimetype"}) {
        if (bptest::Run(std::string("command -v ") + tool + " >/dev/null").exitCode != 0)
            GTEST_SKIP() << tool << " is not installed (xdg-utils, shared-mime-info, libfile-mimeinfo-perl)";
    }
    const Install install = RunInstall(m_work.path(), Prefix().string());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    bptest::RunOrFail("update-mime-database " + bptest::ShellQuote((Prefix() / "share/mime").string()) +
                      " 2>/dev/null");
    fs::copy_file(Recording(), m_work.path() / "rec.kvz");
    // No name the database knows: the container's start decides.
    fs::copy_file(Recording(), m_work.path() / "evidence");
    for (const char* name : {"rec.kvz", "evidence"}) {
        SCOPED_TRACE(name);
        const auto r = bptest::Run(
            "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID "
            "XDG_DATA_DIRS=" +
            bptest::ShellQuote((Prefix() / "share").string()) + " xdg-mime query filetype " +
            bptest::ShellQuote((m_work.path() / name).string()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, "video/x-kvz\n");
    }
}

}  // namespace
