// One run of the video quality dialog without its widgets: the values being
// edited, applied to the picture as they change, stored on OK and undone on
// Cancel. The dialog only shows these values and reports the user's moves.
#pragma once

#include <array>
#include <string>

#include "PlayerSettings.h"
#include "QualityPresets.h"

enum class PictureProperty { Brightness, Contrast, Saturation, Gamma };

class CQualitySettingsSession {
public:
    CQualitySettingsSession(CQualityPresets& presets, IPictureAdjuster& adjuster);

    // Starts with the presets of the recorder type for the shown streams.
    // A stream count below 1 (the transform filter's count failed or is 0)
    // starts nothing: FALSE, and the dialog is not shown.
    BOOL Begin(int recorderType, int streamCount);

    BOOL TwoStreams() const { return m_twoStreams; }
    // Stream 1 or 2.
    const PictureAdjustment& Values(int stream) const;

    // A slider moved or a spin pressed: kept and applied to the picture at
    // once. A spin may propose a value past the range; it is applied like
    // any other and refused by Accept.
    void Change(int stream, PictureProperty property, int value);

    // The factory values for stream 1, and for stream 2 when it is shown,
    // applied at once; nothing is stored.
    void RestoreDefaults();

    // OK: FALSE, with nothing stored, while a value lies outside 0-100 (the
    // dialog stays open). Otherwise the values become the presets, as far as
    // the recorder type keeps them, and all presets are written to the
    // settings file; the picture already shows them. When the file could
    // not be written the presets still hold for this run and SaveFailure
    // says why, for the dialog to tell.
    BOOL Accept(const CPlayerSettings& settings);
    const std::wstring& SaveFailure() const { return m_saveFailure; }

    // Cancel or any other end: the stored presets are applied again,
    // undoing the live changes.
    void Cancel();

private:
    CQualityPresets& m_presets;
    IPictureAdjuster& m_adjuster;
    int m_recorderType = 0;
    BOOL m_twoStreams = FALSE;
    std::array<PictureAdjustment, 2> m_values {};
    // A value was applied since Begin: Cancel has a picture to show again.
    BOOL m_changed = FALSE;
    std::wstring m_saveFailure;
};
