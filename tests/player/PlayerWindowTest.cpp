// The main window as the user sees it: its size, its controls and texts, the
// size classes on the screen at hand, what the buttons allow, the
// accelerators and the about box.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AboutDlg.h"
#include "GraphManagerTestAccess.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"
#include "TestSupport.h"
#include "dshow/FilterGraph.h"
#include "ui/MessageBox.h"

namespace {

using namespace playerui;

// Shows the player's dialog on the test screen and checks what its widgets report: sizes per size
// class, button and menu states, messages after failed opens, settings, shortcuts and the about
// box. Each test gets its own home and app object, fills in the app's fields first, and then
// builds the dialog on that app and waits until its window is exposed. Message boxes and the about
// box are answered by responders or timers installed before the action that raises them, since
// nobody is there to press a button.
class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These two texts come back in the window title and, joined by " - ", in the about box.
        app.m_bstrVersion = L"Brevant Player 1.0.0.0";
        app.m_bstrBuildTime = L"Dec 14, 2026 01:02:03";
        app.m_cmdLineArgs.m_nFileOpen = 1;
    }
    // ASSERT_TRUE needs a function that returns nothing, so a window that is not exposed in time
    // is recorded as a failure here and the test still runs on.
    CKVZPlayerDlg& OpenDialog() {
        dlg = std::make_unique<CKVZPlayerDlg>(app, TRUE);
        dlg->OnInitDialog();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return *dlg;
    }
    static QSize ScreenSize() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }
    // The cast keeps the fraction: in whole numbers 640 / 480 and 1280 / 720 would both be 1, and
    // the two shapes could not be told apart.
    static double AspectOf(const QWidget* w) { return static_cast<double>(w->width()) / w->height(); }

    // Members are destroyed in reverse order: the dialog goes first, then the app it was built on,
    // and the home last.
    bptest::ScopedXdgHome home;
    CKVZPlayerApp app;
    std::unique_ptr<CKVZPlayerDlg> dlg;
};

TEST_F(PlayerWindowTest, SizeClassZeroAt96DpiHasTheDesignedSizesAndTexts) {
    // The pixel numbers below hold only where the dialog need not shrink to fit the screen.
    if (ScreenSize().width() < 1920)
        GTEST_SKIP() << "needs the full-size test screen";
    CKVZPlayerDlg& d = OpenDialog();
    EXPECT_EQ("Brevant Player 1.0.0.0", d.windowTitle().toStdString());
    EXPECT_EQ(QSize(870, 735), d.size());
    EXPECT_EQ(QRect(210, 13, 640, 480), d.VideoWindowWidget()->geometry());

    struct ButtonRow {
        int id;
        const char* tooltip;
    };
    const ButtonRow buttons[] = {
        {IDC_BEG, "Seek to beginning"},  {IDC_RADV, "Previous frame"},  {IDC_PAUSE, "Pause playback"},
        {IDC_PLAY, "Play"},              {IDC_STOP, "Stop playback"},   {IDC_FADV, "Advance frame"},
        {IDC_TRACE, "Seek to next trace point"}, {IDC_END, "Seek to end"},
    };
    // The table's order is also the expected order on screen. QRect::right() is the last pixel
    // column inside a button, so an x beyond it means that the two buttons do not overlap either.
    int lastRight = 0;
    for (const ButtonRow& b : buttons) {
        QAbstractButton* button = d.Button(b.id);
        ASSERT_NE(nullptr, button) << b.id;
        EXPECT_TRUE(button->isVisible()) << b.id;
        EXPECT_EQ(QSize(36, 28), button->size()) << b.id;
        EXPECT_EQ(b.tooltip, button->toolTip().toStdString());
        EXPECT_GT(button->x(), lastRight) << "buttons run left to right";
        lastRight = button->geometry().right();
        // With one recording and nothing open, no button can be pressed.
        EXPECT_FALSE(button->isEnabled()) << b.id;
    }
    EXPECT_EQ("Navigate to previous file", d.Button(IDC_PREV)->toolTip().toStdString());
    EXPECT_EQ("Navigate to next file", d.Button(IDC_NEXT)->toolTip().toStdString());
    EXPECT_FALSE(d.Button(IDC_PREV)->isVisible());
    EXPECT_FALSE(d.Button(IDC_NEXT)->isVisible());

    EXPECT_EQ("Video Mode: Ready", d.StatusPane(0)->text().toStdString());
    EXPECT_EQ(175, d.StatusPane(0)->width());
    EXPECT_EQ(" ", d.StatusPane(1)->text().toStdString());
    EXPECT_GT(d.StatusPane(1)->width(), 500) << "the second pane takes the rest of the bar";

    // The side panel column is docked left of the video, and the large logo fits.
    EXPECT_EQ(0, d.SidePanel()->x());
    // 210 is the left edge of the video checked above; a panel that ends at column 199 or before
    // leaves at least ten free columns between them.
    EXPECT_LE(d.SidePanel()->geometry().right(), 210 - 11);
    EXPECT_TRUE(d.Logo()->isVisible());
    EXPECT_EQ(178, d.Logo()->pixmap().width());

    QStringList menus;
    for (QAction* a : d.findChild<QMenuBar*>()->actions())
        menus << a->text();
    EXPECT_EQ("&File,&Image,&View,&Help", menus.join(',').toStdString());
    EXPECT_EQ("Ctrl+O", d.Action(ID_FILE_OPEN)->shortcut().toString().toStdString());
    EXPECT_EQ("Ctrl+X", d.Action(ID_APP_EXIT)->shortcut().toString().toStdString());
    EXPECT_NE(nullptr, d.Action(ID_VIEW_MAPIT));
}

