// The player in full screen on generated recordings, driven in process: the
// picture's place and bars, the way back into the dialog, and the floating
// transport bar and metadata panel running the dialog's commands.
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "FrameCode.h"
#include "FullScreenWnd.h"
#include "FullscreenMetadataPanelDlg.h"
#include "FullscreenVideoControlsDlg.h"
#include "GraphManagerTestAccess.h"
#include "KVZBitmapButton.h"
#include "KVZCheckBox.h"
#include "MetadataText.h"
#include "PlayerDlg.h"
#include "PlayerDriver.h"
#include "PlayerSliderCtrl.h"
#include "KVZPanelView.h"
#include "StatusLamp.h"
#include "TestSupport.h"
#include "VideoWindow.h"
#include "dshow/ControlInterfaces.h"
#include "ui/MessageBox.h"

namespace {

using namespace playerui;

constexpr REFERENCE_TIME kSec = 10000000;
constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second
constexpr LONG kSilence = -10000;

std::string Recording640() {
    return (bptest::KvzFixture("fullscreen-640-trace", "--duration 6 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx "
                                                       "--xml --trace 17:2 --trace 17:4") /
            "rec.kvz")
        .string();
}

std::string RecordingHdHeading400() {
    return (bptest::KvzFixture("fullscreen-hd",
                               "--duration 3 --gop 15 --size 1280x720 \"$OUT/rec.kvz\" -- --idx --xml --heading 400") /
            "rec.kvz")
        .string();
}

// The picture runs two seconds before the first metadata record.
std::string RecordingLateMetadata() {
    return (bptest::KvzFixture("fullscreen-late-metadata",
                               "--duration 3 --gop 15 --size 640x480 \"$OUT/rec.kvz\" -- --idx --xml --metadata-from 2") /
            "rec.kvz")
        .string();
}

// A recorder that writes 40-byte records: position, speed and heading, no
// radar speeds and no triggers.
std::string RecordingShortMetadata() {
    return (bptest::KvzFixture("fullscreen-short-metadata",
                               "--duration 2 --gop 15 --size 640x480 --no-audio \"$OUT/rec.kvz\" -- --idx --xml "
                               "--metadata-size 40") /
            "rec.kvz")
        .string();
}

// The floating panel's values and the side panel's boxes that show the same.
using PanelValue = CFullscreenMetadataPanelDlg::Value;
constexpr std::pair<PanelValue, int> kValueRows[] = {
    {PanelValue::Latitude, IDC_LATITUDE},        {PanelValue::Longitude, IDC_LONGITUDE},
    {PanelValue::Heading, IDC_HEADING},          {PanelValue::Speed, IDC_SPEED},
    {PanelValue::RadarTarget, IDC_RADAR_TARGET}, {PanelValue::RadarPatrol, IDC_RADAR_PATROL},
    {PanelValue::RadarLock, IDC_RADAR_LOCK}};

CVideoWindow& Video(CKVZPlayerDlg& dlg) { return *static_cast<CVideoWindow*>(dlg.VideoWindowWidget()); }

int GraphFrame(CKVZPlayerDlg& dlg) { return int((dlg.GraphManager()->GetCurrentMediaTime() + kFrame / 2) / kFrame); }

// Paused: waits until the window has painted the picture the graph reports.
void WaitForShownPicture(CKVZPlayerDlg& dlg) {
    (void)QTest::qWaitFor(
        [&] { return std::llabs(Video(dlg).ShownPictureTime() - dlg.GraphManager()->GetCurrentMediaTime()) < kFrame / 2; },
        3000);
    QTest::qWait(100);
}

QImage Grab(QWidget* window) { return window->screen()->grabWindow(window->winId()).toImage(); }

int FrameCodeIn(const QImage& shot, const QRect& picture) {
    const QImage gray = shot.copy(picture).convertToFormat(QImage::Format_Grayscale8);
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

std::string RecordingMp4() {
    return bptest::Fixture("fullscreen-mp4.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30:duration=3 -f lavfi -i "
                           "sine=frequency=440:duration=3 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 -bf 0 "
                           "-c:a aac -b:a 64k -f mp4 \"$OUT\"")
        .string();
}

// A pointer movement over the picture, as the window system delivers it.
void MoveOver(QWidget* video, QPoint local) {
    QMouseEvent move(QEvent::MouseMove, local, video->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(video, &move);
}

void Drag(QWidget* panel, QPoint grab, QPoint globalTo) {
    const QPoint from = panel->mapToGlobal(grab);
    QMouseEvent press(QEvent::MouseButtonPress, grab, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &press);
    QMouseEvent move(QEvent::MouseMove, panel->mapFromGlobal(globalTo), globalTo, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, panel->mapFromGlobal(globalTo), globalTo, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &release);
}

// Press at one x, drag to another, run `held` with the button still down, release.
void SliderDrag(QWidget* slider, int fromX, int toX, const std::function<void()>& held) {
    const int y = slider->height() / 2;
    const auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint at(x, y);
        QMouseEvent event(type, at, slider->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
        QCoreApplication::processEvents();  // the slider posts its notifications
    };
    send(QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, toX, Qt::NoButton, Qt::LeftButton);
    held();
    send(QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton);
}

void Click(CKVZPlayerDlg& dlg, QAbstractButton* button) {
    dlg.OnKickIdle();  // the idle pass: the bar's buttons follow the dialog's enabling
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

LONG RendererVolume(CKVZPlayerDlg& dlg) {
    IBasicAudio* audio = nullptr;
    LONG level = 1;
    if (SUCCEEDED(playergraph::CGraphManagerTestAccess::MediaControl(*dlg.GraphManager())->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)))) {
        audio->get_Volume(&level);
        audio->Release();
    }
    return level;
}

// The window the modal dialog that `trigger` brings up stands above (its
// transient parent), or null when none came up; the dialog is closed.
QWindow* ModalDialogParent(const std::function<void()>& trigger) {
    QWindow* parent = nullptr;
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen)
            return;
        seen = true;
        poll.stop();
        parent = modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll.start();
    trigger();
    (void)QTest::qWaitFor([&] { return seen && QApplication::activeModalWidget() == nullptr; }, 5000);
    return parent;
}

TEST(FullScreen, AcceleratorsActWhereverTheFocusIsAndTheirDialogsStandAboveThePicture) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        QTest::keyClick(&dlg, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(mode.InFullScreen());
        QWidget* popup = mode.Popup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        QWidget* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        dlg.OnPause();

        // Each command's dialog, from a key pressed on the picture, on the
        // floating bar or in the dialog behind, belongs to the full-screen window.
        struct Key {
            const char* command;
            Qt::Key key;
            QWidget* focus;
        };
        const Key keys[] = {{"About", Qt::Key_A, popup},         {"Quality Settings", Qt::Key_Q, bar},
                            {"Save Snapshot", Qt::Key_S, popup}, {"Open File", Qt::Key_O, popup},
                            {"About, dialog focused", Qt::Key_A, &dlg}};
        for (const Key& k : keys) {
            SCOPED_TRACE(k.command);
            dlg.OnKickIdle();
            QWindow* parent = ModalDialogParent([&] { QTest::keyClick(k.focus, k.key, Qt::ControlModifier); });
            EXPECT_EQ(popup->windowHandle(), parent) << "no dialog, or one behind the picture";
            EXPECT_TRUE(mode.InFullScreen());
        }

        // Map-It from the picture shows the map window.
        ASSERT_NE(nullptr, dlg.MapWindow());
        QTest::keyClick(popup, Qt::Key_M, Qt::ControlModifier);
        EXPECT_TRUE(dlg.MapWindow()->isVisible());
        dlg.MapWindow()->hide();

        // Escape leaves full screen from the dialog behind it too.
        QTest::keyClick(&dlg, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        // Exit from the picture closes the player.
        QTest::keyClick(&dlg, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(mode.InFullScreen());
        QTest::keyClick(mode.Popup(), Qt::Key_X, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
    });
}

// Whether `label` shows its whole text: wide and tall enough for it in its
// own font, and inside its window.
void ExpectWholeText(const QLabel* label) {
    const QSize text = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    EXPECT_GE(label->contentsRect().width(), text.width()) << label->text().toStdString();
    EXPECT_GE(label->contentsRect().height(), text.height()) << label->text().toStdString();
    EXPECT_TRUE(label->window()->rect().contains(QRect(label->mapTo(label->window(), QPoint(0, 0)), label->size())))
        << label->text().toStdString();
}

// Whether `shot` holds a pixel of `colour` (the text's ink, say).
bool HasColour(const QImage& shot, QRgb colour) {
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if ((rgb.pixel(x, y) & 0xffffffu) == (colour & 0xffffffu))
                return true;
    return false;
}

TEST(FullScreen, BarAndMetadataPanelShowTheirTextsWholeAndLevel) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, bar);
        ASSERT_NE(nullptr, panel);
        dlg.OnKickIdle();
        // The six-second recording's legend is longer than the one the bar is made with.
        EXPECT_EQ("  Tick Marks are 1 Second Apart", bar->TickLegend()->text().toStdString());
        for (const QLabel* label : {bar->TickLegend(), bar->CurrentTimeLabel(), bar->AvailableTimeLabel()})
            ExpectWholeText(label);
        EXPECT_NEAR(bar->width() / 2, bar->TickLegend()->geometry().center().x(), 1) << "the legend stays centred";

