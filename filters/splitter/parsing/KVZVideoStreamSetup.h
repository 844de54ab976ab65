// The format a KVZ video stream's output pin offers: its own parameter sets
// when the configuration data carries a usable SPS, else the built-in
// default of its picture size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "SeqHeader.h"

namespace kvzparse {

struct KVZVideoStreamSetup {
    SEQ_HEADER seqHeader{};
    std::int32_t nWidth = 0;  // the stream record's picture size
    std::int32_t nHeight = 0;
    int nResolutionCode = 0;
    std::uint32_t ulFrameRateNum = 0;  // set only when the SPS has a fixed frame rate
    std::uint32_t ulFrameRateDen = 0;
    bool bUsedDefaults = false;
    std::vector<std::uint8_t> configData;  // with defaults: the in-band configuration data to send
};

// `config` is the stream's configuration data (null or empty when the index
// gave none); `xmlWidth` and `xmlHeight` the first channel's size from the
// recording's side file (0 when unknown). Without configuration data each
// size above 0 is taken on its own; with configuration data that holds no
// SPS, only both together, else 720x480.
//
// Nothing is returned when the stream cannot be set up: its SPS is damaged,
// or it needs defaults and its picture size has none (presenting another
// size's headers would misstate the recording).
// When nothing is returned, `why` (where given) says which: the size that
// has no default headers, or 0x0 for a damaged SPS.
struct KVZVideoSetupFailure {
    int nWidth = 0;
    int nHeight = 0;
};
std::optional<KVZVideoStreamSetup> SetUpKVZVideoStream(const std::uint8_t* config, std::size_t size, int xmlWidth,
                                                       int xmlHeight, KVZVideoSetupFailure* why = nullptr);

}  // namespace kvzparse
