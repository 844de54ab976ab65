// The side panel in the program playing a generated two-camera recording
// through the real filters: the read-out of a paused frame against
// what kvzls decodes for it, the recording information, the mixer on the
// dummy audio device and the volume kept at exit, the camera switch and the
// picture-in-picture inset, each checked in grabs of the video window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FrameCode.h"
#include "GraphManagerTestAccess.h"
#include "PlayerDlg.h"
#include "KVZPanelView.h"
#include "StatusLamp.h"
#include "PlayerDriver.h"
#include "TestSupport.h"
#include "ui/Window.h"

namespace {

using namespace playerui;
using bptest::DriveOpenRecording;

constexpr REFERENCE_TIME kFrame = 333333;  // 30 frames a second
constexpr uint32_t kFrameShown = 45;
constexpr int kCamera2Delay = 30;  // frames: camera 2 starts a second later
const std::string kDeg = "\xC2\xB0";

std::string Recording() {
    const auto dir = bptest::KvzFixture(
        "sidepanel-cameras",
        "--duration 4 --two-cameras --video2-start 1 \"$OUT/rec.kvz\" -- --idx --xml --metric true "
        "--heading 400 --officer \"Jane Roe\"");
    return (dir / "rec.kvz").string();
}

// kvzls's decoded record of Video 1 frame `n`.
struct Decoded {
    unsigned n = 0, time = 0;
    int latD = 0, latF = 0, lonD = 0, lonF = 0;
    unsigned speed = 0, heading = 0, target = 0, patrol = 0, lock = 0;
    unsigned lights = 0, siren = 0, brakes = 0, aux1 = 0, aux2 = 0, zrt1 = 0, zrt2 = 0, incar = 0;
};

Decoded DecodedRecord(const std::string& file, unsigned n) {
    const std::string out =
        bptest::RunOrFail(bptest::ShellQuote((bptest::BinDir() / "kvzls").string()) + " --metadata " +
                          bptest::ShellQuote(file));
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Decoded d;
        const int fields = std::sscanf(
            line.c_str(),
            "n=%u time=%u lat=%d,%d lon=%d,%d speed=%u heading=%u radar=%u,%u,%u lights=%u siren=%u brakes=%u "
            "aux1=%u aux2=%u zrt1=%u zrt2=%u incar=%u",
            &d.n, &d.time, &d.latD, &d.latF, &d.lonD, &d.lonF, &d.speed, &d.heading, &d.target, &d.patrol, &d.lock,
            &d.lights, &d.siren, &d.brakes, &d.aux1, &d.aux2, &d.zrt1, &d.zrt2, &d.incar);
        if (fields == 19 && d.n == n)
            return d;
    }
    ADD_FAILURE() << "kvzls lists no record " << n << ":\n" << out;
    return {};
}

std::string Degrees(int degrees, int fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", degrees + fraction / 1e8);
    return text;
}

StatusCheck Status(unsigned byte) {
    return byte == 0 ? StatusCheck::Unchecked : byte == 1 ? StatusCheck::Checked : StatusCheck::Indeterminate;
}

uint32_t MetadataFrame(playergraph::CFilterGraphManager& manager) {
    CKVZMetaData record{};
    manager.GetCurrentMetadata(&record, nullptr, nullptr);
    return record.ulWord0;
}

// Pauses on Video 1 frame `n` and waits for its record.
bool PauseOnFrame(CKVZPlayerDlg& dlg, uint32_t n) {
    auto& manager = *dlg.GraphManager();
    dlg.OnPause();
    manager.SetCurrentMediaTime(REFERENCE_TIME(n) * kFrame + kFrame / 4, manager.RefreshDuration());
    return QTest::qWaitFor([&] { return MetadataFrame(manager) == n; }, 5000);
}

QImage VideoGrab(CKVZPlayerDlg& dlg) {
    QWidget* video = dlg.VideoWindowWidget();
    return video->screen()->grabWindow(video->winId()).toImage().convertToFormat(QImage::Format_Grayscale8);
}

int FrameCodeIn(const QImage& gray) {
    return framecode::ReadFrameCode(gray.constBits(), gray.width(), gray.height(), gray.bytesPerLine());
}

// The frame the video window shows, once the grab settles on one.
int FrameCodeShown(CKVZPlayerDlg& dlg, const std::function<bool(int)>& wanted) {
    int code = -1;
    (void)QTest::qWaitFor([&] { return wanted(code = FrameCodeIn(VideoGrab(dlg))); }, 5000);
    return code;
}

