/*
 * Exercises the snapshot dialog from the proposed file name to the saved file or clipboard image,
 * and the command that fetches a picture and then opens the dialog. The fixture points HOME and
 * the XDG desktop entry at temporary folders, so saves land where the tests can inspect them.
 * RunDialog opens the dialog on a ready picture and drives it from a queued callback; the command
 * test goes through StartSnapshot with FakeSource and a worker thread instead. Results are read
 * from the delivered flag, the in-out settings, the settings file, the desktop folder and the
 * collected message texts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QStyle>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/MessageBox.h"
#include "FloatingPanel.h"
#include "SnapShotDlg.h"
#include "SnapshotImage.h"
#include "TestSupport.h"
#include "com/TaskMem.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;
using playerui::CSnapShotDlg;

namespace {

// 2017-06-13 14:29:59.6 as a file time.
constexpr int64_t kStart = 131418377996000000;
// What the inputs below turn into: the space in "J. Smith" becomes an underscore, the slash in
// "12/34" drops out, and 14:29:59.6 rounds up to 14:30:00, hence 143000 at the end.
constexpr char kProposedStem[] = "J._Smith_1234_20170613143000";

// Red grows with x, green with y, and blue mixes both, so a flipped, mirrored or channel-swapped
// image does not compare equal. The largest values are 63 * 4 = 252, 47 * 5 = 235 and 63 * 3 =
// 189, all within a byte.
QImage GeneratedPicture() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
    return image;
}

// Hands out the generated picture the way the transform filter does: one
// task-memory block of header and BGR rows, top row first.
class FakeSource : public ISnapshotSource {
public:
    HRESULT GetCurrentImage(BITMAPINFOHEADER** ppImage, REFERENCE_TIME* prtTime, BOOL) override {
        // Notes the thread that fetches, which the command test compares with its own after the
        // workers have been joined.
        caller = std::this_thread::get_id();
        const QImage picture = GeneratedPicture();
        std::vector<BYTE> rows;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                // Rows of a DIB are padded to a multiple of 4 bytes. At 64 pixels a row takes 64 *
                // 3 = 192 bytes, already a multiple of 4, so none is added; another picture width
                // could need padding here.
                rows.insert(rows.end(), {BYTE(qBlue(p)), BYTE(qGreen(p)), BYTE(qRed(p))});
            }
        BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), picture.width(), picture.height(), 1, 24, BI_RGB,
                                static_cast<DWORD>(rows.size()), 0, 0, 0, 0};
        // The fake keeps no pointer to the block, so ownership passes to the caller, which by COM
        // convention releases it with CoTaskMemFree.
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof header + rows.size()));
        std::memcpy(block, &header, sizeof header);
        std::memcpy(block + sizeof header, rows.data(), rows.size());
        *ppImage = reinterpret_cast<BITMAPINFOHEADER*>(block);
        *prtTime = 0;
        return S_OK;
    }
    std::thread::id caller;
};

// A home with its own XDG desktop folder and a settings file, for one test.
class SnapshotDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // getenv returns null when HOME is not set, and a std::string must not be built from null.
        m_savedHome = home ? home : "";
        m_home = m_xdg.root() / "home";
        m_desktop = m_home / "Desktop";
        fs::create_directories(m_desktop);
        ::setenv("HOME", m_home.c_str(), 1);
        // The text $HOME goes into the file as it stands and is expanded by whoever reads the
        // entry, so HOME has to point at the test's home by then.
        UseDesktop("$HOME/Desktop");
        ui::SetMessageBoxResponder([this](const std::wstring& text, UINT) {
            m_messages.push_back(WideToUtf8(text));
            return IDOK;
        });
    }
    // The responder captures this fixture and must not outlive it. The desktop gets its write
    // permission back because one test takes it away, and a folder without it cannot be emptied
    // when the temporary tree is removed.
    void TearDown() override {
        ui::SetMessageBoxResponder({});
        ::chmod(m_desktop.c_str(), 0755);
        ::setenv("HOME", m_savedHome.c_str(), 1);
    }
    // Writes the XDG user directories entry that names the desktop. A later call replaces the
    // earlier entry, which lets a test move the desktop before it opens the dialog.
    void UseDesktop(const std::string& folder) {
        const fs::path config = m_xdg.root() / "XDG_CONFIG_HOME";
        fs::create_directories(config);
        bptest::WriteFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + folder + "\"\n");
    }

    // Runs the command's dialog and hands it to `drive` once it is shown.
    bool RunDialog(SnapshotSettings& stored, const std::function<void(CSnapShotDlg&)>& drive,
                   int64_t startFileTime = kStart) {
        SnapshotNameInputs inputs;
        inputs.officerOption = "J. Smith";
        inputs.unitOption = "12/34";
        inputs.startFileTime = startFileTime;
        // Queued before the blocking call below, so that it runs inside the dialog's own event
        // loop. The captured references stay valid because that call does not return until the
        // dialog is closed.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CSnapShotDlg*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no snapshot dialog shown";
                QApplication::activeModalWidget()->close();
                return;
            }
            drive(*dialog);
            // Ends the modal loop if the callback left the dialog open, as after a failed save.
            if (dialog->isVisible()) dialog->reject();
        });
        return playerui::ShowSnapshotDialog(nullptr, SnapshotPicture{GeneratedPicture(), 0}, inputs, m_settings,
                                            stored);
    }

    bptest::ScopedXdgHome m_xdg;
    // Kept apart from the desktop, so the settings file does not upset the checks that the desktop
    // is empty.
    bptest::TempDir m_iniDir;
    CPlayerSettings m_settings{Utf8ToWide((m_iniDir.path() / "BrevantPlayer.ini").string())};
    std::string m_savedHome;
    fs::path m_home, m_desktop;
    std::vector<std::string> m_messages;
};

TEST_F(SnapshotDlgTest, ProposedNameShownAndOkSavesOnTheDesktop) {
    SnapshotSettings stored{SNAPSHOT_PNG, COMMENTS_NONE, DESTINATION_FILE};
    std::string shownName;
    const bool delivered = RunDialog(stored, [&](CSnapShotDlg& dialog) {
        // Taken before the format changes, so it holds the .png name; choosing BMP then swaps just
        // the extension in the field.
        shownName = dialog.PathEdit()->text().toStdString();
        EXPECT_FALSE(dialog.CommentEdit()->isEnabled()) << "no comment without a place for it";
        QTest::mouseClick(dialog.CommentsButton(COMMENTS_BOTTOM), Qt::LeftButton);
        EXPECT_TRUE(dialog.CommentEdit()->isEnabled());
        QTest::keyClicks(dialog.CommentEdit(), QStringLiteral("Stop at Main St"));
        QTest::mouseClick(dialog.FormatButton(SNAPSHOT_BMP), Qt::LeftButton);
        EXPECT_EQ(dialog.PathEdit()->text().toStdString(), std::string(kProposedStem) + ".bmp");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(shownName, std::string(kProposedStem) + ".png");
    ASSERT_TRUE(delivered) << (m_messages.empty() ? "" : m_messages.front());
    EXPECT_TRUE(m_messages.empty());

    const fs::path saved = m_desktop / (std::string(kProposedStem) + ".bmp");
    ASSERT_TRUE(fs::exists(saved));
    QImage file(QString::fromStdString(saved.string()));
    ASSERT_EQ(file.size(), QSize(64, 48 + kCaptionBandHeight));
    EXPECT_EQ(file.copy(0, 0, 64, 48).convertToFormat(QImage::Format_RGB32), GeneratedPicture())
        << "the picture on top, upright, the band below";
    // The caption is part of the image, so the expected picture is composed with the name of the
    // saved file and the typed comment. BMP is lossless, which allows an exact comparison of
    // pixels.
    EXPECT_EQ(file.convertToFormat(QImage::Format_RGB32),
              ComposeSnapshot(GeneratedPicture(), saved.filename().string(), "Stop at Main St", COMMENTS_BOTTOM)
                  .convertToFormat(QImage::Format_RGB32));

    const SnapshotSettings chosen{SNAPSHOT_BMP, COMMENTS_BOTTOM, DESTINATION_FILE};
    EXPECT_EQ(stored, chosen);
    EXPECT_EQ(m_settings.LoadSnapshot(), chosen);
}

TEST_F(SnapshotDlgTest, ClipboardGetsTheComposedImageAndNoFileIsWritten) {
    // Clears out an image left by an earlier test, which could otherwise pass for this one.
    QGuiApplication::clipboard()->clear();
    SnapshotSettings stored{SNAPSHOT_JPG, COMMENTS_TOP, DESTINATION_FILE};
    QImage composed;
    const bool delivered = RunDialog(stored, [&](CSnapShotDlg& dialog) {
        // Qt Test types ASCII only; the text goes in as a paste would.
        dialog.CommentEdit()->setPlainText(QString::fromUtf8("Şüpheli 嫌疑人"));
        QTest::mouseClick(dialog.DestinationButton(DESTINATION_CLIPBOARD), Qt::LeftButton);
        EXPECT_FALSE(dialog.PathEdit()->isEnabled());
        EXPECT_FALSE(dialog.BrowseButton()->isEnabled());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // Read after OK but inside the callback, while the dialog object still exists.
        composed = dialog.Outcome().composed;
    });
    ASSERT_TRUE(delivered) << (m_messages.empty() ? "" : m_messages.front());
    EXPECT_TRUE(fs::is_empty(m_desktop));
    ASSERT_FALSE(composed.isNull());
    // No file is written, yet the caption still carries the proposed name with the extension of
    // the chosen format.
    EXPECT_EQ(composed.convertToFormat(QImage::Format_RGB32),
              ComposeSnapshot(GeneratedPicture(), std::string(kProposedStem) + ".jpg", "Şüpheli 嫌疑人", COMMENTS_TOP)
                  .convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              composed.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(m_settings.LoadSnapshot(), (SnapshotSettings{SNAPSHOT_JPG, COMMENTS_TOP, DESTINATION_CLIPBOARD}));
}

TEST_F(SnapshotDlgTest, ReadOnlyDesktopGivesAMessageAndKeepsTheSettings) {
    const SnapshotSettings before{SNAPSHOT_JPG, COMMENTS_NONE, DESTINATION_FILE};
    m_settings.SaveSnapshot(before);
    ::chmod(m_desktop.c_str(), 0555);
    // Permission bits do not hold root back, so access() tells whether the read-only mode has any
    // effect. If not, the desktop moves to /proc/self, where no file can be created, and the
    // expected message names that folder instead.
    std::string folder = m_desktop.string();
    if (::access(m_desktop.c_str(), W_OK) == 0) {  // root writes anywhere else
        UseDesktop("/proc/self");
        folder = "/proc/self";
    }
    SnapshotSettings stored{SNAPSHOT_JPG, COMMENTS_NONE, DESTINATION_FILE};
    bool stayedOpen = false;
    const bool delivered = RunDialog(stored, [&](CSnapShotDlg& dialog) {
        QTest::mouseClick(dialog.FormatButton(SNAPSHOT_PNG), Qt::LeftButton);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        stayedOpen = dialog.isVisible();
    });
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(stayedOpen) << "the user can pick another place";
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find("could not be saved"), std::string::npos) << m_messages[0];
    EXPECT_NE(m_messages[0].find(folder + "/" + kProposedStem + ".png: "), std::string::npos)
        << "the file it would have been, and why: " << m_messages[0];
    // PNG was chosen in the dialog, but a failed save must leave both the caller's settings and
    // the file at JPG.
    EXPECT_EQ(stored, before);
    EXPECT_EQ(m_settings.LoadSnapshot(), before);
}

// A snapshot never replaces a file: the Save As dialog does not offer to,
// and a save that had to take another name than the one chosen says which,
// so the earlier file is not taken for this snapshot.
TEST_F(SnapshotDlgTest, AChosenNameThatIsTakenIsKeptAndTheNameSavedUnderIsTold) {
    bptest::WriteFile(m_desktop / "case.png", "earlier");
    SnapshotSettings stored{SNAPSHOT_PNG, COMMENTS_NONE, DESTINATION_FILE};
    // Both flags start at the failing value, so the test cannot pass if the inner callback does
    // not run.
    bool saveAsShown = false, offersToReplace = true;
    const bool delivered = RunDialog(stored, [&](CSnapShotDlg& dialog) {
        // The click on Browse blocks while the file dialog is open, so its handler is queued first
        // and fires in that nested loop. Rejecting the file dialog lets the click return; the path
        // is then typed in directly.
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!files) return;
            saveAsShown = true;
            offersToReplace = !files->testOption(QFileDialog::DontConfirmOverwrite);
            files->reject();
        });
        QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
        dialog.PathEdit()->setText(QString::fromStdString((m_desktop / "case.png").string()));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(saveAsShown);
    EXPECT_FALSE(offersToReplace);
    ASSERT_TRUE(delivered) << (m_messages.empty() ? "" : m_messages.front());
    EXPECT_EQ(bptest::ReadFile(m_desktop / "case.png"), "earlier");
    EXPECT_TRUE(fs::exists(m_desktop / "case-1.png"));
    // The save succeeded, and still one message is due, because the file went to case-1.png and
    // not to the chosen case.png.
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find("\"case-1.png\""), std::string::npos) << m_messages[0];
    EXPECT_NE(m_messages[0].find("\"case.png\" already exists"), std::string::npos) << m_messages[0];
}

// The command fetches on a worker and shows the dialog on the GUI thread;
// Cancel stores nothing and writes nothing.
TEST_F(SnapshotDlgTest, CommandFetchesOffTheGuiThreadAndCancelKeepsEverything) {
    const SnapshotSettings before{SNAPSHOT_GIF, COMMENTS_TOP, DESTINATION_FILE};
    m_settings.SaveSnapshot(before);
    SnapshotSettings stored = before;
    FakeSource source;
    std::string shownName;
    QImage shownPicture;
    bool shownOnGuiThread = false;
    bool done = false;
    // A single zero-delay shot would fire too early here, since the dialog appears only once the
    // worker has the picture. The timer looks for it every 10 ms and cancels it when found.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CSnapShotDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        shownOnGuiThread = dialog->thread() == QThread::currentThread() && QThread::currentThread() == qApp->thread();
        shownName = dialog->PathEdit()->text().toStdString();
        dialog->reject();
    });
    poll.start();

    playerui::SnapshotCommand command;
    // Runs on the worker and holds source by reference, so source must live until the workers are
    // joined.
    command.fetch = [&source](std::wstring* why) { return FetchSnapshotPicture(source, why); };
    command.nameInputs.officerOption = "J. Smith";
    command.nameInputs.unitOption = "12/34";
    command.nameInputs.startFileTime = kStart;
    command.settings = m_settings;
    command.stored = &stored;
    command.done = [&] { done = true; };
    playerui::CSnapshotWorkers workers;
    playerui::StartSnapshot(workers, nullptr, std::move(command));
    // Waiting has to keep the event loop turning, because the dialog opens on this thread; a plain
    // join here would block it. The limit is 10 seconds, and done is called after Cancel too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    workers.JoinAll();
    poll.stop();

    EXPECT_NE(source.caller, std::this_thread::get_id());
    EXPECT_TRUE(shownOnGuiThread);
    EXPECT_EQ(shownName, std::string(kProposedStem) + ".gif");
    EXPECT_EQ(stored, before);
    EXPECT_EQ(m_settings.LoadSnapshot(), before);
    EXPECT_TRUE(fs::is_empty(m_desktop));
}

// A name with a made-up time would misstate the evidence; the user names it.
TEST_F(SnapshotDlgTest, PathFieldShowsTheProposedNameWhole) {
    SnapshotSettings stored{SNAPSHOT_JPG, COMMENTS_NONE, DESTINATION_FILE};
    RunDialog(stored, [&](CSnapShotDlg& dialog) {
        QLineEdit* path = dialog.PathEdit();
        // Sizes are measured once the window is on screen, when the layout has been applied.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(std::string(kProposedStem) + ".jpg", path->text().toStdString());
        // The field's designed 212 dialog units hold the name with room to spare.
        EXPECT_GE(path->width(), playerui::PanelDluX(212));
        // The room left for text: the field's width less the frame on both sides and 4 more
        // pixels.
        const int inside = path->width() - 2 * path->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
        EXPECT_GT(inside, path->fontMetrics().horizontalAdvance(path->text())) << "the name is cut";
        EXPECT_EQ(playerui::PanelDluX(17), dialog.BrowseButton()->width());
        EXPECT_EQ(path->geometry().center().y(), dialog.BrowseButton()->geometry().center().y());
    });
}

TEST_F(SnapshotDlgTest, UnknownStartTimeProposesTheOfficerAndUnitWithoutATime) {
    SnapshotSettings stored{SNAPSHOT_PNG, COMMENTS_NONE, DESTINATION_FILE};
    QString shown = QStringLiteral("unset");
    // The explicit 0 replaces the default kStart and stands for an unknown time; the name then
    // ends after the unit, with no made-up date.
    RunDialog(stored, [&](CSnapShotDlg& dialog) { shown = dialog.PathEdit()->text(); }, 0);
    EXPECT_EQ("J._Smith_1234.png", shown.toStdString());
}

// A dot does not by itself start an extension. The one in the folder case.2017 is left alone, a
// name that is just .jpg gets .bmp added, and J._Smith_20170613 stays whole, where cutting at the
// last dot would give J.jpg. A foreign extension such as .txt is replaced.
TEST(SnapshotExtension, FormatButtonsReplaceOnlyTheNamesExtension) {
    struct Case {
        const char* path;
        int format;
        const char* expected;
    } cases[] = {
        {"a", SNAPSHOT_PNG, "a.png"},
        {"a.jpg", SNAPSHOT_PNG, "a.png"},
        {"a.txt", SNAPSHOT_GIF, "a.gif"},
        {"/media/case.2017/shot", SNAPSHOT_TIF, "/media/case.2017/shot.tif"},
        {"/media/.jpg", SNAPSHOT_BMP, "/media/.jpg.bmp"},
        {"J._Smith_20170613", SNAPSHOT_JPG, "J._Smith_20170613.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playerui::WithSnapshotExtension(QString::fromUtf8(c.path), c.format).toStdString(), c.expected)
            << c.path;
    }
}

}  // namespace
