// AAC helpers: the sampling rate of a decoder configuration and the ADTS
// header that lets a raw AAC frame travel as a self-describing stream.
#pragma once

#include "win32/Types.h"

#include <cstddef>

// Sampling rate in Hz of an AudioSpecificConfig; 0 for a reserved index, a
// null pointer or a configuration shorter than its rate needs.
DWORD AacConfigSamplingRate(const BYTE* config, std::size_t length);
// The same for a configuration known to hold its rate (2 bytes, or 5 when
// the rate is given explicitly).
DWORD AacConfigSamplingRate(const BYTE* config);

// 4-bit samplingFrequencyIndex of a rate; 15 when the table lacks it.
BYTE AdtsSamplingIndex(DWORD samplingRate);

// Allocates (with malloc; the caller frees) the frame preceded by a 7-byte
// ADTS header. False when memory runs out or the frame is too long for the
// header's 13-bit length field.
bool BuildAdtsFrame(const BYTE* frame, WORD length, BYTE id, BYTE profile, DWORD samplingRate, BYTE channels, BYTE** out,
                    DWORD* outLength);
