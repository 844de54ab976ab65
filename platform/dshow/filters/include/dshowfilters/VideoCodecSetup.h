// What a compressed video media type tells the decoder: which codec, its
// parameter sets in start-code form, how the samples frame their NAL units
// and the picture geometry. The format block is outside input: every length
// in it is checked against the block's size.
#pragma once

#include <cstdint>
#include <vector>

#include "dshow/MediaType.h"

struct VideoCodecSetup {
    int codecId = 0;                  // AVCodecID; 0 (none) when the type is not understood
    std::vector<uint8_t> extradata;   // H.264: parameter sets with start codes
    int nalLengthSize = 0;            // H.264 samples: 1, 2 or 4 byte length prefixes; 0 = start codes
    int width = 0;
    int height = 0;                   // always positive
    REFERENCE_TIME avgTimePerFrame = 0;
    DWORD interlaceFlags = 0;
    DWORD aspectX = 0;
    DWORD aspectY = 0;
};

// S_OK and the setup for a type the decoder takes; VFW_E_TYPE_NOT_ACCEPTED otherwise.
HRESULT ParseVideoCodecSetup(const AM_MEDIA_TYPE& mt, VideoCodecSetup* setup);

// Rewrites one H.264 access unit into start-code form. With nalLengthSize 0
// the sample is taken as it is when it already starts with a start code and
// is tried as 4-byte length prefixes otherwise. FALSE when the lengths run
// past the end (the sample is then passed on unchanged by the caller).
bool H264ToAnnexB(const uint8_t* data, size_t size, int nalLengthSize, std::vector<uint8_t>* out);

// Whether a start-code access unit holds a coded picture (slice NAL units),
// as opposed to parameter sets only.
bool H264HasPicture(const uint8_t* data, size_t size);