// One dialog goes through all the modes, so each size is reached from the one before: up to 1510 x
// 980 and back down to 870 x 735. A layout that could only grow would fail.
TEST_F(PlayerWindowTest, EachSizeClassGetsItsNormalSizeOrTheLargestThatFitsTheScreen) {
    if (ScreenSize().width() < 1920)
        GTEST_SKIP() << "needs the full-size test screen";
    CKVZPlayerDlg& d = OpenDialog();
    // A graph build reports the mode into the manager's state; the posted
    // re-layout follows.
    const auto report = [&d](VIDEO_MODE mode) {
        playergraph::CGraphManagerTestAccess::State(*d.GraphManager()).SetVideoMode(mode, FALSE);
    };
    struct Row {
        VIDEO_MODE mode;
        int sizeClass;
        QSize normal;
        QSize video;
    };
    const Row rows[] = {
        {RUROV3_SD_VIDEO_MODE, 1, {1078, 740}, {848, 480}},
        {KVZ_HD_VIDEO_MODE, 2, {1510, 980}, {1280, 720}},
        {ZRT3_SD_VIDEO_MODE, 4, {950, 735}, {720, 480}},
        {KVZ_VIDEO_MODE, 0, {870, 735}, {640, 480}},
    };
    for (const Row& r : rows) {
        report(r.mode);
        // Runs the event loop; without it the sizes read below would still be those of the row
        // before.
        QTest::qWait(50);
        EXPECT_EQ(r.sizeClass, d.SizeClass()) << r.mode;
        EXPECT_EQ(r.normal, d.size()) << r.mode;
        EXPECT_EQ(r.video, d.VideoWindowWidget()->size()) << r.mode;
    }
    // 1920 x 1080 pictures need 2150 x 1340: the dialog shrinks to the
    // screen and the video keeps its 16:9 shape.
    report(RUROV4_FHD_VIDEO_MODE);
    QTest::qWait(50);
    EXPECT_EQ(3, d.SizeClass());
    EXPECT_LE(d.width(), ScreenSize().width());
    EXPECT_LE(d.height(), ScreenSize().height());
    // On a 1920 x 1080 screen the height is the tighter limit: 1080 of 1340 is about 81 percent,
    // 1920 of 2150 about 89. The dialog must come within 40 pixels of the full height, so
    // shrinking more than needed fails too.
    EXPECT_GT(d.height(), ScreenSize().height() - 40) << "the screen's height is the limit";
    // The tolerance leaves room for whole pixels: 1280 x 719 is about 1.780 against 1.778.
    EXPECT_NEAR(16.0 / 9.0, AspectOf(d.VideoWindowWidget()), 0.01);
}

