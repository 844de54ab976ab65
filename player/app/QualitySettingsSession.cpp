/*
 * Holds working copies of one or two streams' picture values while they are edited. Begin must
 * come first, as it fills the copies from the presets and fixes the recorder type and stream count
 * the other methods rely on. Change and RestoreDefaults update the copies and the live picture but
 * not the presets, which is why Cancel can undo them by applying the presets again. Accept moves
 * the copies into the presets and then saves.
 */
#include "QualitySettingsSession.h"

#include "win32/Errors.h"

namespace {

std::size_t Slot(int stream) { return stream == 2 ? 1 : 0; }

}  // namespace

CQualitySettingsSession::CQualitySettingsSession(CQualityPresets& presets, IPictureAdjuster& adjuster)
    : m_presets(presets), m_adjuster(adjuster) {}

BOOL CQualitySettingsSession::Begin(int recorderType, int streamCount) {
    if (streamCount < 1) return FALSE;
    m_recorderType = recorderType;
    m_twoStreams = streamCount >= 2;
    // These are copies, so editing them leaves the presets as they were for Cancel.
    m_values[0] = m_presets.ForStream(recorderType, 1);
    // Types without a stream-2 preset show their one preset for both streams.
    m_values[1] = m_twoStreams ? m_presets.ForStream(recorderType, 2) : PictureAdjustment {};
    return TRUE;
}

const PictureAdjustment& CQualitySettingsSession::Values(int stream) const { return m_values[Slot(stream)]; }

// The value is kept even when the setter refuses it. A brightness of 101 stays in the copy, so
// Accept can find it and return FALSE.
void CQualitySettingsSession::Change(int stream, PictureProperty property, int value) {
    PictureAdjustment& values = m_values[Slot(stream)];
    const int index = stream == 2 ? 1 : 0;
    HRESULT hr = S_OK;
    switch (property) {
    case PictureProperty::Brightness:
        values.brightness = value;
        hr = m_adjuster.SetBrightness(index, value);
        break;
    case PictureProperty::Contrast:
        values.contrast = value;
        hr = m_adjuster.SetContrast(index, value);
        break;
    case PictureProperty::Saturation:
        values.saturation = value;
        hr = m_adjuster.SetSaturation(index, value);
        break;
    case PictureProperty::Gamma:
        values.gamma = value;
        hr = m_adjuster.SetGamma(index, value);
        break;
    }
    m_changed = TRUE;
    // A value the graph refused (past the range) changed nothing to show.
    if (SUCCEEDED(hr)) m_adjuster.ShowChanges();
}

// Uses the defaults built into PictureAdjustment, not the stored presets, so Cancel can still go
// back to the user's own values.
void CQualitySettingsSession::RestoreDefaults() {
    m_values[0] = PictureAdjustment {};
    ApplyAdjustment(m_values[0], 0, m_adjuster);
    if (m_twoStreams) {
        m_values[1] = PictureAdjustment {};
        ApplyAdjustment(m_values[1], 1, m_adjuster);
    }
    m_changed = TRUE;
    m_adjuster.ShowChanges();
}

BOOL CQualitySettingsSession::Accept(const CPlayerSettings& settings) {
    // Every shown value is checked before anything is stored, also those of
    // a second stream that shares its type's one preset.
    for (std::size_t slot = 0; slot < (m_twoStreams ? 2u : 1u); ++slot) {
        const PictureAdjustment& values = m_values[slot];
        for (int value : {values.brightness, values.contrast, values.saturation, values.gamma}) {
            if (!CQualityPresets::IsValidLevel(value)) return FALSE;
        }
    }
    // The second copy is passed even with one stream shown; StoreAccepted ignores it then.
    if (!m_presets.StoreAccepted(m_recorderType, m_twoStreams, m_values[0], m_values[1])) return FALSE;
    // Cleared first so that a failure from an earlier Accept is not reported again. A failed save
    // still returns TRUE, because the presets in memory have already changed.
    m_saveFailure.clear();
    if (!settings.SavePresets(m_presets)) m_saveFailure = settings.LastFailure();
    return TRUE;
}

void CQualitySettingsSession::Cancel() {
    // Runs even when nothing was changed; only the redraw depends on m_changed.
    m_presets.Apply(m_recorderType, m_twoStreams ? 2 : 1, m_adjuster);
    if (m_changed) m_adjuster.ShowChanges();
}
