// What the main window and its side panel say about the open recording:
// its clock, dates and names, and the panel's layout, each time another
// recording is opened from the menu and for a set of files.
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "TestSupport.h"
#include "ui/MessageBox.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kSec = 10000000;

std::string Text(QLabel* label) { return label->text().toStdString(); }

std::string Kvz() {
    const auto dir = bptest::KvzFixture(
        "details-kvz-3s", "--duration 3 --size 160x120 \"$OUT/rec.kvz\" -- --idx --xml --officer Reyes");
    return (dir / "rec.kvz").string();
}

// Written as cameras write them, without any side file.
std::string Mkv() {
    return bptest::Fixture("details.mkv",
                           "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 "
                           "-preset veryfast -pix_fmt yuv420p -g 15 -bf 0 -f matroska \"$OUT.src.mkv\" && "
                           "mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"")
        .string();
}

std::string Mp4() {
    // A camera's MP4 is one of its sizes.
    return bptest::Fixture("details-sd.mp4",
                           "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                           "-g 15 -bf 0 -c:a aac -b:a 64k -shortest -f mp4 \"$OUT\"")
        .string();
}

void Drive(const std::string& files, const std::function<void(CKVZPlayerDlg&)>& drive) {
    bptest::ScopedXdgHome home;
    // The clock reads the header's start (12:00:00) in the computer's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    bptest::DriveOpenRecording({"-file:" + files}, drive);
}

// File > Open's choice, played.
void OpenFromMenu(CKVZPlayerDlg& dlg, const std::string& path) {
    dlg.OpenFile(std::wstring(path.begin(), path.end()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !dlg.Opening() && dlg.PlayState() == 5 && dlg.GraphManager()->GetCurrentMediaTime() > 0; },
        30000))
        << path;
}

std::string ClockNow(CKVZPlayerDlg& dlg) {
    dlg.UpdateTimeDisplay(-1);
    return Text(dlg.CurrentTimeLabel());
}

// The picture after a seek comes on its own time on a loaded machine.
void SeekTo(CKVZPlayerDlg& dlg, REFERENCE_TIME target) {
    auto* manager = dlg.GraphManager();
    (void)manager->SetCurrentMediaTime(target, -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::llabs(manager->GetCurrentMediaTime() - target) < kSec / 10; }, 5000))
        << manager->GetCurrentMediaTime();
}

struct Shown {
    std::string start, clock, officer, dvr;
    bool gpsGroup = false;
    int generalTop = 0;
};

Shown WhatTheWindowShows(CKVZPlayerDlg& dlg) {
    dlg.OnPause();
    // A fifth of a second in: the clock reads the start's second whatever the pause hit.
    SeekTo(dlg, kSec / 5);
    Shown s;
    s.start = Text(dlg.StartDateLabel());
    s.clock = ClockNow(dlg);
    CKVZPanelView* panel = dlg.PanelView();
    s.officer = panel->RecordingText(IDC_OFFICER).toStdString();
    s.dvr = panel->RecordingText(IDC_DVR_NAME).toStdString();
    s.gpsGroup = panel->Group(IDC_PANEL_GPS_GROUP)->isVisible();
    s.generalTop = panel->Group(IDC_PANEL_GENERAL_GROUP)->y();
    return s;
}

TEST(RecordingDetails, EachOpenedRecordingShowsOnlyItsOwnDetailsAndPanel) {
    // Started on an MP4 (no speeds, no header), then a KVZ with its header,
    // then a Matroska without any: nothing of one survives into the next,
    // and the GPS group comes and goes with the recording's container.
    Drive(Mp4(), [](CKVZPlayerDlg& dlg) {
        const Shown mp4 = WhatTheWindowShows(dlg);
        EXPECT_EQ("00:00:00", mp4.start);
        EXPECT_EQ("Current Time: 00:00:00", mp4.clock);
        EXPECT_FALSE(mp4.gpsGroup);

        OpenFromMenu(dlg, Kvz());
        const Shown kvz = WhatTheWindowShows(dlg);
        EXPECT_EQ("2026-01-01 12:00:00", kvz.start);
        EXPECT_EQ("Current Time: 12:00:00", kvz.clock);
        EXPECT_EQ("Reyes", kvz.officer);
        EXPECT_EQ("DVR0001", kvz.dvr);
        EXPECT_TRUE(kvz.gpsGroup) << "a KVZ recording shows its position and speed";
        EXPECT_GT(kvz.generalTop, mp4.generalTop) << "the General group sits below the GPS group again";

        OpenFromMenu(dlg, Mkv());
        const Shown mkv = WhatTheWindowShows(dlg);
        EXPECT_EQ("00:00:00", mkv.start);
        EXPECT_EQ("Current Time: 00:00:00", mkv.clock);
        EXPECT_EQ("", mkv.officer);
        EXPECT_EQ("", mkv.dvr);
        EXPECT_FALSE(mkv.gpsGroup);
        EXPECT_EQ(mp4.generalTop, mkv.generalTop);
        // What the user sees: no text of the KVZ anywhere in the window.
        for (QLabel* l : dlg.findChildren<QLabel*>())
            EXPECT_FALSE(l->isVisible() && l->text().contains(QStringLiteral("12:00"))) << l->text().toStdString();
    });
}

