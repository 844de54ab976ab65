// One Matroska track entry as the parser describes it to the source filter,
// the splitter and the indexer. The record crosses deliverables by pointer,
// so field order, widths and the inline buffer sizes are part of the contract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Track type bits of m_ullTrackType.
enum : std::uint64_t {
    MKV_TRACK_VIDEO = 1,
    MKV_TRACK_AUDIO = 2,
    MKV_TRACK_SUBTITLE = 4,
    MKV_TRACK_OTHER = 8,
};

// Maps a Matroska TrackType element value to its m_ullTrackType bit.
std::uint64_t MatroskaTrackTypeBit(std::uint64_t trackType);

// The fields, in declaration order with their defaults. MatroskaTrack adds
// the copy rules and the virtual destructor.
struct MatroskaTrackFields {
    std::uint32_t m_uiTrackNumber = 0;
    std::uint32_t m_uiDefaultDuration = 0;  // nanoseconds per frame
    std::uint32_t m_uiNalLengthSize = 0;    // 0 until an avcC record was read
    std::uint64_t m_ullTrackType = 0;
    bool m_bFlagEnabled = true;
    bool m_bFlagDefault = true;
    bool m_bFlagForced = false;
    std::string m_strName;
    std::string m_strLanguage;
    std::string m_strCodecID;
    std::string m_strMediaType;
    double m_dFirstFrameTime = -1.0;
    double m_dSecondFrameTime = -1.0;
    double m_dLastFrameTime = -1.0;
    double m_dPreviousFrameTime = -1.0;
    std::int64_t m_llFirstFramePosition = -1;
    std::int64_t m_llLastFramePosition = -1;
    std::int64_t m_llPreviousFramePosition = -1;
    std::vector<double> m_vecStartupFrameTimes;
    std::uint32_t m_uiSamplingFrequency = 0;
    std::uint32_t m_uiChannels = 0;
    double m_dLastKeyFrameTime = -1.0;
    std::int64_t m_llLastKeyFramePosition = -1;
    std::int32_t m_iNalFormat = 2;  // 1 length-prefixed, 0 start codes, 2 not yet decided
    std::uint32_t m_uiPixelWidth = 0;
    std::uint32_t m_uiPixelHeight = 0;

    // Summary of the SPS of the codec private data.
    std::int32_t m_iPrivateCodecSPSProfile = 0;
    std::int32_t m_iPrivateCodecSPSLevel = 0;
    std::int32_t m_iPrivateCodecSPSWidth = 0;
    std::int32_t m_iPrivateCodecSPSHeight = 0;
    std::int32_t m_iPrivateCodecSPSInterlaced = -1;
    std::int32_t m_iPrivateCodecSPSFixedFrameRate = -1;
    double m_dPrivateCodecSPSFrameRate = 0.0;

    // The same summary of the first SPS found inside the stream.
    std::int32_t m_iH264SPSProfile = 0;
    std::int32_t m_iH264SPSLevel = 0;
    std::int32_t m_iH264SPSWidth = 0;
    std::int32_t m_iH264SPSHeight = 0;
    std::int32_t m_iH264SPSInterlaced = -1;
    std::int32_t m_iH264SPSFixedFrameRate = -1;
    double m_dH264SPSFrameRate = 0.0;

    std::uint32_t m_uiCodecPrivateLen = 0;
    std::uint32_t m_uiAvcCLen = 0;
    std::uint32_t m_uiAnnexBLen = 0;
    std::uint8_t m_ucCodecPrivate[328] = {};
    std::uint8_t m_ucAvcC[328] = {};
    std::uint8_t m_ucAnnexB[328] = {};

    std::uint32_t m_uiPrivateCodecSPSLen = 0;
    std::uint32_t m_uiPrivateCodecPPSLen = 0;
    std::uint32_t m_uiFixedPrivateCodecSPSLen = 0;
    std::uint32_t m_uiFixedPrivateCodecPPSLen = 0;
    std::uint8_t m_ucPrivateCodecSPS[64] = {};
    std::uint8_t m_ucPrivateCodecPPS[256] = {};
    std::uint8_t m_ucFixedPrivateCodecSPS[64] = {};
    std::uint8_t m_ucFixedPrivateCodecPPS[256] = {};

    std::uint32_t m_uiH264SPSLen = 0;
    std::uint32_t m_uiH264PPSLen = 0;
    std::uint32_t m_uiFixedH264SPSLen = 0;
    std::uint32_t m_uiFixedH264PPSLen = 0;
    std::uint8_t m_ucH264SPS[64] = {};
    std::uint8_t m_ucH264PPS[256] = {};
    std::uint8_t m_ucFixedH264SPS[64] = {};
    std::uint8_t m_ucFixedH264PPS[256] = {};

    std::uint32_t m_uiStrippedHeaderLen = 0;
    std::uint8_t m_ucStrippedHeader[1024] = {};
};

class MatroskaTrack : public MatroskaTrackFields {
public:
    MatroskaTrack() = default;
    // Copies every field; each inline buffer only up to its recorded length,
    // the rest of the copy's buffer stays zero.
    MatroskaTrack(const MatroskaTrack& other);
    MatroskaTrack& operator=(const MatroskaTrack& other);
    virtual ~MatroskaTrack() = default;

private:
    void ClearBeyondLengths();
};
