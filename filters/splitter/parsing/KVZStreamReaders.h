// The formats of a KVZ recording's streams, read from the configuration data
// the index gives for each: for video the H.264 parameter sets (each after a
// 32-bit big-endian length) and what the SPS says of the picture; for audio
// the two-byte MPEG-4 AudioSpecificConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvzparse {

// Storage limits of the stream record's sequence header.
constexpr std::size_t kKVZMaxSpsSize = 64;
constexpr std::size_t kKVZMaxPpsSize = 256;
constexpr std::size_t kKVZMaxSeqHeaderSize = 328;

struct KVZVideoFormat {
    std::int32_t nProfile = 0;
    std::int32_t nLevel = 0;
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    // The picture the decoder gives out: the coded size less the SPS's
    // cropping window (the coded size when the window is damaged). Every
    // video type announces this size: the 1080 rows of a 1088-row coded
    // 1080p picture announced as 1088 would be stretched to that size and
    // then scaled again to the mode's.
    std::int32_t nDisplayWidth = 0;
    std::int32_t nDisplayHeight = 0;
    std::int32_t bInterlaced = 0;
    float fFrameRate = 0.0f;
    std::uint32_t ulFrameRateNum = 0;  // set only when the SPS has a fixed frame rate
    std::uint32_t ulFrameRateDen = 0;
    std::vector<std::uint8_t> sps;        // whole NAL unit, header byte included
    std::vector<std::uint8_t> pps;        // as stored: the default is a payload without header
    std::vector<std::uint8_t> seqHeader;  // BE16 SPS length, SPS, BE16 PPS length, PPS
};

enum class KVZVideoConfigResult {
    Parsed,       // `format` holds the stream's sequence header
    UseDefaults,  // no usable SPS: the stream takes its resolution class's defaults
    Failed,       // the SPS is damaged: the stream's set-up fails
};

// Reads SPS and PPS from the configuration data. Lengths are checked against
// the data and against the storage limits; a set that does not fit is not
// copied and the stream takes the defaults. Without a PPS the default PPS
// payload CE 3C 80 is used.
KVZVideoConfigResult ReadKVZVideoConfig(const std::uint8_t* data, std::size_t size, KVZVideoFormat& format);

// Fills the picture fields of `format` from an SPS payload (after its NAL
// header byte). Profiles the readers do not handle leave them untouched.
// Throws BitstreamErr_t when the SPS is damaged.
void ParseSequenceParameterSet(const std::uint8_t* payload, std::size_t length, KVZVideoFormat& format);

struct KVZAudioFormat {
    std::uint8_t audioConfig[2] = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
    std::uint16_t wFormatTag = 0xFF;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 16;
    std::uint16_t cbSize = 2;
};

// The audio format of the AudioSpecificConfig at the start of `data`; with
// fewer than two bytes, the default 11 90.
KVZAudioFormat ReadKVZAudioConfig(const std::uint8_t* data, std::size_t size);

}  // namespace kvzparse
