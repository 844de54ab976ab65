// The transport commands, the seek slider and the time texts of the main
// window, driven in process on a generated recording through the real filters.
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "FrameCode.h"
#include "KVZPanelView.h"
#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "TestSupport.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kSec = 10000000;

std::string Recording() {
    const auto dir = bptest::KvzFixture("player-transport-10s",
                                        "--duration 10 \"$OUT/rec.kvz\" -- --idx --xml --trace 17:3 --trace 17:7");
    return (dir / "rec.kvz").string();
}

// Runs the program on the recording and, once it plays, calls `drive` with
// the dialog on the GUI thread; the dialog is closed afterwards.
void DriveOpenRecording(const std::string& files, const std::function<void(CKVZPlayerDlg&)>& drive) {
    bptest::ScopedXdgHome home;
    // The clock reads the header's start (12:00:00) in the computer's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    bptest::DriveOpenRecording({"-file:" + files}, drive);
}

// The picture after a seek comes on its own time on a loaded machine.
void NearWithin(playergraph::CFilterGraphManager& manager, REFERENCE_TIME target) {
    (void)QTest::qWaitFor([&] { return std::llabs(manager.GetCurrentMediaTime() - target) < kSec / 10; }, 5000);
}

std::string Text(QLabel* label) { return label->text().toStdString(); }

