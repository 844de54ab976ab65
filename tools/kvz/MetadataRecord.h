// Payload of a metadata box: the 57-byte per-frame record (ten big-endian
// 32-bit words, then seventeen single bytes). The generator fills it with
// values that change over time, all derived from a seed, so a test can
// recompute the record of any frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvz {

constexpr size_t kMetadataRecordSize = 57;

struct MetadataValues {
    uint32_t word0 = 0;  // unread by the player: carries the frame number
    uint32_t word1 = 0;  // unread: carries the seed
    uint32_t word2 = 0;
    uint32_t word3 = 0;
    int32_t longitudeDegrees = 0;
    int32_t longitudeFraction = 0;  // 1e-8 degree, same sign as the degrees
    int32_t latitudeDegrees = 0;
    int32_t latitudeFraction = 0;
    uint32_t speed = 0;
    uint32_t heading = 0;
    uint8_t radarTarget = 0;
    uint8_t radarPatrol = 0;
    uint8_t radarLock = 0;
    uint8_t lights = 0;
    uint8_t siren = 0;
    uint8_t brakes = 0;
    uint8_t aux1 = 0;
    uint8_t aux2 = 0;
    uint8_t microphone1 = 0;  // 0 off, 1 on, 2 undetermined
    uint8_t microphone2 = 0;
    uint8_t inCarAudio = 0;
};

// Values for frame `frame` (0-based) lying `seconds` into the recording.
MetadataValues MakeMetadataValues(uint64_t seed, uint32_t frame, uint32_t seconds);

// The 57 bytes of the record; `size` cuts them short or pads with zeros.
std::vector<uint8_t> EncodeMetadata(const MetadataValues& values, size_t size = kMetadataRecordSize);

// The values of a payload as the player reads it: a short payload leaves
// the missing fields 0 and the missing microphone states 2 (not recorded);
// bytes past the record are ignored.
MetadataValues DecodeMetadata(const uint8_t* payload, size_t size);

// One line of decoded values: "time=T lat=D,F lon=D,F speed=S heading=H
// radar=T,P,L lights=.. siren=.. brakes=.. aux1=.. aux2=.. zrt1=.. zrt2=..
// incar=..", the coordinates as their degrees and 1e-8 fraction fields.
std::string FormatMetadataLine(uint32_t time, const MetadataValues& values);

}  // namespace kvz