// Runs on an 800 x 600 screen (its own CTest entry); skipped on the full one.
TEST_F(PlayerWindowTest, SmallScreenShrinksTheDialogAndKeepsTheVideoShape) {
    if (ScreenSize().width() > 1024)
        GTEST_SKIP() << "runs on the small test screen";
    CKVZPlayerDlg& d = OpenDialog();
    EXPECT_LE(d.width(), ScreenSize().width());
    EXPECT_LE(d.height(), ScreenSize().height());
    EXPECT_GT(d.width(), 0);
    // No recording is open, so the video has the 4:3 shape of size class 0, 640 x 480.
    EXPECT_NEAR(4.0 / 3.0, AspectOf(d.VideoWindowWidget()), 0.01);
    const QRect video = d.VideoWindowWidget()->geometry();
    // The first and last buttons of the row stand for those between them.
    for (QWidget* w : {static_cast<QWidget*>(d.Button(IDC_BEG)), static_cast<QWidget*>(d.Button(IDC_END))}) {
        EXPECT_GT(w->y(), video.bottom()) << "controls stay below the video";
        EXPECT_LE(w->geometry().right(), d.ClientArea()->width());
    }
    if (d.Logo()->isVisible()) {
        EXPECT_LE(d.Logo()->geometry().right(), d.ClientArea()->width());
    }
}

TEST_F(PlayerWindowTest, TinyScreenKeepsADialogItCanShow) {
    if (ScreenSize().width() > 400)
        GTEST_SKIP() << "runs on the tiny test screen";
    // No layout fits: the dialog keeps a size of its own instead of none.
    CKVZPlayerDlg& d = OpenDialog();
    const QSize before = d.size();
    EXPECT_GT(before.width(), 0);
    EXPECT_GT(before.height(), 0);
    // Asks again for a layout that cannot fit; the call must leave the size as it is.
    d.UpdateVideoModeUserInterface(KVZ_VIDEO_MODE);
    EXPECT_EQ(before, d.size());
    EXPECT_TRUE(d.isVisible());
}

TEST_F(PlayerWindowTest, WithoutASoundDeviceTheStoredVolumeIsKept) {
    app.m_bstrIniPath = CPlayerSettings::InitIniPath();
    const CPlayerSettings settings(app.m_bstrIniPath);
    settings.WriteInt(L"VOLUME", 37);
    // Built by hand because OpenDialog passes TRUE; with FALSE the volume slider is disabled.
    dlg = std::make_unique<CKVZPlayerDlg>(app, FALSE);
    dlg->OnInitDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_FALSE(dlg->PanelView()->VolumeSlider()->isEnabled());
    dlg->close();
    // Read after the close, so that a volume written back on closing would show up as something
    // other than 37.
    EXPECT_EQ(37, settings.LoadVolume());
}

TEST_F(PlayerWindowTest, FailedOpenFromTheMenuLeavesTheWindowReadyAndOpen) {
    CKVZPlayerDlg& d = OpenDialog();
    std::vector<std::wstring> boxes;
    // Answers in place of a user and keeps each text, so the test can count the boxes as well as
    // read them.
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    d.OpenFile(L"/nonexistent/folder/rec.kvz");
    // Waits for both the message and the end of the open; with only one of them the window could
    // be read halfway through.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty() && !d.Opening(); }, 20000));
    // Taken out before the asserts: the lambda refers to the local boxes, and a failing ASSERT_EQ
    // returns from the test at once.
    ui::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(1u, boxes.size());
    // Position 0 means that the message begins with this text, not just that it contains it.
    EXPECT_EQ(0u, boxes[0].find(L"Failed to open URL"));
    // Without the splash nothing ends the program: the window waits for another open.
    EXPECT_EQ("Video Mode: Ready", d.StatusPane(0)->text().toStdString());
    EXPECT_EQ(nullptr, d.Splash());
    // Gives a delayed close time to happen before the window is checked.
    QTest::qWait(200);
    EXPECT_TRUE(d.isVisible());
    // Called directly, so that the states read below do not depend on when the application next
    // goes idle.
    d.OnKickIdle();
    EXPECT_TRUE(d.Action(ID_FILE_OPEN)->isEnabled());
    EXPECT_FALSE(d.Button(IDC_PLAY)->isEnabled());
    EXPECT_FALSE(d.SeekSlider()->isEnabled()) << "a thumb that seeks nothing";
}

// Differs from the test before in m_bShowSplash: even with it set, a failed open must not bring up
// a splash once the window is showing.
TEST_F(PlayerWindowTest, FailedOpenFromTheMenuOfAPlayerStartedOnARecordingKeepsThePlayer) {
    // Started on a recording, which opened and showed the window.
    app.m_bShowSplash = TRUE;
    dlg = std::make_unique<CKVZPlayerDlg>(app, TRUE);
    dlg->OnInitDialog();
    // Stands in for the opened recording, which would have shown the window.
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    std::vector<std::wstring> boxes;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    dlg->OpenFile(L"/nonexistent/folder/rec.kvz");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty() && !dlg->Opening(); }, 20000));
    ui::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(1u, boxes.size());
    // No failure splash, which would end the program: the window waits for another open.
    EXPECT_EQ(nullptr, dlg->Splash());
    EXPECT_TRUE(dlg->isVisible());
}