// The launcher's options describe the recording it named: another one the
// reviewer opens from the menu has its own clock, dates, officer, unit and
// cause (which also name its snapshots).
TEST(RecordingDetails, TheLaunchersOptionsDoNotFollowIntoARecordingOpenedFromTheMenu) {
    bptest::ScopedXdgHome home;
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string launched = bptest::KvzFixture("player-transport-10s",
                                                    "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 "
                                                    "--trace 17:7") /
                                 "rec.kvz";
    bptest::DriveOpenRecording(
        {"-file:" + launched, "-officer:Oduya", "-unitId:CAR7", "-recReason:Lights",
         "-startTime:2019-05-04 09:30:00", "-endTime:2019-05-04 09:30:10"},
        [](CKVZPlayerDlg& dlg) {
            const Shown first = WhatTheWindowShows(dlg);
            ASSERT_EQ("2019-05-04 09:30:00", first.start) << "the options apply to the launcher's recording";
            ASSERT_EQ("Oduya", first.officer);
            ASSERT_EQ("Lights", dlg.PanelView()->RecordingText(IDC_CAUSE).toStdString());

            OpenFromMenu(dlg, Kvz());
            const Shown other = WhatTheWindowShows(dlg);
            EXPECT_EQ("2026-01-01 12:00:00", other.start);
            EXPECT_EQ("2026-01-01 12:00:03", Text(dlg.EndDateLabel()));
            EXPECT_EQ("Current Time: 12:00:00", other.clock);
            EXPECT_EQ("Reyes", other.officer);
            EXPECT_EQ("DVR0001", other.dvr);
            EXPECT_EQ("", dlg.PanelView()->RecordingText(IDC_CAUSE).toStdString()) << "the launcher's cause";
        });
}

TEST(RecordingDetails, SetOfTwoFilesRunsItsClockFromTheFirstFilesStart) {
    const auto dir = bptest::KvzFixture("details-set",
                                        "--duration 4 --size 160x120 \"$OUT/rec.kvz\" -- --idx --xml --set 2");
    const std::string files = (dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string();
    Drive(files, [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        EXPECT_EQ("2026-01-01 12:00:00", Text(dlg.StartDateLabel()));
        EXPECT_EQ("2026-01-01 12:00:04", Text(dlg.EndDateLabel()));
        EXPECT_EQ("Current Time: 12:00:00", WhatTheWindowShows(dlg).clock);
        // In the second file the clock still counts from the set's start.
        dlg.OnNext();
        ASSERT_EQ(2u, manager->FileStartTimes().size());
        const REFERENCE_TIME second = manager->FileStartTimes()[1];
        ASSERT_GT(second, kSec);
        (void)QTest::qWaitFor([&] { return manager->GetCurrentMediaTime() >= second; }, 5000);
        SeekTo(dlg, 3 * kSec + kSec / 5);
        EXPECT_EQ("Current Time: 12:00:03", ClockNow(dlg));
    });
}

// An open that fails after a recording played leaves no recording open: the
// window must not go on showing the last one's dates, clock, names and
// slider marks as if they were those of the file that failed.
TEST(RecordingDetails, AFailedOpenLeavesNothingOfTheRecordingBeforeOnShow) {
    const auto dir = bptest::KvzFixture("player-transport-10s",
                                        "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7");
    Drive((dir / "rec.kvz").string(), [](CKVZPlayerDlg& dlg) {
        CPlayerSliderCtrl* slider = dlg.SeekSlider();
        ASSERT_FALSE(slider->TraceMarks().empty());
        ASSERT_EQ("DVR0001", dlg.PanelView()->RecordingText(IDC_DVR_NAME).toStdString());
        // Outlives this function: a box at closing still has somewhere to go.
        auto boxes = std::make_shared<std::vector<std::wstring>>();
        ui::SetMessageBoxResponder([boxes](const std::wstring& text, UINT) {
            boxes->push_back(text);
            return IDOK;
        });
        dlg.OpenFile(L"/nonexistent/folder/rec.kvz");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes->empty() && !dlg.Opening(); }, 20000));
        ASSERT_EQ(1u, boxes->size());
        EXPECT_EQ("Current Time 00:00:00", Text(dlg.CurrentTimeLabel()));
        EXPECT_EQ("Available Time 00:00:00", Text(dlg.AvailableTimeLabel()));
        EXPECT_EQ("", Text(dlg.StartDateLabel()));
        EXPECT_EQ("", Text(dlg.EndDateLabel()));
        EXPECT_EQ("", dlg.PanelView()->RecordingText(IDC_DVR_NAME).toStdString());
        EXPECT_TRUE(slider->TraceMarks().empty());
        EXPECT_EQ(0, slider->SelectionEnd()) << "no part of a recording is available";
        for (QLabel* l : dlg.findChildren<QLabel*>())
            EXPECT_FALSE(l->isVisible() && l->text().contains(QStringLiteral("2026"))) << l->text().toStdString();
    });
}