        // The longest corner name shows whole on its button.
        panel->ChoosePipMode(8);
        EXPECT_EQ("Bottom Right Small", panel->PipButton()->text().toStdString());
        EXPECT_GE(panel->PipButton()->width(), panel->PipButton()->sizeHint().width());
        // Each text whole, clear of its value and level with it.
        using V = CFullscreenMetadataPanelDlg::Value;
        for (V v : {V::Latitude, V::Longitude, V::Heading, V::Speed, V::RadarTarget, V::RadarPatrol, V::RadarLock}) {
            const QLabel* text = panel->TextLabel(v);
            const QLabel* value = panel->ValueLabel(v);
            SCOPED_TRACE(text->text().toStdString());
            ExpectWholeText(text);
            EXPECT_LT(text->x() + text->fontMetrics().horizontalAdvance(text->text()), value->x()) << "runs into its value";
            EXPECT_NEAR(value->geometry().center().y(), text->geometry().center().y(), 1) << "not level with its value";
        }
        // The trigger names read in the panel's ink, not greyed with their lamps.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        const QRgb ink = panel->palette().color(QPalette::Active, QPalette::WindowText).rgb();
        ASSERT_NE(ink, panel->palette().color(QPalette::Disabled, QPalette::WindowText).rgb());
        const char* names[] = {"Lights", "Siren", "Brakes", "Aux1", "Aux2"};
        for (int i = 0; i < 5; ++i) {
            QLabel* name = panel->TriggerText(i);
            ASSERT_NE(nullptr, name) << names[i];
            EXPECT_EQ(names[i], name->text().toStdString());
            ExpectWholeText(name);
            EXPECT_TRUE(HasColour(name->grab().toImage(), ink)) << names[i] << " is not drawn in the panel's ink";
            EXPECT_FALSE(panel->Trigger(i)->isEnabled()) << "a lamp the user could set";
        }
    });
}

