// The video quality dialog: per stream and property a slider, a read-only
// value field and a spin button. Every move is applied to the picture at
// once through the quality session; OK stores the values (a value outside
// 0-100, which only the spin can propose, is refused and the dialog stays
// open), Cancel undoes the live changes, Defaults shows and applies the
// factory values without storing them.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>

#include <array>
#include <functional>

#include "PlayerSettings.h"
#include "QualityPresets.h"
#include "QualitySettingsSession.h"

class QLineEdit;
class QPushButton;
class QSlider;

namespace playerui {

constexpr int kQualityPropertyCount = 4;

// Arrows only: each press reports its step, and the dialog decides the
// value, so a press past the end can propose a value outside the range.
class CLevelSpin final : public QAbstractSpinBox {
public:
    explicit CLevelSpin(QWidget* parent);
    std::function<void(int steps)> onStep;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

class CVideoQualitySettingsDlg final : public QDialog {
public:
    // `session` has begun; it decides which streams are shown.
    CVideoQualitySettingsDlg(CQualitySettingsSession& session, const CPlayerSettings& settings, QWidget* parent);

    // stream 1 or 2
    QSlider* Slider(int stream, PictureProperty property) const { return Row(stream, property).slider; }
    QLineEdit* ValueField(int stream, PictureProperty property) const { return Row(stream, property).value; }
    CLevelSpin* Spin(int stream, PictureProperty property) const { return Row(stream, property).spin; }
    QPushButton* DefaultsButton() const { return m_defaults; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

    void accept() override;
    void reject() override;

private:
    struct Controls {
        QSlider* slider = nullptr;
        QLineEdit* value = nullptr;
        CLevelSpin* spin = nullptr;
    };
    const Controls& Row(int stream, PictureProperty property) const {
        return m_rows.at(stream == 2 ? 1 : 0).at(static_cast<size_t>(property));
    }
    void Change(int stream, PictureProperty property, int value);
    void Refresh();

    CQualitySettingsSession& m_session;
    const CPlayerSettings& m_settings;
    std::array<std::array<Controls, kQualityPropertyCount>, 2> m_rows{};
    QPushButton* m_defaults = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_refreshing = false;
};

// The Quality Settings command for the open recording, modal over `owner`
// on the GUI thread: nothing is shown when the stream count is below 1.
// True when the user accepted and the presets were stored.
bool ShowQualitySettings(QWidget* owner, CQualityPresets& presets, IPictureAdjuster& adjuster,
                         const CPlayerSettings& settings, int recorderType, int streamCount);

}  // namespace playerui
