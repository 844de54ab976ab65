// The H.264 sequence-header record a video stream carries: what the video
// pin builds its media type from. Its layout is fixed (704 bytes, 32-bit
// little-endian fields) because the default header resources share its
// first 48 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvzparse {

struct SEQ_HEADER {
    std::int32_t nProfile;
    std::int32_t nWidth;
    std::int32_t nHeight;
    float fFrameRate;
    std::int32_t reserved;
    std::int32_t nXPelsPerMeter;
    std::int32_t nYPelsPerMeter;
    std::int32_t nAspectX;
    std::int32_t nAspectY;
    std::int32_t nSeqHeaderSize;
    std::int32_t nPPSSize;
    std::int32_t nSPSSize;
    std::uint8_t PPS[256];
    std::uint8_t SPS[64];
    std::uint8_t SeqHeader[328];
    std::int32_t nLevel;
    std::int32_t bInterlaced;
};

static_assert(sizeof(SEQ_HEADER) == 704);
static_assert(offsetof(SEQ_HEADER, PPS) == 48);
static_assert(offsetof(SEQ_HEADER, SPS) == 304);
static_assert(offsetof(SEQ_HEADER, SeqHeader) == 368);
static_assert(offsetof(SEQ_HEADER, nLevel) == 696);

}  // namespace kvzparse
