// One MPEG audio frame as the parsers' frame cutter measured it: its decoded
// 4-byte header, the size that header implies and the size actually found.
#pragma once

#include "win32/Types.h"

#include <string>

struct MP3_FRAME {
    // `header` points at the frame's 4 header bytes (the first is the sync
    // byte and is not examined); `actualSize` is the measured frame length.
    MP3_FRAME(const BYTE* header, DWORD actualSize);

    // Version, layer, protection, bit-rate index (two digits), sampling index,
    // channel mode, copyright, original and emphasis as one digit string.
    std::string HeaderDigits() const;
    // One report line describing the frame.
    std::string Describe() const;

    BYTE Version = 0;        // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
    BYTE Layer = 0;          // 0 Layer I, 1 Layer II, 2 Layer III, 3 reserved
    BYTE ProtectionBit = 0;  // 1 when no CRC follows the header
    BYTE BitrateIndex = 0;
    BYTE SamplingIndex = 0;
    BYTE PaddingBit = 0;
    BYTE ChannelMode = 0;    // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    BYTE ModeExtension = 0;
    BYTE Copyright = 0;
    BYTE Original = 0;
    BYTE Emphasis = 0;
    DWORD ExpectedSize = 0;     // frame length the header implies
    bool MatchesReference = false;  // header digits of a 128 kbit/s 44.1 kHz joint-stereo MPEG 1 Layer III frame
    DWORD ActualSize = 0;
    DWORD ExpectedCbrSize = 0;  // set by a validation report that found a padding pattern

    static constexpr const char* kReferenceDigits = "3210901000";
};

// Bit rate in kbit/s of a 32-bit MPEG audio header (first byte most
// significant); 0 for the free-format index 0, the invalid index 15 and a
// reserved MPEG 1 layer.
DWORD Mp3HeaderBitrate(DWORD header);

// Sampling rate in Hz for a version (0-3) and sampling index (0-3); 0 for
// the reserved version or index.
DWORD Mp3SamplingRate(BYTE version, BYTE samplingIndex);
