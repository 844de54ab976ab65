// The side panel on a graph manager without filters: what each box shows of
// a metadata record, the display options' layouts, the mixer against
// stand-in audio renderers, the stream notifications and the
// picture-in-picture message.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FakeHost.h"
#include "FilterGraphManager.h"
#include "GraphManagerTestAccess.h"
#include "KVZPanelView.h"
#include "StatusLamp.h"
#include "ui/Window.h"

namespace playergraph {

// Puts stand-in audio renderers where a build would put the real ones.
struct GraphManagerProbe {
    // Lends the manager the caller's fakes through its private members. The ComPtr handles will
    // call Release on them, which is harmless because FakeAudio does not count references and
    // never deletes itself; the caller keeps ownership.
    static void SetAudio(CFilterGraphManager& m, IBasicAudio* a1, IBasicAudio* a2) {
        m.m_pIBasicAudio1 = ComPtr<IBasicAudio>(a1);
        m.m_pIBasicAudio2 = ComPtr<IBasicAudio>(a2);
    }
    // Sets the flag alone: no file is opened and no graph is built, so a test that sets it has to
    // clear it again, as TearDown does.
    static void SetOpen(CFilterGraphManager& m, BOOL open) { m.m_bOpen = open; }
};

}  // namespace playergraph

namespace {

using namespace playerui;
using playergraph::CFilterGraphManager;
using playergraph::GraphManagerProbe;

// Spelled as UTF-8 bytes because the tests compare it with QString::toStdString, which returns
// UTF-8.
const std::string kDeg = "\xC2\xB0";

// Stands in for an audio renderer by keeping the last volume and balance written to it, so a test
// can read what the mixer sent. Its lifetime belongs to the fixture, not to COM.
class FakeAudio final : public IBasicAudio {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // A constant count: the objects are fixture members, so a Release that reached zero and
    // deleted them would free memory that was never allocated on its own.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    DECLARE_NO_TYPEINFO_DISPATCH
    HRESULT put_Volume(LONG v) override { return volume = v, S_OK; }
    // The comma expression copies the value out first and then yields S_OK as the result.
    HRESULT get_Volume(LONG* v) override { return *v = volume, S_OK; }
    HRESULT put_Balance(LONG b) override { return balance = b, S_OK; }
    HRESULT get_Balance(LONG* b) override { return *b = balance, S_OK; }
    // Both start at 1, a volume above the interface's maximum of 0 and a balance no test expects.
    // A field still at 1 therefore shows that nothing was written.
    LONG volume = 1, balance = 1;
};

// Answers the panel from the same FakeHost the graph manager uses, so the two cannot disagree. The
// values are read at the time of the call: a test may change graphHost after the panel exists and
// the panel's next question sees it.
class FakePanelHost final : public IPanelHost {
public:
    explicit FakePanelHost(playergraphtest::FakeHost& graphHost) : m_graphHost(graphHost) {}
    VIDEO_MODE VideoMode() override { return m_graphHost.videoMode; }
    BOOL IndexComplete() override { return m_graphHost.indexComplete; }
    BOOL AudioDevice() override { return m_graphHost.audioDevice; }
    BOOL AudioStream1() override { return m_graphHost.audio1; }
    BOOL AudioStream2() override { return m_graphHost.audio2; }
    int CurrentPlayState() override { return 2; }
    // The window's telling of a failed command is tested with the window.
    void CommandFailed(const std::wstring&, HRESULT, const std::wstring&) override {}

private:
    // A reference, so the FakeHost must outlive this object; the fixture declares it first for
    // that reason.
    playergraphtest::FakeHost& m_graphHost;
};

// GoogleTest builds a new fixture for each test, so flags, fakes and arguments changed in one test
// do not reach the next.
class SidePanel : public ::testing::Test {
protected:
    // Both streams and both renderers are in place before a panel is made, because the initial
    // update already sends the volume to them. Tests that need fewer streams change graphHost
    // before calling MakePanel.
    void SetUp() override {
        graphHost.audio1 = TRUE;
        graphHost.audio2 = TRUE;
        GraphManagerProbe::SetAudio(manager, &audio1, &audio2);
    }
    // The panel goes first because it was given a pointer to the manager. The open flag is then
    // cleared so that the manager is not destroyed as if it still had a recording open.
    void TearDown() override {
        panel.reset();
        GraphManagerProbe::SetOpen(manager, FALSE);
    }

