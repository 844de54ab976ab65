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

// The rate HE-AAC sound is heard at: the extension sampling rate of an
// AudioSpecificConfig that signals spectral band replication, explicitly
// (object type 5 or 29) or after the AAC configuration (sync extension 0x2B7
// with sbrPresentFlag set). The core rate the configuration gives first is
// half of it, and sound played at the core rate loses its upper half band.
// 0 when the configuration signals none, or cannot be read.
DWORD AacConfigOutputRate(const BYTE* config, std::size_t length);

// 4-bit samplingFrequencyIndex of a rate; 15 when the table lacks it.
BYTE AdtsSamplingIndex(DWORD samplingRate);

// Allocates (with malloc; the caller frees) the frame preceded by a 7-byte
// ADTS header. False when memory runs out or the frame is too long for the
// header's 13-bit length field.
bool BuildAdtsFrame(const BYTE* frame, WORD length, BYTE id, BYTE profile, DWORD samplingRate, BYTE channels, BYTE** out,
                    DWORD* outLength);
