/*
 * Runs DeliverSnapshot end to end: a picture, a request and a folder go in, and the outcome, the
 * folder's contents and the stored settings are compared with what the user should get. Request
 * builds the usual input, and the tests vary the part they are about. A blank name, an overlong
 * caption and a cut write are checked twice, by the error text and by a folder that stays empty.
 * One test lowers a process-wide limit and another changes HOME, so each puts the old value back
 * before later tests run.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "SnapshotDelivery.h"
#include "SnapshotImage.h"
#include "SnapshotName.h"
#include "SnapshotTestSupport.h"
#include "TestSupport.h"
#include "win32/Strings.h"

namespace fs = std::filesystem;
using namespace snaptest;

namespace {

// Far less than any snapshot file: the write stops partway.
constexpr rlim_t kCutShortBytes = 64;

// The comment and its place are fixed, so a request draws both caption texts, the file name and
// the comment, unless the test changes it afterwards.
SnapshotRequest Request(const std::string& path, int format, int destination = DESTINATION_FILE) {
    SnapshotRequest r;
    r.path = path;
    r.comment = "Stop at Main St";
    r.choices = {format, COMMENTS_BOTTOM, destination};
    return r;
}

TEST(SnapshotDelivery, SavesInTheDesktopFolderUnderAFreeName) {
    bptest::TempDir desk;
    const QImage picture = Frame18Picture();
    const SnapshotOutcome first = DeliverSnapshot(picture, Request("J._Smith_1234_20170613143000.png", SNAPSHOT_PNG),
                                                  desk.path());
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.savedPath, desk / "J._Smith_1234_20170613143000.png");
    QImage saved(QString::fromStdString(first.savedPath.string()));
    // The loader picks its own pixel format, and QImage equality can fail on the format alone, so
    // the file is brought to RGB32 before the comparison.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), first.composed);
    EXPECT_EQ(saved.height(), kFrameHeight + kCaptionBandHeight);
    EXPECT_EQ(ReadFrameNumber(saved, 0, kFrameHeight), kFrameNumber) << "comments on bottom: picture at the top";

    bptest::WriteFile(desk / "a.png", "first");
    bptest::WriteFile(desk / "a-1.png", "second");
    // All three come down to a.png: "a" gains the extension, "a.txt" has its own replaced, "a.png"
    // stays. With a.png and a-1.png taken, the runs must end on a-2, a-3 and a-4, each finding the
    // previous run's file in its way.
    for (const char* typed : {"a", "a.txt", "a.png"}) {
        const SnapshotOutcome o = DeliverSnapshot(picture, Request(typed, SNAPSHOT_PNG), desk.path());
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_NE(o.savedPath, desk / "a.png") << typed;
        EXPECT_NE(o.savedPath, desk / "a-1.png") << typed;
    }
    EXPECT_TRUE(fs::exists(desk / "a-2.png") && fs::exists(desk / "a-3.png") && fs::exists(desk / "a-4.png"));
    EXPECT_EQ(bptest::ReadFile(desk / "a.png"), "first");
    EXPECT_EQ(bptest::ReadFile(desk / "a-1.png"), "second");
}

TEST(SnapshotDelivery, EveryFormatWritesItsOwnExtension) {
    bptest::TempDir desk;
    const QImage picture = Frame18Picture();
    // Indexed by the format number itself, so the order here has to follow the SNAPSHOT_ constants
    // from JPG to BMP.
    const char* const extensions[] = {".jpg", ".gif", ".png", ".tif", ".bmp"};
    for (int format = SNAPSHOT_JPG; format <= SNAPSHOT_BMP; ++format) {
        const SnapshotOutcome o = DeliverSnapshot(picture, Request("shot", format), desk.path());
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.savedPath, desk / (std::string("shot") + extensions[format]));
        EXPECT_GT(fs::file_size(o.savedPath), 1000u);
    }
}

// A name of blanks and dots only is no name once they are dropped: asked
// for again, not saved as a hidden ".png".
TEST(SnapshotDelivery, ANameOfBlanksAndDotsIsAskedForAgain) {
    bptest::TempDir desk;
    // The last one has a folder part but only blanks after the slash, so a test for an empty
    // string alone would let it through.
    for (const char* typed : {" ", ". ", "sub/  "}) {
        const SnapshotOutcome o = DeliverSnapshot(Frame18Picture(), Request(typed, SNAPSHOT_PNG), desk.path());
        EXPECT_FALSE(o.ok) << typed;
        EXPECT_EQ(o.error, "Please enter a file name for the snapshot.") << typed;
    }
    // A "sub" folder would count as content too, so the refusal has to come before any folder is
    // made.
    EXPECT_TRUE(fs::is_empty(desk.path()));
}

TEST(SnapshotDelivery, LongOfficerNameGivesAFileThatFitsTheFileSystem) {
    bptest::TempDir desk;
    SnapshotNameInputs in;
    // 300 bytes for the officer alone is past the 255 that common file systems allow for a whole
    // name.
    in.officerOption = std::string(300, 'O');
    in.unitOption = "Unit 7";
    const std::string name = ProposeSnapshotName(in, SNAPSHOT_PNG);
    // As wide as the player's narrowest pictures: the name's caption fits its band whole.
    const QImage picture = Frame18Picture().scaled(640, 480);
    const SnapshotOutcome o = DeliverSnapshot(picture, Request(name, SNAPSHOT_PNG), desk.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(fs::exists(o.savedPath));
    // The limit is asked of the folder really written to. Where pathconf gives -1 for "no limit",
    // the cast makes it the largest size_t and the check still holds.
    EXPECT_LE(o.savedPath.filename().string().size(), size_t(pathconf(desk.path().c_str(), _PC_NAME_MAX)));
}

// The settings keep the last choices that worked.
TEST(SnapshotDelivery, FailureIsReportedAndLeavesTheSettingsAlone) {
    bptest::TempDir dir;
    const CPlayerSettings settings(Utf8ToWide((dir / "BrevantPlayer.ini").string()));
    // Format and comment place both differ from what Request asks for, so a commit that wrongly
    // went through would show in LoadSnapshot.
    const SnapshotSettings before{SNAPSHOT_JPG, COMMENTS_NONE, DESTINATION_FILE};
    settings.SaveSnapshot(before);

    // Mode 0555 stops an ordinary user from creating files here but not root, hence the access
    // check that follows.
    fs::path readOnly = dir / "desk";
    fs::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    if (::access(readOnly.c_str(), W_OK) == 0) readOnly = "/proc/self";  // root writes anywhere else
    const SnapshotRequest request = Request("shot", SNAPSHOT_PNG);
    const SnapshotOutcome failed = DeliverSnapshot(Frame18Picture(), request, readOnly);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("could not be saved"), std::string::npos) << failed.error;
    EXPECT_FALSE(CommitSnapshotChoices(settings, request, failed));
    EXPECT_EQ(settings.LoadSnapshot(), before);

    // The folder is writable this time, so only the empty name can be the reason for the failure.
    const SnapshotOutcome emptyName = DeliverSnapshot(Frame18Picture(), Request("", SNAPSHOT_PNG), dir.path());
    EXPECT_FALSE(emptyName.ok);
    EXPECT_FALSE(emptyName.error.empty());

    // The very request that failed above, now with a writable folder: the outcome, not the
    // request, decides whether the choices are stored.
    const SnapshotOutcome saved = DeliverSnapshot(Frame18Picture(), request, dir.path());
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(CommitSnapshotChoices(settings, request, saved));
    EXPECT_EQ(settings.LoadSnapshot(), request.choices);
    ::chmod((dir / "desk").c_str(), 0755);
}

// A write cut short (the disk full, a size limit) leaves no partial file
// and names the file and the cause.
TEST(SnapshotDelivery, AWriteCutShortLeavesNoFileAndSaysWhich) {
    bptest::TempDir desk;
    // The picture first: its fixture is made by a child process, which
    // would inherit the size limit and leave a cut fixture for every run after.
    const QImage picture = Frame18Picture();
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG, the error the message is checked for below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard one again,
    // and the limit would stay for every later test.
    small.rlim_cur = kCutShortBytes;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    const SnapshotOutcome o = DeliverSnapshot(picture, Request("shot", SNAPSHOT_BMP), desk.path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so that no write meets the small limit with the deadly default
    // action in force. Both are back before the checks, whose output may itself go to a file.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ("The snapshot could not be saved: " + (desk / "shot.bmp").string() + ": " + std::strerror(EFBIG), o.error);
    EXPECT_TRUE(fs::is_empty(desk.path())) << "a partial file stayed";
}

// The caption band holds the file name and the comment whole, or nothing is
// delivered: a comment cut off at the band's edge would be lost without a
// word. A comment that is not drawn (no place chosen) does not count.
TEST(SnapshotDelivery, ACaptionTooLongForItsBandIsRefusedNotCut) {
    bptest::TempDir desk;
    // 80 numbered words make 550 characters, far more than a band 320 pixels wide and 100 high can
    // hold.
    std::string essay;
    for (int i = 0; i < 80; ++i) essay += "word" + std::to_string(i) + " ";
    // The clipboard has no file to protect, yet the same refusal applies, since the caption is
    // drawn for both destinations.
    for (const int destination : {DESTINATION_FILE, DESTINATION_CLIPBOARD}) {
        SnapshotRequest request = Request("shot", SNAPSHOT_PNG, destination);
        request.comment = essay;
        const SnapshotOutcome o = DeliverSnapshot(Frame18Picture(), request, desk.path());
        EXPECT_FALSE(o.ok) << destination;
        EXPECT_NE(o.error.find("do not fit"), std::string::npos) << o.error;
        EXPECT_TRUE(fs::is_empty(desk.path()));
    }
    SnapshotRequest notDrawn = Request("shot", SNAPSHOT_PNG);
    notDrawn.comment = essay;
    notDrawn.choices.commentsLocation = COMMENTS_NONE;
    const SnapshotOutcome o = DeliverSnapshot(Frame18Picture(), notDrawn, desk.path());
    EXPECT_TRUE(o.ok) << o.error;
}

TEST(SnapshotDelivery, ClipboardDestinationWritesNoFile) {
    bptest::TempDir desk;
    const SnapshotOutcome o =
        DeliverSnapshot(Frame18Picture(), Request("clip", SNAPSHOT_PNG, DESTINATION_CLIPBOARD), desk.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(fs::is_empty(desk.path()));
    EXPECT_TRUE(o.savedPath.empty());
    // The caption says "clip.png" although "clip" was typed and no file exists: the name gets its
    // extension for the clipboard as well.
    EXPECT_EQ(o.composed, ComposeSnapshot(Frame18Picture(), "clip.png", "Stop at Main St", COMMENTS_BOTTOM));
}

TEST(SnapshotDelivery, DesktopFolderIsTheXdgDesktopElseHome) {
    bptest::ScopedXdgHome xdg;
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    const fs::path fakeHome = xdg.root() / "home";
    fs::create_directories(fakeHome);
    ::setenv("HOME", fakeHome.c_str(), 1);
    const fs::path config = xdg.root() / "XDG_CONFIG_HOME";
    fs::create_directories(config);

    // $HOME stands literally in the file and is replaced by the reader, so the expected folder
    // lies under fakeHome.
    bptest::WriteFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(SnapshotDesktopFolder(), fakeHome) << "configured but missing";
    // Nothing but the folder's existence changes between the two calls, so the answer must be
    // worked out anew each time and not remembered.
    fs::create_directories(fakeHome / "Schreibtisch");
    EXPECT_EQ(SnapshotDesktopFolder(), fakeHome / "Schreibtisch");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