    // A panel as the dialog makes it: graph manager set, then the initial update.
    CKVZPanelView& MakePanel(int volume = 75) {
        // A second call replaces the panel: the new one is built before the assignment destroys
        // the old one, so references and widget pointers taken from the earlier panel are dead
        // afterwards.
        panel = std::make_unique<CKVZPanelView>(panelHost, args, nullptr);
        // A fixed size keeps the row and group positions comparable between panels made in one
        // test.
        panel->resize(300, 700);
        // The manager's playback state has the mode the panel's host answers.
        playergraph::CGraphManagerTestAccess::State(manager).ExpectVideoMode(graphHost.videoMode);
        // The manager must be set before the initial update, which passes the starting volume on
        // to it: with 75, audio1 reads -249 as soon as MakePanel returns.
        panel->SetGraphManager(&manager);
        panel->OnInitialUpdate(volume);
        panel->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the panel.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return *panel;
    }

    std::string Text(int id) const { return panel->ValueText(id)->text().toStdString(); }
    StatusCheck Lamp(PanelLamp lamp) const { return panel->Lamp(lamp)->State(); }
    // The colour at the middle of a lamp, as the user sees it.
    QRgb LampColour(PanelLamp lamp) const {
        // grab() renders the widget itself, so the colour does not depend on other windows lying
        // over the panel.
        const QImage image = panel->Lamp(lamp)->grab().toImage();
        return image.pixel(image.width() / 2 - 2, image.height() / 2 - 2);
    }
    // PostMessage only queues the message; processing the events here delivers it, so the handler
    // has run by the time Post returns and the caller can check the result at once.
    void Post(UINT msg, WPARAM w) {
        PostMessage(panel->Hwnd(), msg, w, 0);
        QApplication::processEvents();
    }