// The frame number drawn into the picture the video window shows.
int FrameOnScreen(CKVZPlayerDlg& dlg) {
    const QImage gray = dlg.VideoWindowWidget()->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

// The picture of a command comes on its own time on a loaded machine: waits
// for the frame, then reports what is shown.
int FrameShown(CKVZPlayerDlg& dlg, int expected) {
    (void)QTest::qWaitFor([&] { return FrameOnScreen(dlg) == expected; }, 5000);
    return FrameOnScreen(dlg);
}

TEST(Transport, CommandsMoveThePictureAndTheTimeTextsFollow) {
    DriveOpenRecording(Recording(), [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        EXPECT_EQ("  Tick Marks are 1 Second Apart", Text(dlg.TickLegend()));
        EXPECT_EQ(10, dlg.SeekSlider()->maximum());
        // The trace points show as dots on the slider, the whole recording as available.
        EXPECT_EQ((std::vector<int>{3, 7}), dlg.SeekSlider()->TraceMarks());
        EXPECT_EQ(10, dlg.SeekSlider()->SelectionEnd());
        EXPECT_TRUE(dlg.SeekSlider()->FileMarks().empty());
        const QImage slider = dlg.SeekSlider()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int second : {3, 7}) {
            const int x = dlg.SeekSlider()->MarkCentreX(second);
            EXPECT_EQ(CPlayerSliderCtrl::kMarkColour, slider.pixel(x - 3, CPlayerSliderCtrl::kDotSize / 2)) << second;
        }
        // Without a set the chapter buttons are hidden and answer nothing.
        for (int id : {IDC_PREV, IDC_NEXT}) {
            EXPECT_TRUE(dlg.Button(id)->isHidden()) << id;
            EXPECT_FALSE(dlg.Button(id)->isEnabled()) << id;
        }
        EXPECT_EQ("", dlg.StatusPane(1)->text().trimmed().toStdString());

        dlg.OnPause();
        EXPECT_EQ("Video Mode: Paused", Text(dlg.StatusPane(0)));
        EXPECT_EQ(2, dlg.PlayState());

        dlg.OnSliderReleased(5);
        NearWithin(*manager, 5 * kSec);
        EXPECT_EQ(150, FrameShown(dlg, 150));
        const REFERENCE_TIME atFive = manager->GetCurrentMediaTime();
        EXPECT_NEAR(5.0, double(atFive) / kSec, 0.05);
        dlg.UpdateTimeDisplay(-1);
        EXPECT_EQ("Current Time: 12:00:05", Text(dlg.CurrentTimeLabel()));
        EXPECT_EQ("Available Time: 00:00:05", Text(dlg.AvailableTimeLabel()));
        EXPECT_EQ(5, dlg.SeekSlider()->value());

        // A release beyond the available part does not seek.
        dlg.OnSliderReleased(11);
        QTest::qWait(100);
        EXPECT_EQ(atFive, manager->GetCurrentMediaTime());

        for (int frame = 151; frame <= 153; ++frame) {
            dlg.OnForwardAdvance();
            EXPECT_EQ(frame, FrameShown(dlg, frame)) << "forward step to " << frame;
        }
        dlg.OnReverseAdvance();
        EXPECT_EQ(152, FrameShown(dlg, 152));

        dlg.OnTrace();
        NearWithin(*manager, 7 * kSec);
        EXPECT_EQ(210, FrameShown(dlg, 210)) << "the next trace point after 5 s is the one at 7 s";
        // Past the last trace point the press moves nothing and says so.
        dlg.OnTrace();
        QTest::qWait(200);
        EXPECT_EQ(210, FrameOnScreen(dlg));
        EXPECT_EQ("No trace point after 00:00:07: the picture stays",
                  dlg.findChild<QStatusBar*>()->currentMessage().toStdString());

        // The slider's end is the recording's end, where no picture starts: a
        // release there lands a few pictures before it, as one beyond it would.
        dlg.OnSliderReleased(10);
        EXPECT_EQ(296, FrameShown(dlg, 296));
        EXPECT_EQ(296, int(manager->GetCurrentMediaTime() * 30 / kSec));

        dlg.OnBeg();
        NearWithin(*manager, 0);
        EXPECT_EQ(0, FrameShown(dlg, 0));
        dlg.UpdateTimeDisplay(-1);
        EXPECT_EQ("Current Time: 12:00:00", Text(dlg.CurrentTimeLabel()));
        dlg.OnTrace();
        EXPECT_EQ(90, FrameShown(dlg, 90)) << "from the start, Trace goes to the first trace point";

        dlg.OnEnd();
        EXPECT_EQ(299, FrameShown(dlg, 299)) << "End shows the last frame";
        EXPECT_EQ("Video Mode: Stopped", Text(dlg.StatusPane(0)));
        // The graph's own report of its state reaches the play state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 1; }, 3000)) << dlg.PlayState();
        EXPECT_EQ("Video Mode: Stopped", Text(dlg.StatusPane(0)));
        EXPECT_TRUE(dlg.Button(IDC_PLAY)->isEnabled());
        EXPECT_FALSE(dlg.Button(IDC_PAUSE)->isEnabled());
        dlg.UpdateTimeDisplay(-1);
        EXPECT_EQ("Available Time: 00:00:00", Text(dlg.AvailableTimeLabel()));

        // Stopped, a seek shows the picture at its time and stays stopped.
        dlg.OnBeg();
        EXPECT_EQ(0, FrameShown(dlg, 0));
        EXPECT_LT(manager->GetCurrentMediaTime(), kSec / 10);
        QTest::qWait(300);
        EXPECT_EQ(1, dlg.PlayState());
        dlg.OnEnd();
        EXPECT_EQ(299, FrameShown(dlg, 299));

        // Play after End starts again at the beginning.
        dlg.OnPlay();
        EXPECT_EQ("Video Mode: Playing", Text(dlg.StatusPane(0)));
        // Play does not wait for the first picture: it comes on its own time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) < 90; }, 5000))
            << "playback went on from the end: frame " << FrameOnScreen(dlg);
        EXPECT_LT(manager->GetCurrentMediaTime(), 3 * kSec) << "playback went on from the end";
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 5; }, 3000)) << dlg.PlayState();
    });
}

