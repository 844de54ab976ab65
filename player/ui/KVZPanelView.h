// The form docked at the side of the main dialog: the audio mixer, the
// trigger and microphone lamps, the camera switch and picture-in-picture
// controls, the per-frame read-out (position, heading, speed, radar) and
// the recording's cause, officer and DVR name.
//
// It reads the dialog through IPanelHost and the graph through the graph
// manager, on the user-interface thread only. The full-screen controls reach
// it by posting WM_SET_VOLUME, WM_TOGGLE_MUTE and WM_SET_PIP_MODE.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CameraCommands.h"
#include "CmdLineArgs.h"
#include "FilterGraphManager.h"
#include "MapLocation.h"
#include "MetadataText.h"
#include "PlayerMessages.h"
#include "VideoMode.h"
#include "XMLData3.h"
#include "ui/MessageWindow.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;

namespace playerui {

class CStatusLamp;

// Messages the full-screen controls post to the panel.
constexpr UINT WM_SET_VOLUME = playergraph::kWmUser + 20;    // wParam: volume 0-100
constexpr UINT WM_TOGGLE_MUTE = playergraph::kWmUser + 21;
constexpr UINT WM_SET_PIP_MODE = playergraph::kWmUser + 24;  // wParam: PIP_MODE

// What the panel reads of the main dialog.
class IPanelHost {
public:
    virtual VIDEO_MODE VideoMode() = 0;
    virtual BOOL IndexComplete() = 0;
    virtual BOOL AudioDevice() = 0;
    virtual BOOL AudioStream1() = 0;
    virtual BOOL AudioStream2() = 0;
    virtual int CurrentPlayState() = 0;  // 1 stopped, 2 paused, 4 starting, 5 playing
    // A camera switch or picture-in-picture change that failed: `action`
    // says what was asked ("switch to camera 2"), `reason` why when more is
    // known than the code says; the host tells the reviewer.
    virtual void CommandFailed(const std::wstring& action, HRESULT code, const std::wstring& reason) = 0;

protected:
    ~IPanelHost() = default;
};

// The microphone lamps and the trigger lamps, in the panel's order.
enum class PanelLamp { Microphone1, Microphone2, InCar, Lights, Siren, Brakes, Aux1, Aux2 };
constexpr int kPanelLampCount = 8;

class CKVZPanelView final : public ui::CMessageWindow {
public:
    CKVZPanelView(IPanelHost& host, const CmdLineArgs& args, QWidget* parent);
    ~CKVZPanelView() override;

    void SetGraphManager(playergraph::CFilterGraphManager* manager);

    // Once, after the dialog has set the graph manager: the volume (from
    // the settings' value the dialog read), the display options, the units.
    void OnInitialUpdate(int volume);

    // A new open begins: the last recording's second camera is gone, and
    // its controls and names with it, whether or not the open succeeds. (Its stream
    // notices may arrive before the open completes.)
    void OnOpenStarted();
    // After a recording is open: the controls for its video mode, the speed
    // units from its header and the recording information.
    void OnRecordingOpened();
    void ConfigureForVideoMode();
    BOOL UpdateSpeedUnits(int headerMetric);
    void ShowRecordingInfo(const CXMLData3& header);
    const SpeedUnits& Units() const { return m_units; }

    // The latest metadata record of the graph manager, and the cleared read-out.
    void UpdateMetadataDisplay();
    void ResetMetadataDisplay();
    // What the panel shows now: the latest record's texts, or the cleared
    // read-out from an open, a seek, a step back or a camera switch until
    // the next record comes. The graph manager keeps its last record across
    // these, so this, not the manager, says whether a record of the
    // position on screen has come.
    const MetadataReadout& Readout() const { return m_readout; }

    // The dialog's notifications (stream detected, stream playing).
    LRESULT OnStreamDetected(WPARAM stream, LPARAM startTime);
    LRESULT OnStreamPlaying(WPARAM camera, LPARAM startTime);
    bool SecondVideoDetected() const { return m_bSecondVideoDetected; }

    // Enabling of the controls, on every idle pass of the dialog.
    void OnIdleUpdateCmdUI();

    // Commands (also what the posted messages run).
    void OnSetVolume(int volume);
    void OnMute();
    void OnSetPipMode(int mode);
    void OnSwitchCamera();
    void ApplyPictureInPicture();
    // As Play is about to start: applied as while not playing, whatever the
    // state before, so the run takes the new delivery up without a seek.
    void ApplyPictureInPictureBeforePlay();