// Two monitors of different sizes side by side: full screen covers the
// monitor the dialog is on, and what opens from there stays on it.
TEST(FullScreen, OnTheSecondMonitorFullScreenAndItsDialogsStayOnIt) {
    if (QGuiApplication::screens().size() < 2)
        GTEST_SKIP() << "runs on the two-monitor test platform";
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        QScreen* first = QGuiApplication::primaryScreen();
        QScreen* second = nullptr;
        for (QScreen* s : QGuiApplication::screens())
            if (s != first)
                second = s;
        ASSERT_NE(nullptr, second);
        ASSERT_NE(first->geometry().size(), second->geometry().size());
        // The player starts centred on its own monitor.
        const QRect start = dlg.frameGeometry();
        EXPECT_TRUE(first->availableGeometry().contains(start));
        EXPECT_NEAR(first->availableGeometry().center().x(), start.center().x(), 2);

        // Moved to the second monitor, full screen covers that monitor only.
        const QRect area = second->geometry();
        dlg.move(area.topLeft() + QPoint(40, 40));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.screen() == second; }, 3000));
        CFullScreenMode& mode = *dlg.FullScreen();
        QTest::keyClick(&dlg, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(mode.InFullScreen());
        QWidget* popup = mode.Popup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 3000));
        EXPECT_EQ(area, popup->geometry());
        QWidget* video = dlg.VideoWindowWidget();
        const QRect picture(video->mapToGlobal(QPoint(0, 0)), video->size());
        EXPECT_TRUE(area.contains(picture));
        EXPECT_TRUE(picture.width() == area.width() || picture.height() == area.height()) << "not fitted to the monitor";
        // The floating bar and a dialog opened there stay on that monitor.
        MoveOver(video, QPoint(picture.width() / 2, picture.height() / 2));
        ASSERT_NE(nullptr, mode.Controls());
        EXPECT_TRUE(area.contains(mode.Controls()->geometry()));
        QRect about;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                poll.stop();
                about = box->geometry();
                box->reject();
            }
        });
        poll.start();
        QTest::keyClick(popup, Qt::Key_A, Qt::ControlModifier);
        poll.stop();
        ASSERT_FALSE(about.isNull()) << "no About box";
        EXPECT_TRUE(area.contains(about)) << "the About box left the monitor, at " << about.x() << "," << about.y();
        QTest::keyClick(popup, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(second, dlg.screen());
        EXPECT_EQ(start.size(), dlg.frameGeometry().size()) << "the dialog came back at another size";
    });
}

TEST(FullScreen, PictureIsPillarboxedAndComesBackToItsPlaceHoweverFullScreenEnds) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        QWidget* video = dlg.VideoWindowWidget();
        QWidget* const parent = video->parentWidget();
        const QRect place = video->geometry();

        QTest::keyClick(&dlg, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(mode.InFullScreen());
        QWidget* popup = mode.Popup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        EXPECT_EQ(QRect(0, 0, 1920, 1080), popup->geometry());
        EXPECT_EQ(popup, video->parentWidget());
        const QRect picture(240, 0, 1440, 1080);
        EXPECT_EQ(picture, video->geometry());

        // Paused and stepped, the picture shows the frame the graph reports.
        dlg.OnPause();
        dlg.OnForwardAdvance();
        WaitForShownPicture(dlg);
        const QImage shot = Grab(popup);
        ASSERT_EQ(QSize(1920, 1080), shot.size());
        for (QPoint bar : {QPoint(0, 540), QPoint(239, 1079), QPoint(1680, 0), QPoint(1919, 540)})
            EXPECT_EQ(qRgb(0, 0, 0), shot.pixel(bar) | 0xff000000u) << bar.x() << "," << bar.y();
        EXPECT_EQ(GraphFrame(dlg), FrameCodeIn(shot, picture));

        // Escape: back at its place, still paused on the same picture.
        const REFERENCE_TIME paused = dlg.GraphManager()->GetCurrentMediaTime();
        QTest::keyClick(popup, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(parent, video->parentWidget());
        EXPECT_EQ(place, video->geometry());
        EXPECT_TRUE(video->isVisible());
        QTest::qWait(300);
        EXPECT_EQ(2, dlg.PlayState());
        EXPECT_EQ(paused, dlg.GraphManager()->GetCurrentMediaTime());

        // Playing: in by the menu item, out by a double click, still playing.
        dlg.OnPlay();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        QTest::mouseDClick(video, Qt::LeftButton, Qt::NoModifier, QPoint(700, 500));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(place, video->geometry());
        EXPECT_EQ(5, dlg.PlayState());
        const REFERENCE_TIME before = dlg.GraphManager()->GetCurrentMediaTime();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.GraphManager()->GetCurrentMediaTime() > before; }, 2000));
        dlg.OnPause();

        // The full-screen window closed as a window (Alt+F4, the window
        // manager): the picture comes back, rather than going with it.
        QTest::keyClick(&dlg, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(mode.InFullScreen());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        mode.Popup()->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(parent, video->parentWidget());
        EXPECT_EQ(place, video->geometry());
        EXPECT_TRUE(video->isVisible());
    });
}

