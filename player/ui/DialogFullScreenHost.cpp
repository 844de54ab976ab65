// The main dialog seen by full screen and its floating panels: each request
// goes to the dialog's own command or read-out.
#include <QLabel>

#include "FullScreenHost.h"
#include "KVZBitmapButton.h"
#include "PlayerApp.h"
#include "PlayerDlg.h"

namespace playerui {
namespace {

// Keeps no copy of the dialog's state: each question is answered from the dialog, its panel or the
// graph at the moment of the call, so full screen cannot drift from the main window through values
// stored here.
class CDialogFullScreenHost final : public IFullScreenHost {
public:
    explicit CDialogFullScreenHost(CKVZPlayerDlg& dialog) : m_dlg(dialog) {}

    QWidget* DialogWindow() override { return &m_dlg; }
    QWidget* VideoWindow() override { return m_dlg.VideoWindowWidget(); }
    // Without a graph manager the answer is false, and the camera controls, which ask here first,
    // are then off as well.
    bool RecordingOpen() override { return Manager() && Manager()->IsOpen(); }
    int SizeClass() override { return m_dlg.SizeClass(); }
    int VideoMode() override { return m_dlg.VideoMode(); }

    // Runs the same handlers the dialog itself offers, chosen by control ID. An ID that is not a
    // transport button is ignored.
    void RunTransportButton(int id) override {
        switch (id) {
        case IDC_PREV: m_dlg.OnPrev(); break;
        case IDC_BEG: m_dlg.OnBeg(); break;
        case IDC_RADV: m_dlg.OnReverseAdvance(); break;
        case IDC_PAUSE: m_dlg.OnPause(); break;
        case IDC_PLAY: m_dlg.OnPlay(); break;
        case IDC_STOP: m_dlg.OnStop(); break;
        case IDC_FADV: m_dlg.OnForwardAdvance(); break;
        case IDC_TRACE: m_dlg.OnTrace(); break;
        case IDC_END: m_dlg.OnEnd(); break;
        case IDC_NEXT: m_dlg.OnNext(); break;
        default: break;
        }
    }
    bool TransportButtonEnabled(int id) override {
        const CKVZBitmapButton* button = m_dlg.Button(id);
        // An ID for which the dialog returns no button counts as disabled.
        return button && button->isEnabled();
    }
    bool MultiFile() override { return m_dlg.App().m_bMultiFile != FALSE; }
    // Gathers the whole transport read-out in one value. It is a picture of this moment, so the
    // caller has to ask again to follow playback.
    TransportView Transport() override {
        TransportView v;
        const CPlayerSliderCtrl* slider = m_dlg.SeekSlider();
        v.sliderMaximum = slider->maximum();
        v.sliderValue = slider->value();
        // A tick interval of 0 is raised to 1, so that the view does not hand out a step of zero.
        v.tickInterval = std::max(1, slider->tickInterval());
        v.sliderEnabled = slider->isEnabled();
        v.tickLegend = m_dlg.TickLegend()->text();
        v.currentTime = m_dlg.CurrentTimeLabel()->text();
        v.availableTime = m_dlg.AvailableTimeLabel()->text();
        // The dialog's slider is where the marks are built from the graph;
        // the bar shows the same ones.
        v.traceMarks = slider->TraceMarks();
        v.fileMarks = slider->FileMarks();
        v.selectionStart = slider->SelectionStart();
        v.selectionEnd = slider->SelectionEnd();
        v.notice = m_dlg.StatusNotice();
        return v;
    }
    // Dragging and letting go are separate: this call only passes on whether the thumb is being
    // dragged, while SliderReleased hands over the final position in seconds.
    void SliderTracking(bool dragging) override { m_dlg.SetSliderTracking(dragging); }
    void SliderReleased(int seconds) override { m_dlg.OnSliderReleased(seconds); }

    bool AudioDevice() override { return m_dlg.AudioDevice() != FALSE; }
    // Volume reads 0 when there is no graph manager, which callers cannot tell from a volume
    // turned fully down.
    int Volume() override { return Manager() ? Manager()->Volume() : 0; }
    // Volume, Mute, units, camera and picture-in-picture are the side
    // panel's: the floating controls run its commands, so both stay in step.
    void SetVolume(int volume) override {
        if (Manager())
            Manager()->SetVolume(volume);
        // The panel is told even when there is no graph manager, so its own volume control follows
        // the floating one in that case too.
        m_dlg.PanelView()->OnSetVolume(volume);
    }
    // The sense is reversed between the two sides: the panel reports muted, full screen asks
    // whether sound is on.
    bool SoundOn() override { return !m_dlg.PanelView()->Muted(); }
    void ToggleMute() override { m_dlg.PanelView()->OnMute(); }

    MetadataReadout MetadataShown() override { return m_dlg.PanelView()->Readout(); }
    // The layout is chosen anew on each call from the video mode and three command line settings,
    // so a recording with another video mode gets its own layout at the next call.
    GpsLayout MetadataLayout() override {
        const CmdLineArgs& args = m_dlg.App().m_cmdLineArgs;
        return ChooseGpsLayout(m_dlg.VideoMode(), args.m_nDisplaySpeed, args.m_nDisplayGpsData,
                               args.m_nDisplaySpeedData);
    }
    bool CameraControlsEnabled() override {
        // All three must hold: an open recording, a finished index and a second video found by the
        // panel. The order matters little for the result, but nothing is asked of the index or the
        // panel while no recording is open.
        return RecordingOpen() && m_dlg.IndexComplete() && m_dlg.PanelView()->SecondVideoDetected();
    }
    QString CameraButtonText() override { return m_dlg.PanelView()->CameraButtonText(); }
    void SwitchCamera() override { m_dlg.PanelView()->OnSwitchCamera(); }
    int PipMode() override { return m_dlg.PanelView()->PipMode(); }
    // The mode goes through the panel's handler and not straight to the graph; PipMode reads it
    // back from the same panel.
    void SetPipMode(int mode) override { m_dlg.PanelView()->OnSetPipMode(mode); }

private:
    // Looked up on each use and not stored, since the dialog may have no manager at the time; code
    // that uses the result has to test it for null.
    playergraph::CFilterGraphManager* Manager() const { return m_dlg.GraphManager(); }

    CKVZPlayerDlg& m_dlg;
};

}  // namespace

// The caller owns the host. The host holds a plain reference to the dialog, so the dialog must
// outlive it.
std::unique_ptr<IFullScreenHost> MakeDialogFullScreenHost(CKVZPlayerDlg& dialog) {
    return std::make_unique<CDialogFullScreenHost>(dialog);
}

}  // namespace playerui
