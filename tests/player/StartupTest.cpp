// Start-up refusals and a clean close, through the application object as the
// program runs it (in this process, with the message boxes answered).
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "PlayerSettings.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "ui/MessageBox.h"
#include "win32/Strings.h"

namespace {

using namespace playerui;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::SetMessageBoxResponder([this](const std::wstring& text, UINT) {
            shown.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override { ui::SetMessageBoxResponder(nullptr); }

    int RunPlayer(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        CKVZPlayerApp app;
        return app.Run(static_cast<int>(args.size()), argv.data());
    }
    // Closes the main window once it is up, as the user would.
    static void CloseMainWindowSoon(int afterMs) {
        QTimer::singleShot(afterMs, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<CKVZPlayerDlg*>(w) && w->isVisible())
                    w->close();
        });
    }

    bptest::ScopedXdgHome home;
    std::vector<std::wstring> shown;
};

TEST_F(StartupTest, SecondInstanceIsRefusedAndAFreshOneStartsAfterTheFirstEnds) {
    CSingleInstanceLock first;
    ASSERT_TRUE(first.Acquire(0));
    EXPECT_NE(0, RunPlayer({"BrevantPlayer"}));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(L"In instance of the Brevant Player is already running.\nPlease close the other instance before "
              L"proceeding.",
              shown[0]);

    first.Release();
    shown.clear();
    CloseMainWindowSoon(300);
    EXPECT_EQ(0, RunPlayer({"BrevantPlayer"}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(StartupTest, ArgumentsThatNameNoRecordingOpenTheWindowAtOnce) {
    // Options alone, an empty "file" and a name without "-file:" name no
    // recording: the window shows as it does started without arguments.
    for (const char* argument : {"-officer:Smith", "-file:", "recording.mp4"}) {
        SCOPED_TRACE(argument);
        bool shownWindow = false;
        QTimer::singleShot(300, [&shownWindow] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!dynamic_cast<CKVZPlayerDlg*>(w))
                    continue;
                shownWindow = w->isVisible();
                w->close();  // a hidden one ends the program too
            }
        });
        EXPECT_EQ(0, RunPlayer({"BrevantPlayer", argument}));
        EXPECT_TRUE(shownWindow);
        EXPECT_TRUE(shown.empty());
    }
}

TEST_F(StartupTest, ALogFolderThatCannotBeMadeIsNamedWithWhy) {
    // A file where the log's folder belongs: there is no log file to delete.
    const std::filesystem::path blocker = home.root() / "state-is-a-file";
    bptest::WriteFile(blocker, "");
    ::setenv("XDG_STATE_HOME", blocker.c_str(), 1);
    CloseMainWindowSoon(300);
    EXPECT_EQ(0, RunPlayer({"BrevantPlayer"}));  // OK goes on without a log
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(L"Unable to initialize logging.\n\nThe log's folder " + Utf8ToWide(blocker.string()) +
                  L"/Corvath/BrevantPlayer could not be made: Not a directory.\n\nSelect 'OK' to continue without "
                  L"logging or 'Cancel' to quit application.",
              shown[0]);
}

TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsNamedWithWhyAndTheStartGoesOn) {
    // A folder in the file's place stands for one the user may not read.
    const std::filesystem::path ini = WideToUtf8(CPlayerSettings::InitIniPath());
    std::filesystem::create_directories(ini);
    CloseMainWindowSoon(300);
    EXPECT_EQ(0, RunPlayer({"BrevantPlayer"}));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(L"The settings file " + Utf8ToWide(ini.string()) +
                  L" could not be read: Access is denied. The player uses its default settings and does not replace "
                  L"the file.\n\nPicture settings, snapshot choices and the volume are the factory ones for now, and "
                  L"changes to them are not kept until the file can be read.",
              shown[0]);
    EXPECT_TRUE(std::filesystem::is_directory(ini));
}

TEST_F(StartupTest, APasswordLeavesTheProcessListBeforeTheSecondStartIsRefused) {
    CSingleInstanceLock first;
    ASSERT_TRUE(first.Acquire(0));
    std::vector<std::string> args = {"BrevantPlayer", "-user:bob", "-password:s3cret"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the process list shows while the refusal waits for its reader.
    std::string listed;
    ui::SetMessageBoxResponder([&](const std::wstring&, UINT) {
        for (int i = 1; i < 3; ++i)
            listed += std::string(argv[i]) + " ";
        return IDOK;
    });
    CKVZPlayerApp app;
    EXPECT_NE(0, app.Run(3, argv.data()));
    EXPECT_EQ("-user: -password: ", listed);
}

TEST_F(StartupTest, SeveralRecordingsMustBeKvzOrMatroska) {
    EXPECT_NE(0, RunPlayer({"BrevantPlayer", "-file:/rec/a.avi;/rec/b.avi"}));
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(L"Continuous playback mode available only for KVZ and MKV files. Unable to continue.", shown[0]);
}

}  // namespace