// Opens `path` as File > Open does and waits until it plays.
void OpenAndPlay(CKVZPlayerDlg& dlg, const std::string& path) {
    dlg.OpenFile(QString::fromStdString(path).toStdWString());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !dlg.Opening() && dlg.GraphManager()->IsOpen() && dlg.PlayState() == 5; }, 20000))
        << path;
}

// A recording of another frame shape and kind opened from full screen: the
// dialog lays itself out for it, but the picture stays fitted to the screen,
// the floating panels follow its kind, and the picture comes back to the
// dialog's place for the new shape.
TEST(FullScreen, RecordingOfAnotherShapeAndKindOpenedInFullScreenIsFittedAndComesBackToItsPlace) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + RecordingMp4()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        QWidget* video = dlg.VideoWindowWidget();
        const QRect mp4Place = video->geometry();
        OpenAndPlay(dlg, Recording640());
        // The dialog lays itself out for the new shape once its mode is known.
        ASSERT_TRUE(QTest::qWaitFor([&] { return video->geometry() != mp4Place; }, 2000));
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        ASSERT_EQ(QRect(240, 0, 1440, 1080), video->geometry());
        MoveOver(video, QPoint(700, 500));
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        ASSERT_NE(nullptr, mode.MetadataPanel());

        OpenAndPlay(dlg, RecordingMp4());
        ASSERT_TRUE(mode.InFullScreen());
        // No panel of the KVZ recording's metadata over the MP4, and its
        // box goes from the bar, as for a bar made with the MP4 open.
        dlg.OnKickIdle();
        EXPECT_EQ(nullptr, mode.MetadataPanel());
        ASSERT_EQ(bar, mode.Controls());
        EXPECT_TRUE(bar->ShowMetadataBox()->isHidden());
        QCoreApplication::processEvents();
        EXPECT_TRUE(mode.MetadataPanelWanted()) << "the next KVZ recording would come without its panel";
        const QRect box = bar->AutoHideBox()->geometry();
        EXPECT_NEAR(bar->width() / 2, box.left() + box.width() / 2, 1);
        const QRect fitted(150, 0, 1620, 1080);  // 720x480
        EXPECT_TRUE(QTest::qWaitFor([&] { return video->geometry() == fitted; }, 2000));
        EXPECT_EQ(fitted, video->geometry());
        EXPECT_EQ(mode.Popup(), video->parentWidget());
        QTest::keyClick(mode.Popup(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(mp4Place, video->geometry());
        dlg.OnPause();
    });
}

// A failure under full screen is told in a box above the picture, not in one
// hidden behind it; and once the recording is closed (an open from full
// screen that failed) full screen can still be left.
TEST(FullScreen, FailuresAreToldAboveThePictureAndFullScreenIsLeftWithoutARecording) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        QWidget* video = dlg.VideoWindowWidget();
        const QRect place = video->geometry();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        QWidget* popup = mode.Popup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        CKVZPanelView& side = *dlg.PanelView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !side.ValueText(IDC_LATITUDE)->text().isEmpty(); }, 5000));
        ui::SetMessageBoxResponder(nullptr);  // the boxes come up as the user sees them
        struct Failure {
            const char* what;
            std::function<void()> cause;
        };
        const Failure failures[] = {
            {"a file of no known kind", [&] { dlg.OpenFile(L"/evidence/notes.txt"); }},
            {"reading stopped", [&] { ::PostMessage(dlg.Hwnd(), playergraph::WM_PLAYBACK_FAILED, 0, 0); }},
            {"an open that failed", [&] { dlg.OpenFile(L"/nonexistent/folder/rec.kvz"); }},
        };
        for (const Failure& f : failures) {
            SCOPED_TRACE(f.what);
            EXPECT_EQ(popup->windowHandle(), ModalDialogParent(f.cause)) << "no box, or one behind the picture";
        }
        ASSERT_FALSE(dlg.GraphManager()->IsOpen());
        ASSERT_TRUE(mode.InFullScreen());
        dlg.OnKickIdle();
        EXPECT_FALSE(dlg.SeekSlider()->isEnabled()) << "the closed recording's thumb still answers";
        // A Mute pressed now would leave the next recording's volume
        // unable to reach its sound.
        EXPECT_FALSE(side.MuteButton()->isEnabled());
        EXPECT_FALSE(side.AudioCheck(IDC_ZRT1)->isEnabled());
        // No picture, so no record of one: the closed recording's last stays nowhere.
        for (const auto& [v, id] : kValueRows)
            EXPECT_EQ("", side.ValueText(id)->text().toStdString()) << v;
        QTest::keyClick(popup, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000)) << "stuck in full screen";
        EXPECT_EQ(place, video->geometry());
        EXPECT_TRUE(dlg.isActiveWindow() || QTest::qWaitFor([&] { return dlg.isActiveWindow(); }, 2000));
    });
}

// Full screen left while the bar's thumb is held (Escape to drop the drag):
// the bar goes without its release, and the dialog's thumb must still
// follow the picture.
TEST(FullScreen, ThumbHeldWhenFullScreenEndsLeavesTheDialogsThumbFollowingThePicture) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        dlg.OnPause();
        dlg.OnBeg();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        ASSERT_NE(nullptr, mode.Controls());
        CPlayerSliderCtrl* slider = mode.Controls()->SeekSlider();
        const QPoint at(slider->MarkCentreX(2), slider->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        QCoreApplication::processEvents();  // the slider posts its thumb track
        ASSERT_EQ(2, slider->value());
        QTest::keyClick(mode.Popup(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));

        dlg.OnEnd();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.SeekSlider()->value() == 6; }, 2000))
            << "the thumb stays at " << dlg.SeekSlider()->value() << " with the picture at "
            << dlg.CurrentTimeLabel()->text().toStdString();
    });
}

