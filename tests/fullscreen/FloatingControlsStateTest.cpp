// The floating controls of full screen on a generated recording of two
// cameras, driven in process: what the metadata panel's camera buttons and the
// bar's Mute say must be what the player does, also after the camera was
// switched or another recording was opened under them.
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FrameCode.h"
#include "FullScreenWnd.h"
#include "FullscreenMetadataPanelDlg.h"
#include "FullscreenVideoControlsDlg.h"
#include "KVZBitmapButton.h"
#include "KVZPanelView.h"
#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "TestSupport.h"
#include "TransportButtons.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second
constexpr int kFramePaused = 45;
constexpr int kCamera2Delay = 30;  // frames: camera 2 starts a second later

std::string TwoCameras() {
    return (bptest::KvzFixture("fullscreen-two-cameras",
                               "--duration 4 --two-cameras --video2-start 1 --size 640x480 \"$OUT/rec.kvz\" -- --idx "
                               "--xml") /
            "rec.kvz")
        .string();
}

// The frame code the picture shows, once a grab settles on a wanted one.
int CodeShown(QWidget* video, const std::function<bool(int)>& wanted) {
    int code = -1;
    (void)QTest::qWaitFor(
        [&] {
            const QImage gray =
                video->screen()->grabWindow(video->winId()).toImage().convertToFormat(QImage::Format_Grayscale8);
            code = framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
            return wanted(code);
        },
        5000);
    return code;
}

std::string OneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString(); }

TEST(FloatingControls, SayWhatThePictureAndTheSoundAre) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + TwoCameras()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        CKVZPanelView& side = *dlg.PanelView();
        QWidget* video = dlg.VideoWindowWidget();
        ASSERT_TRUE(QTest::qWaitFor([&] { return side.CameraButton()->isEnabled(); }, 5000));
        dlg.OnPause();
        dlg.GraphManager()->SetCurrentMediaTime(kFramePaused * kFrame + kFrame / 4,
                                                dlg.GraphManager()->RefreshDuration());
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        QMouseEvent move(QEvent::MouseMove, QPointF(700, 500), video->mapToGlobal(QPointF(700, 500)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(video, &move);
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, panel);
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        EXPECT_EQ(kFramePaused, CodeShown(video, [](int code) { return code == kFramePaused; }));

        // Each press switches the camera; the button then offers the other one.
        const struct {
            int camera;
            const char* next;
        } presses[] = {{1, "Switch to Camera 1"}, {0, "Switch to Camera 2"}};
        for (const auto& press : presses) {
            dlg.OnKickIdle();
            ASSERT_TRUE(panel->CameraButton()->isEnabled());
            QTest::mouseClick(panel->CameraButton(), Qt::LeftButton);
            const int wanted = press.camera == 1 ? kFramePaused - kCamera2Delay : kFramePaused;
            EXPECT_EQ(wanted, CodeShown(video, [&](int code) { return code == wanted; })) << press.camera;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    dlg.OnKickIdle();
                    return OneLine(panel->CameraButton()->text()) == press.next;
                },
                3000))
                << press.camera << ": the button says " << OneLine(panel->CameraButton()->text());
            EXPECT_EQ(press.next, side.CameraButtonText().toStdString());
        }

        // Camera 2, an inset chosen on the panel and the sound muted on the
        // bar, then the recording opened again under them: it starts on camera
        // 1 without an inset and with its sound on, and the controls say so.
        QTest::mouseClick(panel->CameraButton(), Qt::LeftButton);
        panel->PipButton()->menu()->actions()[PIP_TOP_RIGHT_LARGE]->trigger();
        ASSERT_EQ(int(PIP_TOP_RIGHT_LARGE), side.PipMode());
        const int volume = dlg.GraphManager()->Volume();
        ASSERT_GT(volume, 0);
        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        ASSERT_TRUE(side.Muted());
        ASSERT_TRUE(bar->ShowsMuted());
        dlg.OpenFile(QString::fromStdString(TwoCameras()).toStdWString());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !dlg.Opening() && dlg.GraphManager()->IsOpen() && dlg.PlayState() == 5; }, 20000));
        ASSERT_EQ(panel, mode.MetadataPanel());
        ASSERT_EQ(bar, mode.Controls());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                dlg.OnKickIdle();
                return side.PipMode() == PIP_OFF && dlg.GraphManager()->ShownCamera() == 0 &&
                       side.CameraButtonText() == "Switch to Camera 2";
            },
            5000));
        dlg.OnKickIdle();
        EXPECT_EQ(PipModeButtonText(PIP_OFF), panel->PipButton()->text().toStdString());
        EXPECT_EQ("Switch to Camera 2", OneLine(panel->CameraButton()->text()));
        EXPECT_FALSE(side.Muted());
        EXPECT_FALSE(bar->ShowsMuted());
        EXPECT_EQ(volume, bar->VolumeSlider()->value());
        // The bar's Mute then silences the sound, as it says it will.
        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        EXPECT_TRUE(side.Muted());
        EXPECT_TRUE(bar->ShowsMuted());
        dlg.OnPause();
    });
}

// A single recording opened from full screen after a set: the bar, made for
// the set, must not go on offering the set's Prev and Next, which then do
// nothing, and its row stays centred without them.
TEST(FloatingControls, BarDropsPrevAndNextWhenASingleRecordingFollowsASet) {
    bptest::ScopedXdgHome home;
    const auto set = bptest::KvzFixture("floating-controls-set",
                                        "--duration 4 --size 160x120 --no-audio \"$OUT/rec.kvz\" -- --idx --xml --set 2");
    bptest::DriveOpenRecording(
        {"-file:" + (set / "rec-1.kvz").string() + ";" + (set / "rec-2.kvz").string()}, [&](CKVZPlayerDlg& dlg) {
            CFullScreenMode& mode = *dlg.FullScreen();
            QWidget* video = dlg.VideoWindowWidget();
            dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
            QMouseEvent move(QEvent::MouseMove, QPointF(700, 500), video->mapToGlobal(QPointF(700, 500)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(video, &move);
            CFullscreenVideoControlsDlg* bar = mode.Controls();
            ASSERT_NE(nullptr, bar);
            dlg.OnKickIdle();
            EXPECT_TRUE(bar->Button(IDC_NEXT)->isVisible());
            EXPECT_TRUE(bar->Button(IDC_NEXT)->isEnabled());

            dlg.OpenFile((set / "rec-2.kvz").wstring());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !dlg.Opening() && dlg.GraphManager()->IsOpen() && dlg.PlayState() == 5; }, 20000));
            ASSERT_EQ(bar, mode.Controls());
            dlg.OnKickIdle();
            for (int id : {IDC_PREV, IDC_NEXT}) {
                EXPECT_FALSE(bar->Button(id)->isVisible()) << id;
                EXPECT_FALSE(bar->Button(id)->isEnabled()) << id;
            }
            const int rowLeft = bar->Button(IDC_BEG)->x();
            const int rowRight = bar->Button(IDC_END)->geometry().right() + 1;
            EXPECT_NEAR(bar->width() - rowRight, rowLeft, 1);
            dlg.OnPause();
        });
}

}  // namespace
