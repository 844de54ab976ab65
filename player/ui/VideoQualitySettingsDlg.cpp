/*
 * Builds the picture settings dialog and keeps its controls in step with a session object that
 * holds the values being edited. Slider moves and spin presses both go through Change, which hands
 * the value to the session and then has Refresh redraw both streams from it, so the widgets are
 * never the source of truth. Closing ends the session through accept or reject. The session must
 * have begun before the dialog is built, because the constructor already reads from it.
 */
#include "VideoQualitySettingsDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/MessageBox.h"

namespace playerui {
namespace {

constexpr const char* kPropertyNames[kQualityPropertyCount] = {"Brightness", "Contrast", "Saturation", "Gamma"};
// The constructor stores each row at its index in this table, while Row looks it up by the
// enumerator's numeric value, so the order here must match the enum. kPropertyNames runs parallel
// to it and supplies the labels.
constexpr PictureProperty kProperties[kQualityPropertyCount] = {PictureProperty::Brightness, PictureProperty::Contrast,
                                                                PictureProperty::Saturation, PictureProperty::Gamma};
constexpr wchar_t kRangeMessage[] = L"Enter an integer between 0 and 100.";
const std::wstring kNotSavedMessage =
    L"The picture settings could not be saved, so they apply only until the player is closed.\n\n";

int ValueOf(const PictureAdjustment& values, PictureProperty property) {
    switch (property) {
    case PictureProperty::Brightness: return values.brightness;
    case PictureProperty::Contrast: return values.contrast;
    case PictureProperty::Saturation: return values.saturation;
    case PictureProperty::Gamma: return values.gamma;
    }
    // Reached only by a value that is none of the four enumerators.
    return 0;
}

}  // namespace

CLevelSpin::CLevelSpin(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Blocks typing. The arrows still work because stepEnabled is overridden; the base class would
    // report no steps for a read-only box.
    setReadOnly(true);
    setFocusPolicy(Qt::StrongFocus);
}

void CLevelSpin::stepBy(int steps) {
    // The box holds no number of its own, so without a handler a press does nothing.
    if (onStep) onStep(steps);
}

CVideoQualitySettingsDlg::CVideoQualitySettingsDlg(CQualitySettingsSession& session, const CPlayerSettings& settings,
                                                   QWidget* parent)
    : QDialog(parent), m_session(session), m_settings(settings) {
    setWindowTitle(QStringLiteral("Video Quality Settings"));
    auto* top = new QVBoxLayout(this);
    for (int stream = 1; stream <= 2; ++stream) {
        auto* box = new QGroupBox(QStringLiteral("Video Stream %1").arg(stream), this);
        auto* grid = new QGridLayout(box);
        // With one stream the second group is still built, only disabled, so Refresh can walk both
        // streams without checking for null widgets.
        const bool shown = stream == 1 || m_session.TwoStreams();
        for (int p = 0; p < kQualityPropertyCount; ++p) {
            const PictureProperty property = kProperties[p];
            Controls& row = m_rows.at(static_cast<size_t>(stream - 1)).at(static_cast<size_t>(p));
            row.slider = new QSlider(Qt::Horizontal, box);
            row.slider->setRange(kPictureLevelMin, kPictureLevelMax);
            row.slider->setSingleStep(1);
            row.slider->setPageStep(1);
            row.value = new QLineEdit(box);
            row.value->setReadOnly(true);
            row.value->setFixedWidth(46);
            row.spin = new CLevelSpin(box);
            row.spin->setFixedWidth(18);
            grid->addWidget(new QLabel(QString::fromLatin1(kPropertyNames[p]), box), p, 0);
            grid->addWidget(row.slider, p, 1);
            grid->addWidget(row.value, p, 2);
            grid->addWidget(row.spin, p, 3);
            for (QWidget* w : {static_cast<QWidget*>(row.slider), static_cast<QWidget*>(row.value),
                               static_cast<QWidget*>(row.spin)})
                w->setEnabled(shown);

            connect(row.slider, &QSlider::valueChanged, this, [this, stream, property](int value) {
                if (!m_refreshing) Change(stream, property, value);
            });
            // A press moves from the slider's position, which stays within
            // the range, so a value proposed past the end is never stepped on.
            row.spin->onStep = [this, stream, property](int steps) {
                // With the slider at 100, one step up proposes 101: the field shows 101 while the
                // slider stays at 100. Another press proposes 101 again, and a step down gives 99.
                Change(stream, property, Slider(stream, property)->value() + steps);
            };
        }
        top->addWidget(box);
    }
    auto* buttons = new QHBoxLayout;
    m_defaults = new QPushButton(QStringLiteral("Defaults"), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(m_defaults);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);

    connect(m_defaults, &QPushButton::clicked, this, [this] {
        m_session.RestoreDefaults();
        Refresh();
    });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fills the controls for the first time; until now the value fields are empty.
    Refresh();
}

void CVideoQualitySettingsDlg::Change(int stream, PictureProperty property, int value) {
    m_session.Change(stream, property, value);
    Refresh();
}

void CVideoQualitySettingsDlg::Refresh() {
    // setValue emits valueChanged when the position moves. Without this flag the handler would
    // send the clamped position back as a user change: a 105 in the session would be overwritten
    // with 100, and Refresh would be entered again from inside itself.
    m_refreshing = true;
    for (int stream = 1; stream <= 2; ++stream) {
        const PictureAdjustment& values = m_session.Values(stream);
        for (PictureProperty property : kProperties) {
            const int value = ValueOf(values, property);
            // Only the slider is clamped. The field below shows the session's value as it is, so
            // the user can see which one is out of range.
            Slider(stream, property)->setValue(std::clamp(value, kPictureLevelMin, kPictureLevelMax));
            ValueField(stream, property)->setText(QString::number(value));
        }
    }
    m_refreshing = false;
}

void CVideoQualitySettingsDlg::accept() {
    // Returning early skips QDialog::accept, so the dialog keeps running, and with no Refresh the
    // fields go on showing the refused value.
    if (!m_session.Accept(m_settings)) {
        ui::MessageBox(this, kRangeMessage, MB_OK | MB_ICONWARNING);
        return;
    }
    // A failed save only warns: the values were accepted, so the dialog still closes as accepted.
    if (!m_session.SaveFailure().empty()) {
        // The reviewer would otherwise expect these values at the next start.
        ui::MessageBox(this, kNotSavedMessage + m_session.SaveFailure(), MB_OK | MB_ICONWARNING);
    }
    QDialog::accept();
}

void CVideoQualitySettingsDlg::reject() {
    // QDialog also routes Escape and the window's close button through reject, so those undo the
    // live changes just as Cancel does.
    m_session.Cancel();
    QDialog::reject();
}

bool ShowQualitySettings(QWidget* owner, CQualityPresets& presets, IPictureAdjuster& adjuster,
                         const CPlayerSettings& settings, int recorderType, int streamCount) {
    // Declared before the dialog, which keeps a reference to it, so it is destroyed after the
    // dialog.
    CQualitySettingsSession session(presets, adjuster);
    if (!session.Begin(recorderType == kRecorderTypeNone ? 0 : recorderType, streamCount)) return false;
    CVideoQualitySettingsDlg dialog(session, settings, owner);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace playerui