// Whether the large top-right inset (256 x 192, 6 pixels from the corner of
// a 640 x 480 picture) shows camera 2's frame of the moment of the main
// picture, within `frames`; the codes read are left for the failure text.
bool InsetShowsCamera2(CKVZPlayerDlg& dlg, int frames, int* insetCode, int* mainFrame) {
    *mainFrame = int((dlg.GraphManager()->GetCurrentMediaTime() + kFrame / 2) / kFrame);
    const QImage gray = VideoGrab(dlg);
    const double sx = gray.width() / 640.0, sy = gray.height() / 480.0;
    const QRect inset(int(std::lround((640 - 6 - 256) * sx)), int(std::lround(6 * sy)), int(256 * sx), int(192 * sy));
    *insetCode = FrameCodeIn(gray.copy(inset));
    return std::abs(*insetCode - (*mainFrame - kCamera2Delay)) <= frames;
}

std::string Text(CKVZPanelView& panel, int id) { return panel.ValueText(id)->text().toStdString(); }

TEST(SidePanelPlayback, PausedFrameShowsItsRecordAndTheRecordingInformation) {
    bptest::ScopedXdgHome home;
    const Decoded expected = DecodedRecord(Recording(), kFrameShown);
    ASSERT_EQ(expected.heading, 400u);
    DriveOpenRecording({"-file:" + Recording(), "-unitId:Car", "12", "-recReason:Microphone 1"}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        ASSERT_TRUE(PauseOnFrame(dlg, kFrameShown));
        QApplication::processEvents();
        EXPECT_EQ(Text(panel, IDC_LATITUDE), Degrees(expected.latD, expected.latF));
        EXPECT_EQ(Text(panel, IDC_LONGITUDE), Degrees(expected.lonD, expected.lonF));
        // The header says metric and no "canadian" option is given: kilometres as recorded.
        EXPECT_EQ(Text(panel, IDC_SPEED), std::to_string(expected.speed) + " KPH");
        EXPECT_EQ(Text(panel, IDC_HEADING), "400" + kDeg + " - NE");
        EXPECT_EQ(Text(panel, IDC_RADAR_TARGET), std::to_string(expected.target) + " KPH");
        EXPECT_EQ(Text(panel, IDC_RADAR_PATROL), std::to_string(expected.patrol) + " KPH");
        EXPECT_EQ(Text(panel, IDC_RADAR_LOCK), std::to_string(expected.lock) + " KPH");
        const std::pair<PanelLamp, unsigned> lamps[] = {
            {PanelLamp::Lights, expected.lights ? 1u : 0u}, {PanelLamp::Siren, expected.siren ? 1u : 0u},
            {PanelLamp::Brakes, expected.brakes ? 1u : 0u}, {PanelLamp::Aux1, expected.aux1 ? 1u : 0u},
            {PanelLamp::Aux2, expected.aux2 ? 1u : 0u},     {PanelLamp::Microphone1, expected.zrt1},
            {PanelLamp::Microphone2, expected.zrt2},        {PanelLamp::InCar, expected.incar},
        };
        for (const auto& [lamp, byte] : lamps)
            EXPECT_EQ(panel.Lamp(lamp)->State(), Status(byte)) << static_cast<int>(lamp);

        EXPECT_EQ(panel.RecordingText(IDC_OFFICER).toStdString(), "Jane Roe");
        EXPECT_EQ(panel.RecordingText(IDC_DVR_NAME).toStdString(), "Car 12");
        EXPECT_EQ(panel.RecordingText(IDC_CAUSE).toStdString(), "ZRT1");

        // The map's store holds the same position with six decimals.
        const MapPosition position = dlg.MapLocation().Get();
        char latitude[32];
        std::snprintf(latitude, sizeof latitude, "%.6f", expected.latD + expected.latF / 1e8);
        EXPECT_EQ(position.latitude, latitude);

        // A seek clears the read-out until the next record arrives; the
        // map keeps its position for its place, no longer the picture's.
        dlg.ResetMetadataDisplay();
        EXPECT_EQ(Text(panel, IDC_LATITUDE), "");
        bool current = true;
        EXPECT_EQ(dlg.MapLocation().Get(&current), position);
        EXPECT_FALSE(current);
        // The next picture's record brings its own position.
        constexpr uint32_t kNextFrame = kFrameShown + 20;
        const Decoded next = DecodedRecord(Recording(), kNextFrame);
        ASSERT_TRUE(PauseOnFrame(dlg, kNextFrame));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (void)dlg.MapLocation().Get(&current), current; }, 5000));
        std::snprintf(latitude, sizeof latitude, "%.6f", next.latD + next.latF / 1e8);
        EXPECT_EQ(dlg.MapLocation().Get().latitude, latitude);
        EXPECT_EQ(Text(panel, IDC_LATITUDE), Degrees(next.latD, next.latF));
    });
}