// A KVZ recording's header start is UTC, shown in the computer's zone; one
// that runs across the change of the clocks in spring shows its end and its
// clock after the change in the hour the clocks showed then.
TEST(RecordingDetails, ClockRunsAcrossTheChangeOfTheClocksAsTheyShowedIt) {
    // 01:59:58 EST; two seconds later the clocks went from 02:00 to 03:00.
    const auto dir = bptest::KvzFixture(
        "details-dst", "--duration 4 --size 160x120 \"$OUT/rec.kvz\" -- --idx --xml --start-date 20260308065958");
    bptest::ScopedXdgHome home;
    setenv("TZ", "America/New_York", 1);
    tzset();
    bptest::DriveOpenRecording({"-file:" + (dir / "rec.kvz").string()}, [](CKVZPlayerDlg& dlg) {
        EXPECT_EQ("2026-03-08 01:59:58", Text(dlg.StartDateLabel()));
        EXPECT_EQ("2026-03-08 03:00:02", Text(dlg.EndDateLabel()));
        dlg.OnPause();
        SeekTo(dlg, 3 * kSec + kSec / 5);
        EXPECT_EQ("Current Time: 03:00:01", ClockNow(dlg));
    });
}

// The window with the frame the window manager puts around it, for a
// picture as large as the screen: title bar and status bar both on screen.
TEST(RecordingDetails, FramedWindowOfAFullHdRecordingFitsTheWorkArea) {
    if (std::getenv("BP_XVFB_WM") == nullptr)
        GTEST_SKIP() << "runs on the test screen with a window manager";
    const std::string hd = bptest::Fixture("details-fhd.mp4",
                                           "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 "
                                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 -f mp4 \"$OUT\"")
                               .string();
    Drive(hd, [](CKVZPlayerDlg& dlg) {
        // The frame is the window manager's, put on once the window shows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.frameGeometry().height() > dlg.geometry().height(); }, 5000))
            << "no frame: the window manager did not manage the window";
        const QRect area = dlg.screen()->availableGeometry();
        // Where the window manager and the layout leave it once both are done.
        const bool fits = QTest::qWaitFor([&] { return area.contains(dlg.frameGeometry()); }, 5000);
        const QRect frame = dlg.frameGeometry();
        EXPECT_TRUE(fits) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height() << " outside " << area.width() << "x" << area.height();
        // The status bar's text is on the screen.
        const QLabel* status = dlg.StatusPane(0);
        EXPECT_TRUE(area.contains(QRect(status->mapToGlobal(QPoint(0, 0)), status->size())))
            << status->text().toStdString();
        // The dialog is laid out for the picture, not left at a small size.
        EXPECT_GT(frame.height(), area.height() * 3 / 4);
    });
}

}  // namespace