    // The order of these members matters. The host comes before the two objects built on it, and
    // the fakes before the manager that holds pointers to them. Destruction runs in reverse, so
    // the panel goes before the arguments and the manager, and the manager before the fakes.
    playergraphtest::FakeHost graphHost;
    FakePanelHost panelHost{graphHost};
    FakeAudio audio1, audio2;
    CFilterGraphManager manager{&graphHost};
    CmdLineArgs args;
    std::unique_ptr<CKVZPanelView> panel;
};

// A sample record with values that separate the cases of the read-out. Fields not set here, such
// as the siren and the first auxiliary input, stay zero and must show as off.
CKVZMetaData Record() {
    CKVZMetaData r{};
    // Degrees and fraction both carry the sign, and the fraction counts hundred-millionths of a
    // degree: -33 + -86512340 / 1e8 = -33.8651234, shown with four decimals as -33.8651.
    r.lLatitudeDegrees = -33;
    r.lLatitudeFraction = -86512340;
    r.lLongitudeDegrees = 151;
    r.lLongitudeFraction = 20930000;
    r.ulSpeed = 60;
    // Beyond a full circle on purpose: the read-out keeps the number 400 but takes the compass
    // point from 400 - 360 = 40 degrees, which is NE.
    r.ulHeading = 400;
    r.ucRadarTargetSpeed = 50;
    r.ucRadarPatrolSpeed = 40;
    r.ucRadarLockSpeed = 30;
    r.ucLights = 1;
    // Neither 0 nor 1: a trigger counts as on for any non-zero value, so 3 must light the lamp
    // just as 1 does.
    r.ucBrakes = 3;
    r.ucAux2 = 1;
    r.ucMicrophone1Status = 1;
    r.ucMicrophone2Status = 0;
    // For the microphones 0 is off and 1 is on; 2 is neither, and shows as the third lamp state.
    r.ucInCarAudioStatus = 2;
    return r;
}

TEST_F(SidePanel, ReadoutShowsTheGraphsRecordInItsBoxesAndResetClearsIt) {
    args.m_nCanadian = 1;
    MakePanel();
    ASSERT_TRUE(panel->UpdateSpeedUnits(0));  // miles recorded, kilometres shown
    // Storing the record does not refresh the panel in this test; the next call makes the panel
    // fetch it from the manager.
    manager.SetCurrentMetadata(Record(), 0, 0);
    panel->UpdateMetadataDisplay();

    EXPECT_EQ(Text(IDC_LATITUDE), "-33.8651");
    EXPECT_EQ(Text(IDC_LONGITUDE), "151.2093");
    EXPECT_EQ(Text(IDC_HEADING), "400" + kDeg + " - NE");
    // 60 miles are 96.56 kilometres, rounded to the nearest whole number. The radar speeds go
    // through the same conversion: 50 gives 80.47 and shows 80, 40 gives 64, 30 gives 48.
    EXPECT_EQ(Text(IDC_SPEED), "97 KPH");
    EXPECT_EQ(Text(IDC_RADAR_TARGET), "80 KPH");
    EXPECT_EQ(Text(IDC_RADAR_PATROL), "64 KPH");
    EXPECT_EQ(Text(IDC_RADAR_LOCK), "48 KPH");
    EXPECT_EQ(Lamp(PanelLamp::Lights), StatusCheck::Checked);
    EXPECT_EQ(Lamp(PanelLamp::Siren), StatusCheck::Unchecked);
    EXPECT_EQ(Lamp(PanelLamp::Brakes), StatusCheck::Checked);
    EXPECT_EQ(Lamp(PanelLamp::Aux1), StatusCheck::Unchecked);
    EXPECT_EQ(Lamp(PanelLamp::Aux2), StatusCheck::Checked);
    EXPECT_EQ(Lamp(PanelLamp::Microphone1), StatusCheck::Checked);
    EXPECT_EQ(Lamp(PanelLamp::Microphone2), StatusCheck::Unchecked);
    EXPECT_EQ(Lamp(PanelLamp::InCar), StatusCheck::Indeterminate);
    // A microphone that was not recorded must not look like one switched off.
    const QRgb on = LampColour(PanelLamp::Microphone1), off = LampColour(PanelLamp::Microphone2),
               unknown = LampColour(PanelLamp::InCar);
    EXPECT_NE(on, off);
    EXPECT_NE(unknown, off);
    EXPECT_NE(unknown, on);

    panel->ResetMetadataDisplay();
    for (int id : {IDC_LATITUDE, IDC_LONGITUDE, IDC_HEADING, IDC_SPEED, IDC_RADAR_TARGET, IDC_RADAR_PATROL,
                   IDC_RADAR_LOCK})
        EXPECT_EQ(Text(id), "") << id;
    for (PanelLamp lamp : {PanelLamp::Lights, PanelLamp::Siren, PanelLamp::Brakes, PanelLamp::Aux1, PanelLamp::Aux2})
        EXPECT_EQ(Lamp(lamp), StatusCheck::Unchecked);
    // Without a record the state of a microphone is unknown, which differs from off, so these
    // lamps return to the third state while the trigger lamps go dark.
    for (PanelLamp lamp : {PanelLamp::Microphone1, PanelLamp::Microphone2, PanelLamp::InCar})
        EXPECT_EQ(Lamp(lamp), StatusCheck::Indeterminate);
}

TEST_F(SidePanel, SpeedUnitsComeFromTheHeaderAndTheCanadianOption) {
    // The header says what was recorded and the option what to show; -1 means not given. With 1
    // and 0, 100 kilometres become 62.1 miles and show as 62. Without the option the recorded
    // number stands unconverted, and without either the unit is miles.
    const struct {
        int metric, canadian;
        uint32_t speed;
        const char* shown;
    } cases[] = {
        {0, 1, 60, "97 KPH"}, {1, 0, 100, "62 MPH"}, {1, -1, 100, "100 KPH"}, {-1, -1, 55, "55 MPH"},
    };
    for (const auto& c : cases) {
        args.m_nCanadian = c.canadian;
        // A new panel for each case, so the units of the case before cannot carry over.
        MakePanel();
        ASSERT_TRUE(panel->UpdateSpeedUnits(c.metric));
        CKVZMetaData r{};
        r.ulSpeed = c.speed;
        manager.SetCurrentMetadata(r, 0, 0);
        panel->UpdateMetadataDisplay();
        EXPECT_EQ(Text(IDC_SPEED), c.shown) << c.metric << " " << c.canadian;
    }
    // A header value out of range keeps the units.
    EXPECT_FALSE(panel->UpdateSpeedUnits(7));
    // Still the miles of the last case. The text starts with a space because it is appended
    // directly to the number.
    EXPECT_EQ(panel->Units().text, " MPH");
}

TEST_F(SidePanel, OutsideKvzRecordingsTheTriggerLampsKeepTheirState) {
    graphHost.videoMode = MP4_HD_VIDEO_MODE;
    MakePanel();
    manager.SetCurrentMetadata(Record(), 0, 0);
    panel->UpdateMetadataDisplay();
    // The record has lights, brakes and the second auxiliary input set, yet the lamps stay at
    // their initial state because the mode is not a KVZ one.
    EXPECT_EQ(Lamp(PanelLamp::Lights), StatusCheck::Unchecked);
    EXPECT_EQ(Lamp(PanelLamp::Aux2), StatusCheck::Unchecked);
    EXPECT_EQ(Lamp(PanelLamp::InCar), StatusCheck::Indeterminate);
    // The single microphone reads as on after a reset when the recording has audio.
    panel->ResetMetadataDisplay();
    EXPECT_EQ(Lamp(PanelLamp::Microphone1), StatusCheck::Checked);
    EXPECT_EQ(Lamp(PanelLamp::Microphone2), StatusCheck::Indeterminate);
}

TEST_F(SidePanel, DisplayOptionsHideRowsAndMoveTheGroupsBelow) {
    MakePanel();
    // Positions are kept as numbers, not widgets, since the loop below replaces this panel. They
    // come from the default options, where every row is shown.
    const int gpsTop = panel->Group(IDC_PANEL_GPS_GROUP)->y();
    const int generalTop = panel->Group(IDC_PANEL_GENERAL_GROUP)->y();
    const int latitudeTop = panel->ValueText(IDC_LATITUDE)->y();
    const int speedTop = panel->ValueText(IDC_SPEED)->y();
    const int headingTop = panel->ValueText(IDC_HEADING)->y();
    // The groups below must move together, so this distance has to be the same in every layout.
    const int radarGap = panel->Group(IDC_PANEL_RADAR_GROUP)->y() - generalTop;

    // Switching speed display off hides the whole group whatever the other two options say, and so
    // does switching both parts off; the next group then takes its place at gpsTop. With one part
    // left, the group shrinks by the rows removed: without the position rows, speed moves up to
    // latitudeTop. A speedTop of 0 is a filler for cases where the row is hidden.
    const struct {
        int displaySpeed, gps, speedData;
        bool group, latitude, speed;
        int generalTop, speedTop;
    } cases[] = {
        {1, -1, -1, true, true, true, generalTop, speedTop},
        {0, 1, 1, false, false, false, gpsTop, 0},
        {1, 0, 0, false, false, false, gpsTop, 0},
        {1, 0, 1, true, false, true, generalTop - (speedTop - latitudeTop), latitudeTop},
        {1, 1, 0, true, true, false, generalTop - (speedTop - headingTop), 0},
    };
    for (const auto& c : cases) {
        args.m_nDisplaySpeed = c.displaySpeed;
        args.m_nDisplayGpsData = c.gps;
        args.m_nDisplaySpeedData = c.speedData;
        MakePanel();
        const QWidget* form = panel->Form();
        const std::string name = std::to_string(c.displaySpeed) + std::to_string(c.gps) + std::to_string(c.speedData);
        // isVisibleTo asks whether the widget would show if the form did, so the answer does not
        // depend on the state of the window around it.
        EXPECT_EQ(panel->Group(IDC_PANEL_GPS_GROUP)->isVisibleTo(form), c.group) << name;
        EXPECT_EQ(panel->ValueText(IDC_LATITUDE)->isVisibleTo(form), c.latitude) << name;
        EXPECT_EQ(panel->ValueText(IDC_HEADING)->isVisibleTo(form), c.latitude) << name;
        EXPECT_EQ(panel->ValueText(IDC_SPEED)->isVisibleTo(form), c.speed) << name;
        if (c.speed) {
            EXPECT_EQ(panel->ValueText(IDC_SPEED)->y(), c.speedTop) << name;
        }
        // One pixel of tolerance for rounding in the layout.
        EXPECT_NEAR(panel->Group(IDC_PANEL_GENERAL_GROUP)->y(), c.generalTop, 1) << name;
        EXPECT_EQ(panel->Group(IDC_PANEL_RADAR_GROUP)->y() - panel->Group(IDC_PANEL_GENERAL_GROUP)->y(), radarGap)
            << name;
        // Nothing below the radar group is cut off.
        EXPECT_GT(form->height(), panel->Group(IDC_PANEL_RADAR_GROUP)->geometry().bottom()) << name;
    }
}

TEST_F(SidePanel, VolumeSliderReachesTheRenderersAndAPostedVolumeOnlyMovesTheSlider) {
    MakePanel(75);
    EXPECT_EQ(panel->VolumeSlider()->value(), 75);
    // Renderer volumes are in hundredths of a decibel, from 0 for full down to -10000 for silence.
    // Position 75 is about 2.5 dB below full, and position 50 about 6 dB.
    EXPECT_EQ(audio1.volume, -249);
    panel->VolumeSlider()->setValue(50);
    EXPECT_EQ(audio1.volume, -601);
    EXPECT_EQ(audio2.volume, -601);
    EXPECT_EQ(manager.Volume(), 50);

    // The message must move the slider without triggering what a user's move triggers: the slider
    // goes to 20 while the manager and the renderers stay at 50.
    Post(WM_SET_VOLUME, 20);
    EXPECT_EQ(panel->VolumeSlider()->value(), 20);
    EXPECT_EQ(audio1.volume, -601);
    EXPECT_EQ(manager.Volume(), 50);
}

TEST_F(SidePanel, WithoutAnAudioDeviceTheMixerStaysDisabled) {
    graphHost.audioDevice = FALSE;
    MakePanel(75);
    // The idle update is what enables controls, so it runs here to show that it leaves them
    // disabled when there is no device.
    panel->OnIdleUpdateCmdUI();
    EXPECT_FALSE(panel->VolumeSlider()->isEnabled());
    EXPECT_FALSE(panel->MuteButton()->isEnabled());
    EXPECT_FALSE(panel->AudioCheck(IDC_ZRT1)->isEnabled());
    // Still the fake's starting value, so no volume was written, not even by the initial update.
    EXPECT_EQ(audio1.volume, 1);
}

TEST_F(SidePanel, KvzMuteSilencesEveryChannelAndBringsBackTheAudibleOnes) {
    MakePanel(100);
    // Sets up and enables the boxes for the mode; a click on a disabled box would do nothing.
    panel->ConfigureForVideoMode();
    panel->OnIdleUpdateCmdUI();
    // Only the in-car microphone stays audible: the right channel of stream 1.
    QTest::mouseClick(panel->AudioCheck(IDC_ZRT1), Qt::LeftButton);
    // The second microphone has stream 2 to itself, so unchecking it silences that stream by
    // volume. The first shares stream 1 with the in-car microphone and is removed by balance
    // instead: 10000 leaves just the right channel.
    QTest::mouseClick(panel->AudioCheck(IDC_ZRT2), Qt::LeftButton);
    EXPECT_EQ(audio1.balance, 10000);
    EXPECT_EQ(audio1.volume, 0);
    EXPECT_EQ(audio2.volume, -10000);
    EXPECT_FALSE(panel->Muted());

    QTest::mouseClick(panel->MuteButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->Muted());
    EXPECT_EQ(audio1.volume, -10000);
    EXPECT_EQ(audio2.volume, -10000);
    // Muting unchecks the boxes too, so the panel has to remember which were checked in order to
    // restore them.
    for (int id : {IDC_ZRT1, IDC_ZRT2, IDC_IN_CAR_AUDIO})
        EXPECT_FALSE(panel->AudioCheck(id)->isChecked()) << id;
    panel->OnIdleUpdateCmdUI();
    // The slider is locked while muted, but the button has to stay usable or there would be no way
    // back from the panel.
    EXPECT_FALSE(panel->VolumeSlider()->isEnabled());
    EXPECT_TRUE(panel->MuteButton()->isEnabled());

    // The full-screen Mute posts the same command.
    Post(WM_TOGGLE_MUTE, 0);
    // Unmuting restores the selection from before, not all channels: the in-car box alone is
    // checked again, with the balance still fully right and stream 2 still silent.
    EXPECT_FALSE(panel->Muted());
    EXPECT_TRUE(panel->AudioCheck(IDC_IN_CAR_AUDIO)->isChecked());
    EXPECT_FALSE(panel->AudioCheck(IDC_ZRT1)->isChecked());
    EXPECT_FALSE(panel->AudioCheck(IDC_ZRT2)->isChecked());
    EXPECT_EQ(audio1.balance, 10000);
    EXPECT_EQ(audio1.volume, 0);
    EXPECT_EQ(audio2.volume, -10000);
}

TEST_F(SidePanel, OtherFamiliesMuteTheirOneChannel) {
    graphHost.videoMode = RUROV3_HD_VIDEO_MODE;
    // Set before MakePanel so that the panel sees a recording with a single audio stream from the
    // start.
    graphHost.audio2 = FALSE;
    MakePanel(100);
    panel->ConfigureForVideoMode();
    panel->OnIdleUpdateCmdUI();
    EXPECT_FALSE(panel->AudioCheck(IDC_ZRT2)->isEnabled());
    EXPECT_FALSE(panel->AudioCheck(IDC_IN_CAR_AUDIO)->isEnabled());
    QTest::mouseClick(panel->MuteButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->Muted());
    EXPECT_FALSE(panel->AudioCheck(IDC_ZRT1)->isChecked());
    EXPECT_EQ(audio1.volume, -10000);
    // With one channel there is no side to pick, so the balance stays centred and the volume alone
    // mutes.
    EXPECT_EQ(audio1.balance, 0);
    QTest::mouseClick(panel->MuteButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->Muted());
    EXPECT_EQ(audio1.volume, 0);
}

TEST_F(SidePanel, SecondCameraControlsFollowTheStreamNotifications) {
    // The manager counts as open without a file, so the controls depend on the notifications and
    // the index alone.
    GraphManagerProbe::SetOpen(manager, TRUE);
    MakePanel();
    panel->ConfigureForVideoMode();
    // Times are in units of 100 nanoseconds, so start is 2 seconds. A negative time tells that the
    // stream is not there.
    const REFERENCE_TIME start = 20000000, none = -1;
    // The notifications carry the time as a pointer inside the LPARAM. It takes a reference so
    // that the address is the caller's variable, which outlives the direct calls below.
    const auto at = [](const REFERENCE_TIME& t) { return reinterpret_cast<LPARAM>(&t); };

    // Detected before the index is complete: recorded, the controls wait.
    panel->OnStreamDetected(1, at(start));
    EXPECT_TRUE(panel->SecondVideoDetected());
    EXPECT_FALSE(panel->CameraButton()->isEnabled());
    EXPECT_FALSE(panel->EnablePip()->isEnabled());
    // The detection was remembered, so completing the index and one idle update are enough to
    // enable the button without a second notification.
    graphHost.indexComplete = TRUE;
    panel->OnIdleUpdateCmdUI();
    EXPECT_TRUE(panel->CameraButton()->isEnabled());

    panel->OnStreamDetected(1, at(start));
    EXPECT_TRUE(panel->EnablePip()->isEnabled());
    EXPECT_TRUE(panel->Corner(3)->isEnabled());
    EXPECT_FALSE(panel->EnablePip()->isChecked());  // no transform filter: off

    // The same notification with a negative time withdraws the camera, and its controls are
    // disabled again.
    panel->OnStreamDetected(1, at(none));
    EXPECT_FALSE(panel->CameraButton()->isEnabled());
    EXPECT_FALSE(panel->LargePip()->isEnabled());

    panel->OnStreamPlaying(1, at(start));
    EXPECT_EQ(panel->CameraButtonText().toStdString(), "Switch to Camera 1");
    // A stream reported with a negative time is not playing, so the button keeps its text. The
    // text names the camera to switch to, not the one on screen.
    panel->OnStreamPlaying(0, at(none));
    EXPECT_EQ(panel->CameraButtonText().toStdString(), "Switch to Camera 1");
    panel->OnStreamPlaying(0, at(start));
    EXPECT_EQ(panel->CameraButtonText().toStdString(), "Switch to Camera 2");

    // Another open begins (and may fail): the camera controls go with the
    // recording they worked on.
    panel->OnStreamDetected(1, at(start));
    ASSERT_TRUE(panel->EnablePip()->isEnabled());
    // The open flag and the complete index are still set, so the idle update that follows would
    // enable the controls again if the earlier detection had not been forgotten.
    panel->OnOpenStarted();
    panel->OnIdleUpdateCmdUI();
    const std::pair<const char*, const QWidget*> controls[] = {{"camera", panel->CameraButton()},
                                                               {"enable", panel->EnablePip()},
                                                               {"large", panel->LargePip()},
                                                               {"corner", panel->Corner(3)}};
    for (const auto& [name, control] : controls)
        EXPECT_FALSE(control->isEnabled()) << name;

    // A second audio stream (the graph manager notes it as it tells of it):
    // the unchecked box silences it at once.
    manager.SetVolume(100);
    QTest::mouseClick(panel->AudioCheck(IDC_ZRT2), Qt::LeftButton);
    // Overwrites what the click wrote, so the silence checked below can come from the notification
    // alone.
    audio2.volume = 1;
    panel->OnStreamDetected(AUDIO_STREAM2, at(start));
    EXPECT_EQ(audio2.volume, -10000);

    // A RurOv recording has no second camera to switch to.
    graphHost.videoMode = RUROV4_HD_VIDEO_MODE;
    // The index is complete and the time valid, so the video mode alone makes the panel ignore
    // this camera.
    panel->OnStreamDetected(1, at(start));
    EXPECT_FALSE(panel->SecondVideoDetected());
    EXPECT_FALSE(panel->CameraButton()->isEnabled());
}

TEST_F(SidePanel, PipModeMessageSetsTheControls) {
    MakePanel();
    // One number carries size and corner together: 4 selects the small inset in corner 1, and 7
    // further down the large one in corner 3.
    Post(WM_SET_PIP_MODE, 4);
    EXPECT_TRUE(panel->EnablePip()->isChecked());
    EXPECT_FALSE(panel->LargePip()->isChecked());
    EXPECT_TRUE(panel->LargePip()->isEnabled());
    EXPECT_TRUE(panel->Corner(1)->isChecked());
    EXPECT_EQ(panel->PipMode(), 0);  // no transform filter: nothing applied

    Post(WM_SET_PIP_MODE, 7);
    EXPECT_TRUE(panel->LargePip()->isChecked());
    EXPECT_TRUE(panel->Corner(3)->isChecked());
    EXPECT_FALSE(panel->Corner(1)->isChecked());

    Post(WM_SET_PIP_MODE, 0);
    EXPECT_FALSE(panel->EnablePip()->isChecked());
    // The size can be chosen only while the inset is on. The corner, however, stays selected,
    // ready for the next time it is turned on.
    EXPECT_FALSE(panel->LargePip()->isEnabled());
    EXPECT_TRUE(panel->Corner(3)->isChecked());

    // Values outside the known modes must leave the controls as they were. The second one would
    // read as 1 if it were cut to 32 bits, so the whole WPARAM has to be checked.
    for (WPARAM mode : {WPARAM(9), WPARAM(0x100000001ull)}) {
        Post(WM_SET_PIP_MODE, mode);
        EXPECT_FALSE(panel->EnablePip()->isChecked()) << mode;
        EXPECT_TRUE(panel->Corner(3)->isChecked()) << mode;
    }
}

TEST_F(SidePanel, RecordingInfoTakesTheCommandLineBeforeTheHeader) {
    MakePanel();
    CXMLData3 header{};
    // The header text is UTF-8; read in a single-byte encoding, the two bytes of the umlaut would
    // show as two characters.
    std::strcpy(header.szOfficer, "Ofc. M\xC3\xBCller");
    std::strcpy(header.szDvrId, "DVR-7");
    // The arguments are changed after the panel was made and still take effect, because they are
    // read when the information is shown.
    args.m_strRecReason = "Microphone 2";
    panel->ShowRecordingInfo(header);
    EXPECT_EQ(panel->RecordingText(IDC_CAUSE).toStdString(), "ZRT2");
    EXPECT_EQ(panel->RecordingText(IDC_OFFICER).toStdString(), "Ofc. M\xC3\xBCller");
    EXPECT_EQ(panel->RecordingText(IDC_DVR_NAME).toStdString(), "DVR-7");

    // The known reasons must match as a whole: replacing just the beginning, "Microphone 1", would
    // turn this into "ZRT12".
    args.m_strRecReason = "Microphone 12";
    args.m_strOfficer = "Smith";
    args.m_strUnitId = "Unit 9";
    panel->ShowRecordingInfo(header);
    EXPECT_EQ(panel->RecordingText(IDC_CAUSE).toStdString(), "Microphone 12");
    EXPECT_EQ(panel->RecordingText(IDC_OFFICER).toStdString(), "Smith");
    EXPECT_EQ(panel->RecordingText(IDC_DVR_NAME).toStdString(), "Unit 9");

    // Without a graph manager nothing changes.
    panel->SetGraphManager(nullptr);
    args.m_strOfficer = "Other";
    panel->ShowRecordingInfo(header);
    EXPECT_EQ(panel->RecordingText(IDC_OFFICER).toStdString(), "Smith");
}

// The label of the recorder's name says which kind of recorder it names, for
// whichever recording was opened before.
TEST_F(SidePanel, RecorderNameLabelFollowsEachRecordingsKind) {
    MakePanel();
    // The order goes back and forth between the two labels, so a panel that set one of them and
    // never restored the other would fail at the following entry.
    const std::pair<VIDEO_MODE, const char*> opened[] = {{ZRT3_HD_VIDEO_MODE, "Pellicor:"},
                                                         {MP4_HD_VIDEO_MODE, "DVR Name:"},
                                                         {ZRT3_SD_VIDEO_MODE, "Pellicor:"},
                                                         {RUROV3_SD_VIDEO_MODE, "DVR Name:"},
                                                         {KVZ_VIDEO_MODE, "DVR Name:"}};
    for (const auto& [mode, label] : opened) {
        graphHost.videoMode = mode;
        // One panel serves all the entries, and this call makes it ask the host for the mode
        // again.
        panel->ConfigureForVideoMode();
        EXPECT_EQ(label, panel->RecordingText(IDC_DVR_LABEL).toStdString()) << mode;
    }
}

TEST_F(SidePanel, GpsPositionForTheMapHasSixDecimals) {
    CKVZMetaData r{};
    r.lLatitudeDegrees = 45;
    // 45 + 0.12345678 rounds to 45.123457. The negative longitude again has the sign in both
    // parts: -75 - 0.5 gives -75.500000. No panel is needed, since the position is read straight
    // from the manager.
    r.lLatitudeFraction = 12345678;
    r.lLongitudeDegrees = -75;
    r.lLongitudeFraction = -50000000;
    manager.SetCurrentMetadata(r, 0, 0);
    EXPECT_EQ(LatestGpsPosition(manager), (MapPosition{"45.123457", "-75.500000"}));
}

// A record without a fix, or with damaged coordinates, places the vehicle
// nowhere: the panel says so and the map is given no position.
TEST_F(SidePanel, ARecordWithoutAPositionShowsNoneAndGivesTheMapNone) {
    MakePanel();
    struct Case {
        int32_t latD, lonD;
        const char* shown;
    } cases[] = {{0, 0, kNoFixText}, {91, 181, kInvalidCoordinateText}};
    // Zero in both coordinates is taken as no fix. 91 and 181 lie just past the limits of 90
    // degrees latitude and 180 longitude, so they are invalid; the two cases show different texts
    // but both give the map no position.
    for (const Case& c : cases) {
        CKVZMetaData r{};
        r.lLatitudeDegrees = c.latD;
        r.lLongitudeDegrees = c.lonD;
        r.ulSpeed = 30;
        manager.SetCurrentMetadata(r, 0, 0);
        panel->UpdateMetadataDisplay();
        EXPECT_EQ(Text(IDC_LATITUDE), c.shown);
        EXPECT_EQ(Text(IDC_LONGITUDE), c.shown);
        EXPECT_EQ(Text(IDC_SPEED), "30 MPH") << "the speed is still the record's";
        EXPECT_EQ(LatestGpsPosition(manager), std::nullopt);
    }
}

}  // namespace