// A recording whose records are missing from 1.2 s to 2 s: frame steps from
// a picture with its record into the stretch clear the read-out and tell the
// map its position is no longer the picture's, where the last record before
// the stretch stood on as the picture's.
TEST(SidePanelPlayback, SteppingIntoAStretchWithoutRecordsClearsTheReadout) {
    bptest::ScopedXdgHome home;
    const auto dir = bptest::KvzFixture("sidepanel-metadata-gap", "--duration 3 --gop 15 --no-audio \"$OUT/rec.kvz\" -- "
                                                                  "--idx --xml --metadata-gap 1.2:2");
    DriveOpenRecording({"-file:" + (dir / "rec.kvz").string()}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        constexpr uint32_t kBefore = 33;  // 1.1 s
        ASSERT_TRUE(PauseOnFrame(dlg, kBefore));
        QApplication::processEvents();
        const Decoded expected = DecodedRecord((dir / "rec.kvz").string(), kBefore);
        EXPECT_EQ(Text(panel, IDC_LATITUDE), Degrees(expected.latD, expected.latF));
        bool current = false;
        (void)dlg.MapLocation().Get(&current);
        EXPECT_TRUE(current);
        for (int i = 0; i < 5; ++i) dlg.OnForwardAdvance();
        auto& manager = *dlg.GraphManager();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.GetCurrentMediaTime() >= REFERENCE_TIME(kBefore + 5) * kFrame - 2; },
                                    5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return Text(panel, IDC_LATITUDE).empty(); }, 5000))
            << "shows " << Text(panel, IDC_LATITUDE) << " at " << manager.GetCurrentMediaTime();
        for (int id : {IDC_LONGITUDE, IDC_HEADING, IDC_SPEED, IDC_RADAR_TARGET}) EXPECT_EQ(Text(panel, id), "") << id;
        (void)dlg.MapLocation().Get(&current);
        EXPECT_FALSE(current);
        EXPECT_FALSE(manager.GetCurrentMetadata(nullptr, nullptr, nullptr));
    });
}

TEST(SidePanelPlayback, MixerDrivesTheAudioRendererAndTheVolumeIsKeptAtExit) {
    bptest::ScopedXdgHome home;
    DriveOpenRecording({"-file:" + Recording()}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        IBasicAudio* audio = nullptr;
        ASSERT_TRUE(SUCCEEDED(playergraph::CGraphManagerTestAccess::Graph(*dlg.GraphManager())->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))));
        LONG volume = 0, balance = 0;
        QApplication::processEvents();
        ASSERT_TRUE(panel.VolumeSlider()->isEnabled());
        panel.VolumeSlider()->setValue(50);
        audio->get_Volume(&volume);
        EXPECT_EQ(volume, -601);

        QTest::mouseClick(panel.AudioCheck(IDC_IN_CAR_AUDIO), Qt::LeftButton);
        audio->get_Balance(&balance);
        EXPECT_EQ(balance, -10000);  // only the first microphone, the left channel

        QTest::mouseClick(panel.MuteButton(), Qt::LeftButton);
        EXPECT_TRUE(panel.Muted());
        audio->get_Volume(&volume);
        EXPECT_EQ(volume, -10000);
        QTest::mouseClick(panel.MuteButton(), Qt::LeftButton);
        EXPECT_FALSE(panel.Muted());
        audio->get_Volume(&volume);
        audio->get_Balance(&balance);
        EXPECT_EQ(volume, -601);
        EXPECT_EQ(balance, -10000);
        EXPECT_FALSE(panel.AudioCheck(IDC_IN_CAR_AUDIO)->isChecked());
        audio->Release();
    });
    const auto ini = home.root() / "XDG_CONFIG_HOME" / "Corvath" / "BrevantPlayer" / "BrevantPlayer.ini";
    const std::string text = bptest::ReadFile(ini);
    EXPECT_NE(text.find("VOLUME=50"), std::string::npos) << ini << ":\n" << text;
}