TEST(Transport, PlayAfterStopGoesOnFromTheUsersOwnSeek) {
    // Stop marks the next Play to start again from the beginning; a seek the
    // user makes afterwards is where Play must go on from instead.
    DriveOpenRecording(Recording(), [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        struct Seek {
            const char* name;
            std::function<void()> run;
            int frame;  // the picture the seek shows
        };
        const Seek seeks[] = {
            {"slider", [&] { dlg.OnSliderReleased(5); }, 150},
            {"trace point", [&] { dlg.OnTrace(); }, 210},  // the one at 7 s
            {"frame step", [&] { dlg.OnForwardAdvance(); }, -1},
        };
        for (const Seek& seek : seeks) {
            SCOPED_TRACE(seek.name);
            dlg.OnStop();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 1; }, 3000));
            const int stoppedAt = FrameOnScreen(dlg);
            seek.run();
            // A step from where Stop left shows a picture near it, whichever.
            const int frame = seek.frame >= 0 ? FrameShown(dlg, seek.frame) : FrameShown(dlg, stoppedAt + 1);
            if (seek.frame >= 0) {
                EXPECT_EQ(seek.frame, frame);
            }
            ASSERT_GT(frame, 30) << "each case starts where the last one played to";
            dlg.OnPlay();
            EXPECT_EQ("Video Mode: Playing", Text(dlg.StatusPane(0)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) > frame; }, 3000));
            EXPECT_GE(FrameOnScreen(dlg), frame) << "Play started again from the beginning";
            EXPECT_GE(manager->GetCurrentMediaTime(), REFERENCE_TIME(frame) * kSec / 30);
        }
    });
}

TEST(Transport, PlayAfterStopStartsAgainFromTheFirstPicture) {
    // The rewind only moves the position; the run cues the first picture.
    DriveOpenRecording(Recording(), [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        ASSERT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) > 45; }, 5000)) << "the recording plays";
        dlg.OnStop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.PlayState() == 1; }, 3000));
        const int stoppedAt = FrameOnScreen(dlg);
        ASSERT_GT(stoppedAt, 45);
        dlg.OnPlay();
        EXPECT_EQ("Video Mode: Playing", Text(dlg.StatusPane(0)));
        // The first pictures after Play are the recording's first ones, not the stopped one's successors.
        EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) >= 0 && FrameOnScreen(dlg) < 30; }, 5000))
            << "Play went on from frame " << stoppedAt << "; now showing " << FrameOnScreen(dlg);
        EXPECT_LT(manager->GetCurrentMediaTime(), 2 * kSec) << "playback went on from where Stop left it";
        EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) > 30; }, 5000)) << "playback goes on";
        EXPECT_EQ(5, dlg.PlayState());
    });
}