TEST(FullScreen, HdPictureFillsTheScreenAndItsPanelReadsAnOutOfRangeHeadingSafely) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + RecordingHdHeading400(), "-display_speed_data:0"}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        EXPECT_EQ(QRect(0, 0, 1920, 1080), dlg.VideoWindowWidget()->geometry());
        MoveOver(dlg.VideoWindowWidget(), QPoint(900, 500));
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, panel);
        using V = CFullscreenMetadataPanelDlg;
        // The panel shows no heading until the recording's first record
        // comes; on a busy machine that is a while after the picture.
        (void)QTest::qWaitFor([&] { return panel->ValueLabel(V::Heading)->text().toStdString() == FormatHeading(400); },
                        5000);
        EXPECT_EQ(FormatHeading(400), panel->ValueLabel(V::Heading)->text().toStdString());

        // Without the speed row the panel is shorter, and still rounded at the bottom.
        EXPECT_FALSE(panel->ValueLabel(V::Speed)->isVisible());
        EXPECT_TRUE(panel->ValueLabel(V::Heading)->isVisible());
        EXPECT_EQ(395 - 24, panel->height());
        const int bottom = panel->height() - 1;
        EXPECT_FALSE(panel->mask().contains(QPoint(0, bottom)));
        EXPECT_FALSE(panel->mask().contains(QPoint(panel->width() - 1, bottom)));
        EXPECT_TRUE(panel->mask().contains(QPoint(panel->width() / 2, bottom)));
        dlg.OnPause();
    });
}

TEST(FullScreen, RecordingWithoutMetadataGetsTheBarAlone) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + RecordingMp4()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        EXPECT_EQ(QRect(150, 0, 1620, 1080), dlg.VideoWindowWidget()->geometry());  // 720x480
        MoveOver(dlg.VideoWindowWidget(), QPoint(900, 500));
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        EXPECT_EQ(nullptr, mode.MetadataPanel());
        EXPECT_TRUE(bar->ShowMetadataBox()->isHidden());
        QCoreApplication::processEvents();
        EXPECT_TRUE(mode.MetadataPanelWanted()) << "the next KVZ recording would come without its panel";
        const QRect box = bar->AutoHideBox()->geometry();
        EXPECT_NEAR(bar->width() / 2, box.left() + box.width() / 2, 1);
        dlg.OnPause();
    });
}