TEST(SidePanelPlayback, CameraSwitchAndPictureInPictureShowTheSecondCamera) {
    bptest::ScopedXdgHome home;
    DriveOpenRecording({"-file:" + Recording()}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        auto& manager = *dlg.GraphManager();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.CameraButton()->isEnabled(); }, 5000));
        ASSERT_TRUE(PauseOnFrame(dlg, kFrameShown));
        const int first = FrameCodeShown(dlg, [](int code) { return code == int(kFrameShown); });
        EXPECT_EQ(first, int(kFrameShown));

        QTest::mouseClick(panel.CameraButton(), Qt::LeftButton);
        const int second = FrameCodeShown(dlg, [](int code) { return code >= 0 && code < int(kFrameShown) - 10; });
        EXPECT_NEAR(second, int(kFrameShown) - kCamera2Delay, 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.CameraButtonText() == "Switch to Camera 1"; }, 3000));

        // Back to camera 1, then the large inset top right while playing.
        QTest::mouseClick(panel.CameraButton(), Qt::LeftButton);
        (void)FrameCodeShown(dlg, [](int code) { return code >= int(kFrameShown) - 2; });
        dlg.OnPlay();
        PostMessage(panel.Hwnd(), WM_SET_PIP_MODE, PIP_TOP_RIGHT_LARGE, 0);
        // The mode re-seeks; pausing before both cameras' pictures flow again
        // would freeze a picture whose inset is still empty.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.PipMode() == int(PIP_TOP_RIGHT_LARGE); }, 5000));
        const REFERENCE_TIME pipStart = manager.GetCurrentMediaTime();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.GetCurrentMediaTime() >= pipStart + 10 * kFrame; }, 10000));
        dlg.OnPause();
        QTest::qWait(300);
        EXPECT_EQ(panel.PipMode(), int(PIP_TOP_RIGHT_LARGE));
        EXPECT_TRUE(panel.EnablePip()->isChecked());
        // The paused picture may still be on its way.
        int mainFrame = -1, insetCode = -1;
        EXPECT_TRUE(QTest::qWaitFor([&] { return InsetShowsCamera2(dlg, 3, &insetCode, &mainFrame); }, 3000))
            << "inset " << insetCode << ", main frame " << mainFrame;
    });
}

// Picture in picture turned on while paused shows the inset on the paused
// picture at once, and playing goes on with it: the splitter delivered the
// second camera only from its next seek while the transform filter waited
// for its insets, and the video froze.
TEST(SidePanelPlayback, PictureInPictureTurnedOnWhilePausedShowsAndPlaysOn) {
    bptest::ScopedXdgHome home;
    DriveOpenRecording({"-file:" + Recording()}, [&](CKVZPlayerDlg& dlg) {
        CKVZPanelView& panel = *dlg.PanelView();
        auto& manager = *dlg.GraphManager();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.CameraButton()->isEnabled(); }, 5000));
        ASSERT_TRUE(PauseOnFrame(dlg, kFrameShown));
        const REFERENCE_TIME paused = manager.GetCurrentMediaTime();
        PostMessage(panel.Hwnd(), WM_SET_PIP_MODE, PIP_TOP_RIGHT_LARGE, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.PipMode() == int(PIP_TOP_RIGHT_LARGE); }, 5000));
        int insetCode = -1, mainFrame = -1;
        const auto insetShowsCamera2 = [&] { return InsetShowsCamera2(dlg, 1, &insetCode, &mainFrame); };
        EXPECT_TRUE(QTest::qWaitFor(insetShowsCamera2, 5000)) << "inset " << insetCode;
        EXPECT_EQ(manager.GetCurrentMediaTime(), paused);
        EXPECT_EQ(dlg.PlayState(), playergraph::kPlayPaused);

        // Played on, the pictures keep their inset.
        dlg.OnPlay();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager.GetCurrentMediaTime() >= paused + 15 * kFrame; }, 10000))
            << "stuck at " << manager.GetCurrentMediaTime();
        dlg.OnPause();
        EXPECT_TRUE(QTest::qWaitFor(insetShowsCamera2, 3000)) << "inset " << insetCode << ", main frame " << mainFrame;
    });
}

}  // namespace