// An open that fails with a code whose system text is "Catastrophic
// failure." names the file and why, and keeps only the code's number.
TEST_F(PlayerWindowTest, FailedOpenNamesTheFileAndWhyNotTheBareSystemText) {
    CKVZPlayerDlg& d = OpenDialog();
    std::vector<std::wstring> boxes;
    ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    // The destructor lets graphs be created again even when an ASSERT leaves the test early; the
    // forced failure is set through a static function, not on this dialog, and could otherwise
    // reach later tests.
    struct CreateGraphsAgain {
        ~CreateGraphsAgain() { CFilterGraph::FailCreateForTesting(S_OK); }
    } createGraphsAgain;
    CFilterGraph::FailCreateForTesting(E_UNEXPECTED);
    d.OpenFile(L"/evidence/unit 7/rec.kvz");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty() && !d.Opening(); }, 20000));
    ui::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(1u, boxes.size());
    // E_UNEXPECTED is 0x8000FFFF, the number in the second line. Comparing the whole text also
    // proves that the path comes through unchanged, space included.
    EXPECT_EQ(L"Failed to open URL\nError 0x8000FFFF\n"
              L"Could not open /evidence/unit 7/rec.kvz: the media graph to play it in could not be created",
              boxes[0]);
    EXPECT_EQ(std::wstring::npos, boxes[0].find(L"Catastrophic"));
}

TEST_F(PlayerWindowTest, FileChangeOutsideTheSetIsIgnored) {
    CKVZPlayerDlg& d = OpenDialog();
    // A set of two, as the filters would report on it.
    app.m_vecFiles = {L"/recordings/a.kvz", L"/recordings/b.kvz"};
    app.m_nFileCount = 2;
    app.m_bMultiFile = TRUE;
    ::SendMessage(d.Hwnd(), playergraph::WM_FILE_CHANGED, 1, 0);
    // The message's index counts from 0 and the pane's text from 1: index 1 is shown as "2 of 2".
    EXPECT_EQ(1, app.m_nCurrentFile);
    EXPECT_EQ("Current Chapter:  2 of 2", d.StatusPane(1)->text().toStdString());
    // 2 is the first index past a set of two. ~WPARAM(0) has all bits set and turns into -1 when
    // narrowed to an int, so a signed comparison with the count alone would let it through.
    for (WPARAM index : {WPARAM(2), WPARAM(7), ~WPARAM(0)}) {
        ::SendMessage(d.Hwnd(), playergraph::WM_FILE_CHANGED, index, 0);
        EXPECT_EQ(1, app.m_nCurrentFile) << index;
        EXPECT_EQ("Current Chapter:  2 of 2", d.StatusPane(1)->text().toStdString()) << index;
    }
}

TEST_F(PlayerWindowTest, AcceleratorsFireWithTheFocusInAnEditFieldAndEscapeDoesNotClose) {
    CKVZPlayerDlg& d = OpenDialog();
    // The side panel becomes the field's parent and deletes it. The text gives Ctrl+A something to
    // select; with an empty field the hasSelectedText check would prove nothing.
    auto* edit = new QLineEdit(QStringLiteral("officer"), d.SidePanel());
    edit->setGeometry(10, 10, 150, 24);
    edit->show();
    // A field gets the focus, and the window's shortcuts match, only while the window is active,
    // so this has to work before any key is sent.
    d.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));

    // With nothing open there is nothing to deinterlace: Ctrl+D reaches a
    // command that stays unavailable and unchecked.
    QAction* deinterlace = d.Action(ID_IMAGE_DEINTERLACE);
    d.OnKickIdle();
    EXPECT_FALSE(deinterlace->isEnabled());
    EXPECT_FALSE(d.Action(ID_VIEW_MAPIT)->isEnabled()) << "no recording, no position to map";
    QTest::keyClick(edit, Qt::Key_D, Qt::ControlModifier);
    d.OnKickIdle();
    EXPECT_FALSE(deinterlace->isChecked());

    // Ctrl+A opens the about box instead of selecting the field's text.
    QString shownTitle;
    // Set before the key press: if the box runs its own event loop inside that press, a timer set
    // afterwards would come too late to close it.
    QTimer::singleShot(100, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            shownTitle = box->windowTitle();
            box->close();
        }
    });
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Lets the timer fire here even if no box came up, as its lambda writes to the local
    // shownTitle.
    QTest::qWait(200);
    EXPECT_EQ("About Brevant Player", shownTitle.toStdString());
    EXPECT_FALSE(edit->hasSelectedText());

    // Escape and Return are the keys that end a QDialog by default; typed into a field of the side
    // panel they must leave the player open.
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(PlayerWindowTest, SettingsFileIsReadAtStart) {
    app.m_bstrIniPath = CPlayerSettings::InitIniPath();
    ASSERT_FALSE(app.m_bstrIniPath.empty());
    // The values are written before OpenDialog, because the dialog takes them over while it
    // starts.
    const CPlayerSettings settings(app.m_bstrIniPath);
    settings.WriteInt(L"VOLUME", 40);
    settings.WriteInt(L"SnapshotFormat", SNAPSHOT_PNG);
    settings.WriteInt(L"SnapshotDestination", DESTINATION_CLIPBOARD);
    CKVZPlayerDlg& d = OpenDialog();
    EXPECT_EQ(40, d.Volume());
    EXPECT_EQ(SNAPSHOT_PNG, d.Snapshot().format);
    EXPECT_EQ(DESTINATION_CLIPBOARD, d.Snapshot().destination);
}

