// The floating metadata panel of full screen: the trigger lamps, the camera
// switch and the picture-in-picture choice, the GPS position, heading and
// speed, and the radar speeds of the frame on screen, in the same texts as
// the side panel. Shown only for KVZ recordings, which carry per-frame
// metadata.
#pragma once

#include <array>

#include "FloatingPanel.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace playerui {

class CKVZCheckBox;
class CTransparentGroupBox;
class IFullScreenHost;

// The split button's names of the picture-in-picture modes 0-8.
const char* PipModeButtonText(int mode);

class CFullscreenMetadataPanelDlg final : public CFloatingPanel {
public:
    CFullscreenMetadataPanelDlg(IFullScreenHost& host, CFullScreenMode& mode, QWidget* popup, QPoint initialPos,
                                int barTop);

    // The side panel's read-out: on the panel's creation, on each metadata
    // notification and whenever the side panel's read-out is cleared.
    void UpdateValues();
    void OnKickIdle();
    // The menu's choice of a picture-in-picture mode.
    void ChoosePipMode(int mode);

    // What tests look at and drive.
    enum Value { Latitude, Longitude, Heading, Speed, RadarTarget, RadarPatrol, RadarLock, kValueCount };
    QLabel* ValueLabel(Value v) const { return m_values[v]; }
    QLabel* TextLabel(Value v) const { return m_texts[v]; }
    CKVZCheckBox* Trigger(int index) const { return m_triggers[index]; }
    QLabel* TriggerText(int index) const { return m_triggerTexts[index]; }
    QPushButton* CameraButton() const { return m_camera; }
    QToolButton* PipButton() const { return m_pip; }
    QWidget* GpsGroup() const;

protected:
    void RememberPosition(QPoint pos) override;

private:
    void CreateControls();
    void ApplyDisplayOptions();

    IFullScreenHost& m_host;
    std::array<CTransparentGroupBox*, 4> m_groups{};  // Triggers, Cameras, GPS, Radar
    std::array<CKVZCheckBox*, 5> m_triggers{};
    std::array<QLabel*, 5> m_triggerTexts{};
    std::array<QLabel*, kValueCount> m_texts{};
    std::array<QLabel*, kValueCount> m_values{};
    QPushButton* m_camera = nullptr;
    QToolButton* m_pip = nullptr;
};

}  // namespace playerui