    // What tests look at and drive.
    QLabel* ValueText(int id) const;
    QString RecordingText(int id) const;
    CStatusLamp* Lamp(PanelLamp lamp) const { return m_lamps[static_cast<int>(lamp)]; }
    QCheckBox* AudioCheck(int id) const;
    QSlider* VolumeSlider() const { return m_volume; }
    QPushButton* MuteButton() const { return m_mute; }
    QPushButton* CameraButton() const { return m_switchCamera; }
    QString CameraButtonText() const;
    QCheckBox* EnablePip() const { return m_enablePip; }
    QCheckBox* LargePip() const { return m_largePip; }
    QRadioButton* Corner(int corner) const { return m_corners[corner]; }
    QGroupBox* Group(int id) const;
    QWidget* Form() const { return m_form; }
    bool Muted() const { return m_muteMemory.muted; }
    int PipMode() const { return m_nPipMode; }

private:
    void CreateControls();
    void InitAudioControls(int volume);
    void LayOutGpsGroup();
    void ShowReadout(const MetadataReadout& readout);
    void OnAudioSwitch();
    void UpdateMuteButton();
    AudioSwitches Switches() const;
    void ShowSwitches(const AudioSwitches& switches);
    PipChoice ChoiceFromControls() const;
    void ShowChoice(const PipChoice& choice);
    // With `playing`, a new delivery of the cameras is taken up by a seek.
    void ApplyPictureInPicture(bool playing);
    void SetPipControlsEnabled(bool enabled);
    void SetCameraButtonText(const QString& text);
    bool IsKvz();
    playergraph::CFilterGraphManager* Graph();

    IPanelHost& m_host;
    const CmdLineArgs& m_args;
    // Where the form's controls were made, and its size: each layout starts there.
    std::vector<std::pair<QPointer<QWidget>, QRect>> m_homeGeometry;
    QSize m_homeFormSize;
    // The dialog sets the graph manager under this lock; it is only ever
    // used on the user-interface thread.
    std::mutex m_csGraphManager;
    playergraph::CFilterGraphManager* m_pGraphManager = nullptr;

    SpeedUnits m_units;
    MetadataReadout m_readout;
    MuteMemory m_muteMemory;
    int m_nPipMode = 0;
    bool m_bSecondVideoDetected = false;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;
    QGroupBox* m_audioGroup = nullptr;
    QGroupBox* m_gpsGroup = nullptr;
    QGroupBox* m_generalGroup = nullptr;
    QGroupBox* m_radarGroup = nullptr;
    QCheckBox* m_microphone1 = nullptr;
    QCheckBox* m_microphone2 = nullptr;
    QCheckBox* m_inCar = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QSlider* m_volume = nullptr;
    QPushButton* m_mute = nullptr;
    std::array<CStatusLamp*, kPanelLampCount> m_lamps{};
    std::array<QLabel*, 5> m_triggerTexts{};
    QPushButton* m_switchCamera = nullptr;
    QCheckBox* m_enablePip = nullptr;
    QCheckBox* m_largePip = nullptr;
    QLabel* m_moveToCorner = nullptr;
    std::array<QRadioButton*, kPipCornerCount> m_corners{};
    // GPS rows: label and value of latitude, longitude, heading, speed.
    std::array<QLabel*, 4> m_gpsLabels{};
    std::array<QLabel*, 4> m_gpsValues{};
    std::array<QLabel*, 3> m_radarLabels{};
    std::array<QLabel*, 3> m_radarValues{};
    QLineEdit* m_cause = nullptr;
    QPlainTextEdit* m_officer = nullptr;
    QLineEdit* m_dvrName = nullptr;
    QLabel* m_dvrLabel = nullptr;
    QPixmap m_speakerImage, m_mutedImage;
};

// The position of the picture shown as the map takes it: six-decimal
// texts, by value; none while the graph manager holds no record of it, or
// its record places the vehicle nowhere (no fix, damaged coordinates).
std::optional<MapPosition> LatestGpsPosition(playergraph::CFilterGraphManager& graph);

// Control ids of the panel's form.
enum PanelControlId : int {
    IDC_PANEL_AUDIO_GROUP = 212,
    IDC_PANEL_GPS_GROUP = 213,
    IDC_PANEL_GENERAL_GROUP = 228,
    IDC_PANEL_RADAR_GROUP = 258,
    IDC_ZRT1 = 217,
    IDC_ZRT2 = 218,
    IDC_IN_CAR_AUDIO = 219,
    IDC_CAUSE = 233,
    IDC_OFFICER = 234,
    IDC_DVR_NAME = 235,
    IDC_DVR_LABEL = 232,
    IDC_LONGITUDE = 239,
    IDC_LATITUDE = 240,
    IDC_SPEED = 241,
    IDC_HEADING = 243,
    IDC_RADAR_TARGET = 262,
    IDC_RADAR_PATROL = 263,
    IDC_RADAR_LOCK = 264,
};

}  // namespace playerui
