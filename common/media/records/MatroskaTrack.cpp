/*
 * Maps track type values to bits and copies track records so that no bytes past a buffer's
 * recorded length carry over. Both copy operations copy all fields first and then clean the new
 * record, leaving the source untouched.
 */
#include "records/MatroskaTrack.h"

#include "records/InlineBuffer.h"

// The input is a number, not a mask: 3 gives MKV_TRACK_OTHER, not video plus audio.
std::uint64_t MatroskaTrackTypeBit(std::uint64_t trackType) {
    switch (trackType) {
    case 1: return MKV_TRACK_VIDEO;
    case 2: return MKV_TRACK_AUDIO;
    case 0x11: return MKV_TRACK_SUBTITLE;
    default: return MKV_TRACK_OTHER;
    }
}

MatroskaTrack::MatroskaTrack(const MatroskaTrack& other) : MatroskaTrackFields(other) {
    ClearBeyondLengths();
}

MatroskaTrack& MatroskaTrack::operator=(const MatroskaTrack& other) {
    MatroskaTrackFields::operator=(other);
    ClearBeyondLengths();
    return *this;
}

// A new buffer needs its own line here. A 64-byte buffer with length 10 has bytes 10 to 63 zeroed;
// a length of 70 becomes 64.
void MatroskaTrack::ClearBeyondLengths() {
    records::KeepRecordedBytes(m_ucCodecPrivate, m_uiCodecPrivateLen);
    records::KeepRecordedBytes(m_ucAvcC, m_uiAvcCLen);
    records::KeepRecordedBytes(m_ucAnnexB, m_uiAnnexBLen);
    records::KeepRecordedBytes(m_ucPrivateCodecSPS, m_uiPrivateCodecSPSLen);
    records::KeepRecordedBytes(m_ucPrivateCodecPPS, m_uiPrivateCodecPPSLen);
    records::KeepRecordedBytes(m_ucFixedPrivateCodecSPS, m_uiFixedPrivateCodecSPSLen);
    records::KeepRecordedBytes(m_ucFixedPrivateCodecPPS, m_uiFixedPrivateCodecPPSLen);
    records::KeepRecordedBytes(m_ucH264SPS, m_uiH264SPSLen);
    records::KeepRecordedBytes(m_ucH264PPS, m_uiH264PPSLen);
    records::KeepRecordedBytes(m_ucFixedH264SPS, m_uiFixedH264SPSLen);
    records::KeepRecordedBytes(m_ucFixedH264PPS, m_uiFixedH264PPSLen);
    records::KeepRecordedBytes(m_ucStrippedHeader, m_uiStrippedHeaderLen);
}