TEST_F(PlayerWindowTest, AboutBoxShowsVersionBuildTimeAndCentredLogo) {
    CKVZPlayerDlg& d = OpenDialog();
    QString version, second;
    int logoX = -1, logoWidth = 0, boxWidth = 0;
    QTimer::singleShot(100, [&] {
        auto* box = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
        // With no about box up, the variables keep their starting values and the checks below
        // fail, instead of a null pointer being used.
        if (!box)
            return;
        // Copied out while the box is still open, so nothing below depends on the box living on
        // after ShowAboutBox.
        version = box->VersionLabel()->text();
        second = box->SecondLine()->text();
        logoX = box->Logo()->x();
        logoWidth = box->Logo()->width();
        boxWidth = box->width();
        box->accept();
    });
    d.ShowAboutBox();
    EXPECT_EQ("Brevant Player 1.0.0.0 - Dec 14, 2026 01:02:03", version.toStdString());
    EXPECT_FALSE(second.isEmpty());
    EXPECT_EQ(178, logoWidth);
    // Whole-number division puts an odd spare pixel on the right: in a box 401 wide the logo
    // starts at (401 - 178) / 2 = 111 and leaves 112 after it.
    EXPECT_EQ((boxWidth - logoWidth) / 2, logoX);
}

}  // namespace

namespace {

// Help Topics on a machine where nothing shows HTML pages: with no opener at
// all, and with the desktop's opener finding no program for the page. Either
// way the user is told where the help file lies.
TEST_F(PlayerWindowTest, HelpTopicsWithoutAnHtmlViewerNamesTheHelpFile) {
    bptest::TempDir folder;
    bptest::WriteFile(folder / "BrevantPlayer.html", "<html></html>");
    bptest::TempDir noOpener;
    bptest::TempDir failingOpener;
    // The desktop opener's answer when no program takes the file.
    bptest::WriteFile(failingOpener / "xdg-open", "#!/bin/sh\nexit 3\n");
    // Without the execute permission the script could not be run, and the second pass would only
    // repeat the first.
    std::filesystem::permissions(failingOpener / "xdg-open", std::filesystem::perms::owner_all);
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    app.m_szExeFolder = folder.path().wstring() + L"/";
    CKVZPlayerDlg& d = OpenDialog();
    for (const bptest::TempDir* path : {&noOpener, &failingOpener}) {
        SCOPED_TRACE(path->path().string());
        // PATH holds this one folder alone, so no opener of the system can be found through it.
        // The script still runs, since its first line names /bin/sh by its full path.
        setenv("PATH", path->path().c_str(), 1);
        std::vector<std::wstring> boxes;
        ui::SetMessageBoxResponder([&](const std::wstring& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        d.Action(ID_HELP_TOPICS)->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 5000));
        ui::SetMessageBoxResponder(nullptr);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_NE(std::wstring::npos, boxes[0].find(L"No program to show the help"));
        // The message must give the page's full path, built from the folder set in m_szExeFolder,
        // not just its file name.
        EXPECT_NE(std::wstring::npos, boxes[0].find((folder / "BrevantPlayer.html").wstring()));
    }
    setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
