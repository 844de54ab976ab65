/*
 * Copies a track in two steps: the base copies the fields with the whole inline buffers, then
 * ClearBeyondLengths trims each buffer to its copied length.
 */
#include "records/Mp4Track.h"

#include "records/InlineBuffer.h"

Mp4Track::Mp4Track(const Mp4Track& other) : Mp4TrackFields(other) {
    ClearBeyondLengths();
}

Mp4Track& Mp4Track::operator=(const Mp4Track& other) {
    Mp4TrackFields::operator=(other);
    ClearBeyondLengths();
    return *this;
}

// Each buffer is paired with its own length field; a new inline buffer needs a line here too.
void Mp4Track::ClearBeyondLengths() {
    records::KeepRecordedBytes(m_ucEsConfig, m_uiEsConfigLen);
    records::KeepRecordedBytes(m_ucDefaultEsConfig, m_uiDefaultEsConfigLen);
    records::KeepRecordedBytes(m_ucH264SPS, m_uiH264SPSLen);
    records::KeepRecordedBytes(m_ucH264PPS, m_uiH264PPSLen);
    records::KeepRecordedBytes(m_ucStreamH264SPS, m_uiStreamH264SPSLen);
    records::KeepRecordedBytes(m_ucStreamH264PPS, m_uiStreamH264PPSLen);
    records::KeepRecordedBytes(m_ucFixedH264SPS, m_uiFixedH264SPSLen);
    records::KeepRecordedBytes(m_ucFixedH264PPS, m_uiFixedH264PPSLen);
}
