// The floating transport bar of full screen: the seek slider, the time
// texts, the transport buttons, volume and Mute, and the two boxes "Show
// Metadata Panel" and "Auto Hide Video Controls". Every control runs the
// dialog's own command through the full-screen host; the buttons' enabling
// and the texts follow the dialog's on each idle pass. With auto-hide on the
// bar fades out in timer steps once the pointer has left it.
#pragma once

#include <QPixmap>
#include <QTimer>

#include <array>

#include "FloatingPanel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace playerui {

class CKVZBitmapButton;
class CPlayerSliderCtrl;
class IFullScreenHost;

// One fade step takes the opacity down by this much, every this many ms.
constexpr int kFadeStep = 10;
constexpr int kFadeIntervalMs = 100;

class CFullscreenVideoControlsDlg final : public CFloatingPanel {
public:
    CFullscreenVideoControlsDlg(IFullScreenHost& host, CFullScreenMode& mode, QWidget* popup, QPoint initialPos);

    // The idle pass: enabling, texts, and the seek slider's range, thumb,
    // marks and available part follow the dialog's.
    void OnKickIdle();
    int Alpha() const { return m_nAlpha; }
    bool Fading() const { return m_fadeTimer.isActive(); }

    // What tests look at and drive.
    CKVZBitmapButton* Button(int id) const;
    CPlayerSliderCtrl* SeekSlider() const { return m_seekSlider; }
    QSlider* VolumeSlider() const { return m_volumeSlider; }
    QPushButton* MuteButton() const { return m_mute; }
    QCheckBox* ShowMetadataBox() const { return m_showMetadata; }
    QCheckBox* AutoHideBox() const { return m_autoHide; }
    QLabel* CurrentTimeLabel() const { return m_currentTime; }
    QLabel* AvailableTimeLabel() const { return m_availableTime; }
    QLabel* TickLegend() const { return m_tickLabel; }
    // The dialog's status-bar notice, in the legend's place while there is one.
    QLabel* Notice() const { return m_notice; }
    bool ShowsMuted() const { return m_bShowsMuted; }

protected:
    void RememberPosition(QPoint pos) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void CreateControls();
    // The width the button row, the time texts and the volume group need.
    int NeededWidth() const;
    void LayoutControls();
    void ConnectControls();
    // The volume slider and Mute picture from the player's volume and
    // whether its sound is muted.
    void ShowHostSound();
    void OnVolumeChanged(int volume);
    void OnMute();
    void SetMuteImage(bool muted);
    void OnFadeTick();
    // The notice cut to the room it has, whole in its tool tip; the legend
    // stands back once the dialog's notice is gone.
    void ShowNotice(const QString& notice);

    IFullScreenHost& m_host;
    std::array<CKVZBitmapButton*, 10> m_buttons{};
    CPlayerSliderCtrl* m_seekSlider = nullptr;
    QLabel* m_tickLabel = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_currentTime = nullptr;
    QLabel* m_availableTime = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QPushButton* m_mute = nullptr;
    QCheckBox* m_showMetadata = nullptr;
    QCheckBox* m_autoHide = nullptr;
    QPixmap m_bmpVolume, m_bmpMuted;
    bool m_bShowsMuted = false;
    int m_nSavedVolume = 0;
    int m_nAlpha = kPanelAlpha;
    QTimer m_fadeTimer;
};

}  // namespace playerui