TEST(FullScreen, FloatingBarAndMetadataPanelRunTheDialogsCommands) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        auto* manager = dlg.GraphManager();
        QWidget* video = dlg.VideoWindowWidget();
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));

        // The first movement over the picture brings the bar: centred, 30
        // pixels above the bottom, translucent, with rounded corners.
        EXPECT_EQ(nullptr, mode.Controls());
        MoveOver(video, QPoint(700, 500));
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
        EXPECT_EQ(960, bar->width());
        EXPECT_EQ((1920 - 960) / 2, bar->x());
        EXPECT_EQ(1080 - 30, bar->geometry().bottom() + 1);
        EXPECT_NEAR(160 / 255.0, bar->windowOpacity(), 0.005);
        EXPECT_FALSE(bar->mask().contains(QPoint(0, 0)));
        EXPECT_FALSE(bar->mask().contains(QPoint(bar->width() - 1, bar->height() - 1)));
        EXPECT_TRUE(bar->mask().contains(QPoint(bar->width() / 2, bar->height() / 2)));

        // Pause, then a forward step moves the picture by one frame.
        Click(dlg, bar->Button(IDC_PAUSE));
        EXPECT_EQ(2, dlg.PlayState());
        WaitForShownPicture(dlg);
        const QRect picture = video->geometry();
        const int before = FrameCodeIn(Grab(mode.Popup()), picture);
        EXPECT_EQ(before, GraphFrame(dlg));
        Click(dlg, bar->Button(IDC_FADV));
        WaitForShownPicture(dlg);
        EXPECT_EQ(before + 1, FrameCodeIn(Grab(mode.Popup()), picture));
        EXPECT_EQ(before + 1, GraphFrame(dlg));

        // The bar's slider shows the dialog slider's trace dots and available part.
        CPlayerSliderCtrl* slider = bar->SeekSlider();
        dlg.OnKickIdle();
        EXPECT_EQ((std::vector<int>{2, 4}), slider->TraceMarks());
        EXPECT_EQ(dlg.SeekSlider()->TraceMarks(), slider->TraceMarks());
        EXPECT_EQ(6, slider->SelectionEnd());
        EXPECT_EQ(dlg.SeekSlider()->SelectionEnd(), slider->SelectionEnd());
        const QImage shown = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int second : {2, 4})
            EXPECT_EQ(CPlayerSliderCtrl::kMarkColour, shown.pixel(slider->MarkCentreX(second) - 3, CPlayerSliderCtrl::kDotSize / 2))
                << second;
        EXPECT_NE(CPlayerSliderCtrl::kMarkColour, shown.pixel(slider->MarkCentreX(3) - 3, CPlayerSliderCtrl::kDotSize / 2));
        // The available part is drawn in the channel: without it the channel looks different there.
        slider->SetSelection(0, 0);
        const QImage bare = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int x5 = slider->MarkCentreX(5);
        EXPECT_NE(shown.copy(x5, 0, 1, shown.height()), bare.copy(x5, 0, 1, bare.height()));
        dlg.OnKickIdle();
        EXPECT_EQ(6, slider->SelectionEnd());

        // Dragging the thumb seeks once it is let go, as in the dialog; an
        // idle pass during the drag leaves the thumb where the user holds it.
        SliderDrag(slider, slider->MarkCentreX(1), slider->MarkCentreX(3), [&] {
            dlg.UpdateTimeDisplay(-1);
            dlg.OnKickIdle();
            EXPECT_EQ(3, slider->value());
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::llabs(manager->GetCurrentMediaTime() - 3 * kSec) < kSec / 10; }, 5000));
        dlg.UpdateTimeDisplay(-1);
        dlg.OnKickIdle();
        EXPECT_EQ(dlg.CurrentTimeLabel()->text().toStdString(), bar->CurrentTimeLabel()->text().toStdString());
        EXPECT_EQ(dlg.AvailableTimeLabel()->text().toStdString(), bar->AvailableTimeLabel()->text().toStdString());
        EXPECT_EQ(3, bar->SeekSlider()->value());

        // Volume and Mute reach the audio renderer, through the side panel's mixer.
        CKVZPanelView& side = *dlg.PanelView();
        ASSERT_TRUE(bar->VolumeSlider()->isEnabled());
        bar->VolumeSlider()->setValue(40);
        EXPECT_EQ(40, manager->Volume());
        EXPECT_EQ(40, side.VolumeSlider()->value());
        EXPECT_EQ(playergraph::CFilterGraphManager::RendererVolume(40), RendererVolume(dlg));
        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        EXPECT_TRUE(bar->ShowsMuted());
        EXPECT_TRUE(side.Muted());
        EXPECT_EQ(0, bar->VolumeSlider()->value());
        EXPECT_EQ(kSilence, RendererVolume(dlg));
        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        EXPECT_FALSE(bar->ShowsMuted());
        EXPECT_FALSE(side.Muted());
        EXPECT_EQ(40, bar->VolumeSlider()->value());
        EXPECT_EQ(playergraph::CFilterGraphManager::RendererVolume(40), RendererVolume(dlg));

        // The metadata panel shows the frame on screen in the side panel's texts.
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, panel);
        // The seek cleared both; the record of the picture it showed may come a moment later.
        const auto same = [&] {
            for (const auto& [v, id] : kValueRows)
                if (panel->ValueLabel(v)->text().isEmpty() || panel->ValueLabel(v)->text() != side.ValueText(id)->text())
                    return false;
            return true;
        };
        EXPECT_TRUE(QTest::qWaitFor(same, 5000));
        for (const auto& [v, id] : kValueRows) {
            EXPECT_FALSE(panel->ValueLabel(v)->text().isEmpty()) << v;
            EXPECT_EQ(side.ValueText(id)->text().toStdString(), panel->ValueLabel(v)->text().toStdString()) << v;
        }
        CKVZMetaData record{};
        REFERENCE_TIME time = 0;
        int value = 0;
        manager->GetCurrentMetadata(&record, &time, &value);
        const MetadataReadout expected = MakeMetadataReadout(record, side.Units(), dlg.VideoMode());
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(expected.triggers[i] ? 1 : 0, panel->Trigger(i)->GetCheck()) << i;

        // Each picture-in-picture choice is applied by the side panel.
        const QList<QAction*> choices = panel->PipButton()->menu()->actions();
        ASSERT_EQ(9, choices.size());
        for (int m : {4, 1, 8, 0}) {
            choices[m]->trigger();
            EXPECT_EQ(PipModeButtonText(m), panel->PipButton()->text().toStdString());
            EXPECT_EQ(m, side.PipMode());
            PIP_MODE applied = PIP_OFF;
            ASSERT_EQ(S_OK, playergraph::CGraphManagerTestAccess::Transform(*manager)->GetPictureInPictureMode(&applied));
            EXPECT_EQ(m, int(applied));
        }

        // "Show Metadata Panel" takes the panel away and brings it back.
        ASSERT_TRUE(bar->ShowMetadataBox()->isChecked());
        bar->ShowMetadataBox()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return mode.MetadataPanel() == nullptr; }, 1000));
        bar->ShowMetadataBox()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return mode.MetadataPanel() != nullptr; }, 1000));

        // Dragged past the screen's corner, the bar stays inside the picture,
        // and the next bar opens where it was left.
        Drag(bar, QPoint(8, bar->height() / 2), QPoint(3000, 3000));
        const QPoint corner(picture.right() + 1 - bar->width(), picture.bottom() + 1 - bar->height());
        EXPECT_EQ(corner, bar->pos());

        // Auto-hide off: leaving keeps the bar.
        EXPECT_FALSE(bar->AutoHideBox()->isChecked());
        QCursor::setPos(QPoint(300, 300));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar, &leave);
        QTest::qWait(400);
        ASSERT_EQ(bar, mode.Controls());
        EXPECT_NEAR(160 / 255.0, bar->windowOpacity(), 0.005);

        // Auto-hide on: it fades in steps and goes after about 1.6 s; a
        // movement right after does not bring it back, a later one does.
        bar->AutoHideBox()->click();
        EXPECT_EQ(kAutoHideOn, mode.AutoHide());
        QCursor::setPos(QPoint(300, 300));
        QElapsedTimer fading;
        fading.start();
        QApplication::sendEvent(bar, &leave);
        QTest::qWait(450);
        ASSERT_EQ(bar, mode.Controls());
        EXPECT_LT(bar->Alpha(), 160);
        EXPECT_GT(bar->Alpha(), 0);
        EXPECT_NEAR(bar->Alpha() / 255.0, bar->windowOpacity(), 0.005);
        // Back on the bar during the fade: it stays, fully there again.
        const QPointF onBar(bar->width() / 2.0, bar->height() / 2.0);
        QEnterEvent enter(onBar, onBar, bar->mapToGlobal(onBar));
        QApplication::sendEvent(bar, &enter);
        EXPECT_FALSE(bar->Fading());
        EXPECT_NEAR(160 / 255.0, bar->windowOpacity(), 0.005);
        QCursor::setPos(QPoint(300, 300));
        fading.start();
        QApplication::sendEvent(bar, &leave);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mode.Controls() == nullptr; }, 4000));
        EXPECT_GE(fading.elapsed(), 1500);
        MoveOver(video, QPoint(700, 500));
        EXPECT_EQ(nullptr, mode.Controls());
        QTest::qWait(600);
        MoveOver(video, QPoint(700, 500));
        bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        EXPECT_EQ(corner, bar->pos());
        EXPECT_TRUE(bar->AutoHideBox()->isChecked());

        // The dialog's status bar is out of sight: a step back from the first
        // picture says why on the bar, in the legend's line, for as long as
        // the dialog's notice stands.
        Click(dlg, bar->Button(IDC_BEG));
        EXPECT_TRUE(QTest::qWaitFor([&] { return manager->GetCurrentMediaTime() < kSec / 10; }, 5000));
        Click(dlg, bar->Button(IDC_RADV));
        dlg.OnKickIdle();
        QLabel* notice = bar->Notice();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_FALSE(bar->TickLegend()->isVisible());
        EXPECT_EQ(dlg.StatusNotice().toStdString(), notice->toolTip().toStdString());
        EXPECT_TRUE(notice->toolTip().startsWith(QStringLiteral("Frame back: no earlier picture"))) << notice->toolTip().toStdString();
        EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Frame back"))) << notice->text().toStdString();
        EXPECT_LE(notice->fontMetrics().horizontalAdvance(notice->text()), notice->width()) << "cut to its room";
        for (const QWidget* w : std::initializer_list<const QWidget*>{bar->CurrentTimeLabel(), bar->VolumeSlider(),
                                                                      bar->Button(IDC_RADV), bar->SeekSlider()})
            EXPECT_FALSE(notice->geometry().intersects(w->geometry())) << w->metaObject()->className();
        dlg.findChild<QStatusBar*>()->clearMessage();
        dlg.OnKickIdle();
        EXPECT_FALSE(notice->isVisible());
        EXPECT_TRUE(bar->TickLegend()->isVisible());
        // The step stopped on the first picture; paused again as before.
        dlg.OnPause();

        // A double click on the bar leaves full screen; the panels go with it.
        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, bar->height() / 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mode.InFullScreen(); }, 2000));
        EXPECT_EQ(nullptr, mode.Controls());
        EXPECT_EQ(nullptr, mode.MetadataPanel());
        EXPECT_EQ(2, dlg.PlayState());
    });
}