TEST(Transport, BackwardStepsInsideTheLastGroupOfPicturesShowThePreviousFrame) {
    // Key frames every 30 frames: the last group runs from frame 270 to 299,
    // past the index's last entry. Stepping back there asks the indexer for
    // a position it has no entry for; each step must still show the frame
    // before, into the previous group too.
    DriveOpenRecording(Recording(), [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        dlg.OnPause();
        // In the middle of the last group, straight after a seek.
        ASSERT_TRUE(SUCCEEDED(manager->SetCurrentMediaTime(285 * kSec / 30, -1)));
        EXPECT_EQ(285, FrameShown(dlg, 285));
        dlg.OnReverseAdvance();
        EXPECT_EQ(284, FrameShown(dlg, 284));
        // From its key frame, stepped forward and back across it.
        dlg.OnSliderReleased(9);
        NearWithin(*manager, 9 * kSec);
        EXPECT_EQ(270, FrameShown(dlg, 270));
        for (int frame = 271; frame <= 272; ++frame) {
            dlg.OnForwardAdvance();
            EXPECT_EQ(frame, FrameShown(dlg, frame)) << "forward step to " << frame;
        }
        for (int frame = 271; frame >= 269; --frame) {
            dlg.OnReverseAdvance();
            EXPECT_EQ(frame, FrameShown(dlg, frame)) << "backward step to " << frame;
        }
        // The graph's state changes reach the window as events, after the
        // picture: the last one the steps left is paused.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dlg.StatusPane(0)) == "Video Mode: Paused"; }, 5000))
            << Text(dlg.StatusPane(0));
        auto* bar = dlg.findChild<QStatusBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ("", bar->currentMessage().toStdString()) << "the steps that moved say nothing";

        // At the first picture the step has nowhere to go: the picture stays,
        // with its read-out in the panel, and the status bar says why.
        dlg.OnBeg();
        NearWithin(*manager, 0);
        EXPECT_EQ(0, FrameShown(dlg, 0));
        QLabel* latitude = dlg.PanelView()->ValueText(IDC_LATITUDE);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !latitude->text().isEmpty(); }, 3000)) << "no read-out";
        const std::string readout = latitude->text().toStdString();
        dlg.OnReverseAdvance();
        EXPECT_EQ("Frame back: no earlier picture can be shown (this is the first picture that can be decoded)",
                  bar->currentMessage().toStdString());
        QTest::qWait(200);
        EXPECT_EQ(0, FrameOnScreen(dlg));
        EXPECT_EQ(readout, latitude->text().toStdString()) << "the first picture's read-out was cleared";

        // At the last picture a forward step has nowhere to go either.
        ASSERT_TRUE(SUCCEEDED(manager->SetCurrentMediaTime(299 * kSec / 30 + 1, -1)));
        EXPECT_EQ(299, FrameShown(dlg, 299));
        dlg.OnForwardAdvance();
        EXPECT_EQ("Frame forward: no later picture can be shown (this is the last picture)",
                  bar->currentMessage().toStdString());
        QTest::qWait(200);
        EXPECT_EQ(299, FrameOnScreen(dlg));
        // That step stopped at the end, as End does: Play starts again from
        // the beginning rather than ending at once on the last picture.
        dlg.OnPlay();
        EXPECT_TRUE(QTest::qWaitFor([&] { return FrameOnScreen(dlg) >= 0 && FrameOnScreen(dlg) < 90; }, 5000))
            << "Play went on from the last picture: frame " << FrameOnScreen(dlg);
    });
}

TEST(Transport, SetOfTwoRecordingsMovesBetweenItsChapters) {
    const auto dir = bptest::KvzFixture("player-transport-set", "--duration 4 \"$OUT/rec.kvz\" -- --idx --xml --set 2");
    const std::string files = (dir / "rec-1.kvz").string() + ";" + (dir / "rec-2.kvz").string();
    DriveOpenRecording(files, [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        const auto chapter = [&] { return dlg.StatusPane(1)->text().toStdString(); };
        EXPECT_FALSE(dlg.Button(IDC_PREV)->isHidden());
        EXPECT_FALSE(dlg.Button(IDC_NEXT)->isHidden());
        // On the first file only Next leads somewhere.
        dlg.OnKickIdle();
        EXPECT_FALSE(dlg.Button(IDC_PREV)->isEnabled());
        EXPECT_TRUE(dlg.Button(IDC_NEXT)->isEnabled());
        ASSERT_EQ(2u, manager->FileStartTimes().size());
        EXPECT_EQ(2u, dlg.SeekSlider()->FileMarks().size()) << "a tick where each file begins";
        dlg.OnPause();
        EXPECT_EQ("Current Chapter:  1 of 2", chapter());
        dlg.OnPrev();  // on the first file
        EXPECT_EQ("Current Chapter:  1 of 2", chapter());

        dlg.OnNext();
        EXPECT_EQ("Current Chapter:  2 of 2", chapter());
        NearWithin(*manager, manager->FileStartTimes()[1]);
        EXPECT_NEAR(double(manager->FileStartTimes()[1]) / kSec, double(manager->GetCurrentMediaTime()) / kSec, 0.1);
        dlg.OnNext();  // on the last file
        EXPECT_EQ("Current Chapter:  2 of 2", chapter());
        dlg.OnKickIdle();
        EXPECT_TRUE(dlg.Button(IDC_PREV)->isEnabled());
        EXPECT_FALSE(dlg.Button(IDC_NEXT)->isEnabled());

        dlg.OnPrev();
        EXPECT_EQ("Current Chapter:  1 of 2", chapter());
        NearWithin(*manager, 0);
        EXPECT_LT(manager->GetCurrentMediaTime(), kSec / 10);

        // A single recording opened after the set has no chapter buttons.
        const std::string single = Recording();
        dlg.OpenFile(std::wstring(single.begin(), single.end()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.Opening() && dlg.PlayState() == 5; }, 30000));
        for (int id : {IDC_PREV, IDC_NEXT}) {
            EXPECT_TRUE(dlg.Button(id)->isHidden()) << id;
            EXPECT_FALSE(dlg.Button(id)->isEnabled()) << id;
        }
        EXPECT_EQ("", chapter());
    });
}

