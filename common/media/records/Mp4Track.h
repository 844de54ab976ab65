// One MP4 track as the MP4 parser describes it (at most one video and one
// audio track per file). The record crosses deliverables by pointer, so field
// order, widths and the inline buffer sizes are part of the contract.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One sample of the file; defined by the MP4 parser (as a struct).
struct MP4_FRAME;

struct Mp4TrackFields {
    std::int32_t m_iNalFormat = 2;  // 0 start codes, 1 length-prefixed, 2 not yet decided
    std::uint32_t m_uiTrackId = 0;
    std::uint64_t m_ullTrackKind = 0;  // 0 video, 1 audio
    std::uint32_t m_uiAverageBitrate = 0;
    std::uint32_t m_uiNumberOfSamples = 0;
    std::uint32_t m_uiTimeScale = 0;
    std::uint32_t m_uiMaxSampleSize = 0;
    std::string m_strMediaDataName;
    std::string m_strLanguageName;
    std::string m_strCodecName;
    double m_dDuration = 0.0;
    std::int64_t m_llFirstSampleTime = 0;
    std::int64_t m_llSecondSampleTime = 0;
    std::int64_t m_llLastSampleTime = 0;
    std::int64_t m_llPenultimateSampleTime = 0;
    std::uint64_t m_ullFirstSampleOffset = 0;
    std::uint64_t m_ullLastSampleOffset = 0;
    std::uint64_t m_ullPenultimateSampleOffset = 0;
    std::int64_t m_llFrameDuration = 0;
    std::int64_t m_llAverageFrameDuration = 0;
    std::uint64_t m_ullTotalFrameBytes = 0;
    std::int64_t m_llTotalFrameDuration = 0;
    // Frames are immutable once the parser made them: a copied track shares
    // them with its source.
    std::vector<std::shared_ptr<MP4_FRAME>> m_vecFrames;
    std::uint32_t m_uiSampleRate = 0;
    std::uint32_t m_uiAudioChannels = 0;
    std::uint32_t m_uiAacFrameLength = 0;
    std::uint32_t m_uiEsConfigLen = 0;
    std::uint8_t m_ucEsConfig[16] = {};
    // AAC LC, 48,000 Hz, two channels; never changed after construction.
    std::uint32_t m_uiDefaultEsConfigLen = 2;
    std::uint8_t m_ucDefaultEsConfig[2] = {0x11, 0x90};
    std::int32_t m_iAudioCodec = -1;  // 1 AAC, 0 MP3, 2 other
    // The esds object type the codec kind was read from (0 without an esds):
    // "other" holds MPEG-2 AAC, which plays as AAC, and codings that do not.
    std::uint8_t m_ucObjectType = 0;
    std::uint32_t m_uiAacSamplingRate = 0;
    std::uint32_t m_uiAacSamplingIndex = 0;
    std::uint32_t m_uiAacChannelConfig = 0;
    std::uint32_t m_uiAacProfile = 0;
    std::uint32_t m_uiAacProfileByte = 0;
    std::uint32_t m_uiMp3VersionBits = 0;
    std::uint32_t m_uiMp3LayerBits = 0;
    std::uint32_t m_uiMp3Channels = 0;
    std::uint32_t m_uiMp3SamplingRate = 0;
    std::uint32_t m_uiMp3Bitrate = 0;
    std::int64_t m_llLastKeyFrameTime = 0;
    std::int64_t m_llLastKeyFramePosition = 0;

    // Summary of the avcC SPS.
    std::int32_t m_iH264SPSProfile = 0;
    std::int32_t m_iH264SPSLevel = 0;
    std::int32_t m_iH264SPSWidth = 0;
    std::int32_t m_iH264SPSHeight = 0;
    std::int32_t m_iNumOfSequenceParameterSets = 0;
    std::int32_t m_iNumOfPictureParameterSets = 0;
    std::int32_t m_iH264SPSInterlaced = -1;
    std::int32_t m_iH264SPSFixedFrameRate = -1;
    std::int32_t m_iH264SPSCropping = -1;
    std::int32_t m_iH264SPSCropLeft = -1;
    std::int32_t m_iH264SPSCropRight = -1;
    std::int32_t m_iH264SPSCropTop = -1;
    std::int32_t m_iH264SPSCropBottom = -1;
    double m_dH264SPSFrameRate = 0.0;
    bool m_bH264SPSHasVui = false;

    // The same summary for the SPS found in the stream (cropping first here).
    std::int32_t m_iStreamH264SPSProfile = 0;
    std::int32_t m_iStreamH264SPSLevel = 0;
    std::int32_t m_iStreamH264SPSWidth = 0;
    std::int32_t m_iStreamH264SPSHeight = 0;
    std::int32_t m_iStreamH264SPSCropping = -1;
    std::int32_t m_iStreamH264SPSCropLeft = -1;
    std::int32_t m_iStreamH264SPSCropRight = -1;
    std::int32_t m_iStreamH264SPSCropTop = -1;
    std::int32_t m_iStreamH264SPSCropBottom = -1;
    std::int32_t m_iStreamH264SPSInterlaced = -1;
    std::int32_t m_iStreamH264SPSFixedFrameRate = -1;
    double m_dStreamH264SPSFrameRate = 0.0;
    bool m_bStreamH264SPSHasVui = false;

    std::uint32_t m_uiH264SPSLen = 0;
    std::uint32_t m_uiH264PPSLen = 0;
    std::uint32_t m_uiStreamH264SPSLen = 0;
    std::uint32_t m_uiStreamH264PPSLen = 0;
    std::uint32_t m_uiFixedH264SPSLen = 0;
    std::uint32_t m_uiFixedH264PPSLen = 0;
    std::uint32_t m_uiVideoWidth = 0;
    std::uint32_t m_uiVideoHeight = 0;
    std::uint32_t m_uiAvcProfile = 0;
    std::uint32_t m_uiAvcLevel = 0;
    std::uint8_t m_ucH264SPS[256] = {};
    std::uint8_t m_ucH264PPS[64] = {};
    std::uint8_t m_ucStreamH264SPS[256] = {};
    std::uint8_t m_ucStreamH264PPS[64] = {};
    std::uint8_t m_ucFixedH264SPS[256] = {};
    std::uint8_t m_ucFixedH264PPS[64] = {};

    // Parameter-set blocks put before key frames (length-prefixed and start-code forms).
    std::vector<std::uint8_t> m_vecLengthPrefixedSPS;
    std::vector<std::uint8_t> m_vecLengthPrefixedPPS;
    std::vector<std::uint8_t> m_vecAnnexBSPS;
    std::vector<std::uint8_t> m_vecAnnexBPPS;

    // Bytes of each NAL unit's length in the samples (1, 2 or 4, from the
    // avcC); 0 when not known, taken as 4.
    std::uint32_t m_uiNalLengthSize = 0;

    // The avcC's other parameter sets (every SPS and PPS whose id differs
    // from the reference pair's), each after its length as 4 bytes
    // big-endian: pictures may refer to any set the sample description
    // holds, and the decoder must be given them all.
    std::vector<std::uint8_t> m_vecOtherParameterSets;
};

class Mp4Track : public Mp4TrackFields {
public:
    Mp4Track() = default;
    // Copies every field; each inline buffer only up to its recorded length,
    // the rest of the copy's buffer stays zero.
    Mp4Track(const Mp4Track& other);
    Mp4Track& operator=(const Mp4Track& other);
    virtual ~Mp4Track() = default;

private:
    void ClearBeyondLengths();
};
