// What full screen and its two floating panels need of the main dialog.
// The panels run the dialog's own commands through it, so each command has
// one implementation whichever window the user clicked in.
#pragma once

#include <QString>

#include <vector>

#include "MetadataText.h"
#include "PanelLayout.h"

class QWidget;

namespace playerui {

// The dialog's transport read-out, mirrored by the floating bar.
struct TransportView {
    int sliderMaximum = 0;
    int sliderValue = 0;
    int tickInterval = 1;
    bool sliderEnabled = false;
    QString tickLegend;
    QString currentTime;
    QString availableTime;
    // The seek slider's marks and available part, in slider units, as the
    // dialog's slider shows them.
    std::vector<int> traceMarks;
    std::vector<int> fileMarks;
    int selectionStart = 0;
    int selectionEnd = 0;
    // The notice the dialog's status bar shows now (a command that failed,
    // a step that showed no other picture), empty when none: the status bar
    // is out of sight under full screen.
    QString notice;
};

class IFullScreenHost {
public:
    virtual ~IFullScreenHost() = default;

    // The dialog: owner of the popup, and where the focus returns.
    virtual QWidget* DialogWindow() = 0;
    // The video window that moves into the popup and back.
    virtual QWidget* VideoWindow() = 0;
    virtual bool RecordingOpen() = 0;
    virtual int SizeClass() = 0;
    virtual int VideoMode() = 0;

    // The transport buttons by their dialog control ids.
    virtual void RunTransportButton(int id) = 0;
    virtual bool TransportButtonEnabled(int id) = 0;
    virtual bool MultiFile() = 0;
    virtual TransportView Transport() = 0;
    virtual void SliderTracking(bool dragging) = 0;
    virtual void SliderReleased(int seconds) = 0;

    // Audio.
    virtual bool AudioDevice() = 0;
    virtual int Volume() = 0;
    virtual void SetVolume(int volume) = 0;
    // True when a microphone the recording plays is audible.
    virtual bool SoundOn() = 0;
    virtual void ToggleMute() = 0;

    // Per-frame metadata and the camera controls of a KVZ recording. The
    // read-out is the side panel's own: the record of the position on
    // screen, or the cleared read-out until one comes after an open, a seek,
    // a step back or a camera switch, so the two panels never differ.
    virtual MetadataReadout MetadataShown() = 0;
    virtual GpsLayout MetadataLayout() = 0;
    virtual bool CameraControlsEnabled() = 0;
    // What the side panel's camera button offers ("Switch to Camera 2"),
    // which follows the camera the picture shows.
    virtual QString CameraButtonText() = 0;
    virtual void SwitchCamera() = 0;
    virtual int PipMode() = 0;
    virtual void SetPipMode(int mode) = 0;
};

}  // namespace playerui

#include <memory>

namespace playerui {
class CKVZPlayerDlg;
// The main dialog as the full-screen host.
std::unique_ptr<IFullScreenHost> MakeDialogFullScreenHost(CKVZPlayerDlg& dialog);
}  // namespace playerui