// Muted in the side panel before full screen: the bar shows it muted, and
// its Mute brings the sound back at the volume it had. The bar's volume
// raised while muted leaves nothing heard: the button goes on saying so,
// and Mute brings the sound back at that volume, as its slider then shows.
TEST(FullScreen, SoundMutedInTheSidePanelShowsMutedOnTheBar) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + Recording640()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        CKVZPanelView& side = *dlg.PanelView();
        const int volume = dlg.GraphManager()->Volume();
        ASSERT_GT(volume, 0);
        QTest::mouseClick(side.MuteButton(), Qt::LeftButton);
        ASSERT_TRUE(side.Muted());
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mode.Popup()));
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        CFullscreenVideoControlsDlg* bar = mode.Controls();
        ASSERT_NE(nullptr, bar);
        EXPECT_TRUE(bar->ShowsMuted());
        EXPECT_EQ(0, bar->VolumeSlider()->value());

        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        EXPECT_FALSE(side.Muted());
        EXPECT_FALSE(bar->ShowsMuted());
        EXPECT_EQ(volume, bar->VolumeSlider()->value());
        EXPECT_EQ(playergraph::CFilterGraphManager::RendererVolume(volume), RendererVolume(dlg));

        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        ASSERT_TRUE(side.Muted());
        const int raised = volume > 30 ? 30 : volume + 10;
        bar->VolumeSlider()->setValue(raised);
        EXPECT_TRUE(bar->ShowsMuted());
        EXPECT_EQ(kSilence, RendererVolume(dlg));
        QTest::mouseClick(bar->MuteButton(), Qt::LeftButton);
        EXPECT_FALSE(side.Muted());
        EXPECT_FALSE(bar->ShowsMuted());
        EXPECT_EQ(raised, bar->VolumeSlider()->value());
        EXPECT_EQ(raised, dlg.GraphManager()->Volume());
        EXPECT_EQ(playergraph::CFilterGraphManager::RendererVolume(raised), RendererVolume(dlg));
        dlg.OnPause();
    });
}

