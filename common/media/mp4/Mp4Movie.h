// What the reader keeps of a "moov" box: the movie header and, per track,
// the few boxes the parser asks about plus the sample tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp4/Mp4SampleTable.h"

namespace mp4 {

// AVCDecoderConfigurationRecord ("avcC").
struct Mp4AvcConfig {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    std::uint8_t lengthSizeMinusOne = 0;
    std::uint8_t numOfSequenceParameterSets = 0;  // as written (5 bits)
    std::uint8_t numOfPictureParameterSets = 0;   // as written
    std::vector<std::vector<std::uint8_t>> sps;    // NAL units, header byte included
    std::vector<std::vector<std::uint8_t>> pps;
};

// The parts of an elementary-stream descriptor ("esds") that are used.
struct Mp4EsDescriptor {
    std::uint8_t objectTypeIndication = 0;
    std::uint32_t avgBitrate = 0;
    std::vector<std::uint8_t> decoderSpecificInfo;  // AudioSpecificConfig for AAC
};

// One entry of a track's edit list ("elst"): `duration` in the movie's time
// scale, `mediaTime` in the track's (-1: an empty edit, nothing shown).
struct Mp4Edit {
    std::uint64_t duration = 0;
    std::int64_t mediaTime = 0;
};

struct Mp4TrackBoxes {
    std::uint32_t trackId = 0;        // tkhd
    std::string handlerType;          // hdlr; empty without one
    std::uint32_t timeScale = 0;      // mdhd
    std::uint64_t duration = 0;       // mdhd
    std::optional<std::uint16_t> language;  // mdhd, the packed 15-bit code
    std::vector<Mp4Edit> edits;       // edts/elst, in order; empty without one
    std::uint32_t sampleEntryCount = 0;     // stsd
    std::string sampleEntryName;      // the sole stsd entry's code; empty unless exactly one
    // Visual sample entry.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<Mp4AvcConfig> avcC;
    // Audio sample entry.
    bool audioEntry = false;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;     // integer part of the 16.16 value
    std::optional<Mp4EsDescriptor> esds;

    CMp4SampleTable samples;
};

struct Mp4Movie {
    std::uint32_t timeScale = 0;  // mvhd
    std::uint64_t duration = 0;   // mvhd
    bool fragmented = false;      // an "mvex" box: the samples live in movie fragments
    std::vector<Mp4TrackBoxes> tracks;
};

}  // namespace mp4
