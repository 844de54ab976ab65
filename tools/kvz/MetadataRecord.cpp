/*
 * Makes, packs, unpacks and prints the per-frame record. MakeMetadataValues computes from its
 * three arguments alone, so equal arguments give equal values. EncodeMetadata and DecodeMetadata
 * share one byte layout, each with its own copy of the positions, so a change to one needs the
 * same change in the other. FormatMetadataLine prints the fields except the four leading words.
 */
#include "kvz/MetadataRecord.h"

#include <cstdio>

#include "kvz/ByteOrder.h"

namespace kvz {

namespace {

// Scrambles the seed so that neighbouring seeds give values that look unrelated; the mixing relies
// on unsigned arithmetic wrapping around.
uint64_t SplitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A coordinate in 1e-8 degree split into whole degrees and fraction, both
// with the sign of the coordinate.
void SplitDegrees(int64_t value, int32_t& degrees, int32_t& fraction) {
    // Division truncates toward zero and the remainder takes the sign of the value: -9700000211
    // gives -97 and -211.
    degrees = static_cast<int32_t>(value / 100000000);
    fraction = static_cast<int32_t>(value % 100000000);
}

}  // namespace

MetadataValues MakeMetadataValues(uint64_t seed, uint32_t frame, uint32_t seconds) {
    const uint64_t r = SplitMix64(seed);
    // This offset, from 0 to 96, shifts the time-driven values, so recordings with different seeds
    // need not change in step.
    const uint32_t s = static_cast<uint32_t>(r % 97);
    MetadataValues v;
    v.word0 = frame;
    v.word1 = static_cast<uint32_t>(seed);
    // Somewhere around 97 W, 32 N, drifting a little with every frame.
    int64_t longitude = -9700000000ll - static_cast<int64_t>(r % 50000000) - int64_t{frame} * 211;
    // The upper half of r sets this start, the remainder of the whole r the longitude's. The frame
    // is widened to 64 bits before multiplying, so a large frame number cannot wrap.
    int64_t latitude = 3200000000ll + static_cast<int64_t>((r >> 32) % 50000000) + int64_t{frame} * 157;
    SplitDegrees(longitude, v.longitudeDegrees, v.longitudeFraction);
    SplitDegrees(latitude, v.latitudeDegrees, v.latitudeFraction);
    v.speed = 20 + (seconds + s) % 50;
    v.heading = (s * 3 + frame / 10) % 360;
    v.radarPatrol = static_cast<uint8_t>(v.speed);
    // At most 69 + 5 + 19 = 93, so it fits one byte. With seconds + s = 15 the speed is 35, the
    // target 55 and the lock 55 too; with 10 the lock is 0.
    v.radarTarget = static_cast<uint8_t>(v.speed + 5 + (seconds + s) % 20);
    v.radarLock = ((seconds + s) / 5) % 2 ? v.radarTarget : 0;
    v.lights = ((seconds + s) / 3) % 2;
    v.siren = ((seconds + s) / 5) % 2;
    v.brakes = ((seconds + s) / 2) % 2;
    v.aux1 = ((seconds + s) / 7) % 2;
    v.aux2 = ((seconds + s) / 11) % 2;
    v.microphone1 = (seconds / 4 + s) % 3;
    v.microphone2 = (seconds / 6 + s) % 3;
    v.inCarAudio = (seconds / 8 + s) % 3;
    return v;
}

std::vector<uint8_t> EncodeMetadata(const MetadataValues& v, size_t size) {
    std::vector<uint8_t> out;
    const uint32_t words[10] = {v.word0,
                                v.word1,
                                v.word2,
                                v.word3,
                                static_cast<uint32_t>(v.longitudeDegrees),
                                static_cast<uint32_t>(v.longitudeFraction),
                                static_cast<uint32_t>(v.latitudeDegrees),
                                static_cast<uint32_t>(v.latitudeFraction),
                                v.speed,
                                v.heading};
    for (uint32_t w : words) AppendBe32(out, w);
    const uint8_t bytes[17] = {v.radarTarget, v.radarPatrol, v.radarLock, v.lights,      v.siren, v.brakes,
                               v.aux1,        v.aux2,        0,           0,             0,       0,
                               0,             v.microphone1, v.microphone2, v.inCarAudio, 0};
    // The ten words fill bytes 0 to 39, so these land at 40 to 56, with the microphone and in-car
    // states at 53 to 55, where DecodeMetadata looks for them.
    out.insert(out.end(), bytes, bytes + sizeof bytes);
    out.resize(size, 0);
    return out;
}

MetadataValues DecodeMetadata(const uint8_t* payload, size_t size) {
    uint8_t record[kMetadataRecordSize] = {};
    // Set before the copy, so that payload bytes replace them: a 54-byte payload supplies the
    // first, and the other two stay 2.
    record[53] = record[54] = record[55] = 2;
    // Copying into a full-size array lets the reads below ignore the payload's size; with size 0
    // the pointer is not touched.
    for (size_t i = 0; i < size && i < kMetadataRecordSize; ++i) record[i] = payload[i];
    MetadataValues v;
    uint32_t words[10];
    for (size_t k = 0; k < 10; ++k) words[k] = GetBe32(record + 4 * k);
    v.word0 = words[0];
    v.word1 = words[1];
    v.word2 = words[2];
    v.word3 = words[3];
    v.longitudeDegrees = static_cast<int32_t>(words[4]);
    v.longitudeFraction = static_cast<int32_t>(words[5]);
    v.latitudeDegrees = static_cast<int32_t>(words[6]);
    v.latitudeFraction = static_cast<int32_t>(words[7]);
    v.speed = words[8];
    v.heading = words[9];
    v.radarTarget = record[40];
    v.radarPatrol = record[41];
    v.radarLock = record[42];
    v.lights = record[43];
    v.siren = record[44];
    v.brakes = record[45];
    v.aux1 = record[46];
    v.aux2 = record[47];
    v.microphone1 = record[53];
    v.microphone2 = record[54];
    v.inCarAudio = record[55];
    return v;
}

std::string FormatMetadataLine(uint32_t time, const MetadataValues& v) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "time=%u lat=%d,%d lon=%d,%d speed=%u heading=%u radar=%u,%u,%u lights=%u siren=%u brakes=%u "
                  "aux1=%u aux2=%u zrt1=%u zrt2=%u incar=%u",
                  time, v.latitudeDegrees, v.latitudeFraction, v.longitudeDegrees, v.longitudeFraction, v.speed,
                  v.heading, v.radarTarget, v.radarPatrol, v.radarLock, v.lights, v.siren, v.brakes, v.aux1, v.aux2,
                  v.microphone1, v.microphone2, v.inCarAudio);
    return line;
}

}  // namespace kvz