// What each panel shows, row by row in kValueRows' order.
std::vector<std::string> FloatingTexts(const CFullscreenMetadataPanelDlg& panel) {
    std::vector<std::string> texts;
    for (const auto& [v, id] : kValueRows)
        texts.push_back(panel.ValueLabel(v)->text().toStdString());
    return texts;
}

std::vector<std::string> SideTexts(const CKVZPanelView& side) {
    std::vector<std::string> texts;
    for (const auto& [v, id] : kValueRows)
        texts.push_back(side.ValueText(id)->text().toStdString());
    return texts;
}

std::vector<int> Lamps(const CFullscreenMetadataPanelDlg& panel) {
    std::vector<int> lamps;
    for (int i = 0; i < 5; ++i)
        lamps.push_back(panel.Trigger(i)->GetCheck());
    return lamps;
}

// Fields the recorder did not write are not shown as zeros: both panels say
// the radar speeds were not recorded, the side panel's trigger lamps are
// neither on nor off, and the floating panel, whose boxes have no such
// state, shows no trigger box; what was recorded shows as ever.
TEST(FullScreen, FieldsTheRecorderDidNotWriteShowAsNotRecordedOnBothPanels) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + RecordingShortMetadata()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        CKVZPanelView& side = *dlg.PanelView();
        dlg.OnPause();
        dlg.OnBeg();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !side.ValueText(IDC_HEADING)->text().isEmpty(); }, 5000))
            << "no record came";
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        const std::string no = kNotRecordedText;
        EXPECT_EQ(SideTexts(side), FloatingTexts(*panel));
        const std::vector<std::string> texts = FloatingTexts(*panel);
        for (size_t v = 0; v < texts.size(); ++v) EXPECT_EQ(texts[v] == no, v >= 4) << v << ": " << texts[v];
        for (const auto& [v, id] : kValueRows) {
            ExpectWholeText(panel->ValueLabel(v));
            ExpectWholeText(side.ValueText(id));
        }
        for (PanelLamp lamp : {PanelLamp::Lights, PanelLamp::Siren, PanelLamp::Brakes, PanelLamp::Aux1, PanelLamp::Aux2})
            EXPECT_EQ(side.Lamp(lamp)->State(), StatusCheck::Indeterminate) << static_cast<int>(lamp);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(panel->Trigger(i)->isVisible()) << i;
    });
}

// Where no record of the position on screen has come, the floating panel
// shows the side panel's cleared read-out, not a record of zeros ("0° - N")
// nor the record from before a seek; once a record comes, its values.
TEST(FullScreen, MetadataPanelShowsNoValuesUntilARecordOfThePositionComes) {
    bptest::ScopedXdgHome home;
    bptest::DriveOpenRecording({"-file:" + RecordingLateMetadata()}, [](CKVZPlayerDlg& dlg) {
        CFullScreenMode& mode = *dlg.FullScreen();
        CKVZPanelView& side = *dlg.PanelView();
        const std::vector<std::string> cleared(std::size(kValueRows));
        const std::vector<int> dark(5, 0);
        // Paused at the start: the first record is two seconds on.
        dlg.OnPause();
        dlg.OnBeg();
        ASSERT_EQ(cleared, SideTexts(side));
        dlg.Action(ID_VIEW_FULLSCREEN)->trigger();
        ASSERT_TRUE(mode.InFullScreen());
        MoveOver(dlg.VideoWindowWidget(), QPoint(700, 500));
        CFullscreenMetadataPanelDlg* panel = mode.MetadataPanel();
        ASSERT_NE(nullptr, panel);
        EXPECT_EQ(cleared, FloatingTexts(*panel));
        EXPECT_EQ(dark, Lamps(*panel));

        // Played on to the first record: both panels show its values.
        dlg.OnPlay();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->ValueLabel(PanelValue::Heading)->text().isEmpty(); }, 10000))
            << "no record came";
        dlg.OnPause();
        CKVZMetaData record{};
        MetadataReadout expected;
        const auto expectedTexts = [&] {
            return std::vector<std::string>{expected.latitude,    expected.longitude,   expected.heading,
                                            expected.speed,       expected.radarTarget, expected.radarPatrol,
                                            expected.radarLock};
        };
        // A record delivered as the pause took hold may still come: wait for the last.
        const auto showsLatest = [&] {
            dlg.GraphManager()->GetCurrentMetadata(&record, nullptr, nullptr);
            expected = MakeMetadataReadout(record, side.Units(), dlg.VideoMode());
            return FloatingTexts(*panel) == expectedTexts() && SideTexts(side) == expectedTexts();
        };
        EXPECT_TRUE(QTest::qWaitFor(showsLatest, 3000));
        EXPECT_EQ(expectedTexts(), FloatingTexts(*panel));
        EXPECT_EQ(SideTexts(side), FloatingTexts(*panel));
        EXPECT_NE(cleared, FloatingTexts(*panel));
        std::vector<int> lit;
        for (bool on : expected.triggers)
            lit.push_back(on ? 1 : 0);
        EXPECT_EQ(lit, Lamps(*panel));

        // Back to the start: the graph manager still holds that record, but it
        // is not the picture's; both panels clear again.
        dlg.OnBeg();
        EXPECT_EQ(cleared, SideTexts(side));
        EXPECT_EQ(cleared, FloatingTexts(*panel));
        EXPECT_EQ(dark, Lamps(*panel));
    });
}

}  // namespace