// A file of a set that holds nothing (its start cannot be read) is never
// named the chapter playing, and Prev and Next pass over it, saying so: its
// start, -1, would otherwise seek to the set's first picture under its name.
TEST(Transport, AFileOfASetThatHoldsNoPictureIsPassedOverAndNeverTheChapterShown) {
    const auto dir = bptest::KvzFixture("player-transport-set", "--duration 4 \"$OUT/rec.kvz\" -- --idx --xml --set 2");
    bptest::TempDir empty;
    bptest::WriteFile(empty / "blank.kvz", "");
    const std::string files =
        (dir / "rec-1.kvz").string() + ";" + (empty / "blank.kvz").string() + ";" + (dir / "rec-2.kvz").string();
    DriveOpenRecording(files, [](CKVZPlayerDlg& dlg) {
        auto* manager = dlg.GraphManager();
        const auto chapter = [&] { return dlg.StatusPane(1)->text().toStdString(); };
        auto* bar = dlg.findChild<QStatusBar*>();
        ASSERT_NE(bar, nullptr);
        const std::vector<REFERENCE_TIME> starts = manager->FileStartTimes();
        ASSERT_EQ(3u, starts.size());
        ASSERT_EQ(-1, starts[1]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->GetCurrentMediaTime() > kSec / 2; }, 10000));
        EXPECT_EQ("Current Chapter:  1 of 3", chapter()) << "half a second into the first file";
        dlg.OnPause();

        dlg.OnNext();
        EXPECT_EQ("Current Chapter:  3 of 3", chapter());
        NearWithin(*manager, starts[2]);
        EXPECT_NEAR(double(starts[2]) / kSec, double(manager->GetCurrentMediaTime()) / kSec, 0.1);
        EXPECT_EQ("Went to file 3: file 2 (blank.kvz) holds no picture that could be read",
                  bar->currentMessage().toStdString());

        dlg.OnPrev();
        EXPECT_EQ("Current Chapter:  1 of 3", chapter());
        NearWithin(*manager, 0);
        EXPECT_LT(manager->GetCurrentMediaTime(), kSec / 10);
        EXPECT_EQ("Went to file 1: file 2 (blank.kvz) holds no picture that could be read",
                  bar->currentMessage().toStdString());
    });
}

TEST(Transport, MinuteLongRecordingGetsMinuteTicks) {
    // Past a minute the ticks are a minute apart, and the range is the
    // recording's rounded length.
    const auto dir = bptest::KvzFixture("player-transport-61s", "--duration 61 --size 160x120 \"$OUT/rec.kvz\" -- --idx");
    DriveOpenRecording((dir / "rec.kvz").string(), [](CKVZPlayerDlg& dlg) {
        EXPECT_EQ("  Tick Marks are 1 Minute Apart", Text(dlg.TickLegend()));
        EXPECT_EQ(61, dlg.SeekSlider()->maximum());
        EXPECT_EQ(60, dlg.SeekSlider()->pageStep());
    });
}

}  // namespace
