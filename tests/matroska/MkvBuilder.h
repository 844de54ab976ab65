// Writes small Matroska files in memory for the parser tests: EBML elements,
// a header, tracks, clusters and blocks with any lacing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mkvtest {

using Bytes = std::string;

// Leading zero bytes are skipped, but zeros after the first written byte are kept. The ID
// constants already carry their EBML length marker, so 0xA3 comes out as one byte and 0x1A45DFA3
// as four. An id of 0 gives an empty string.
inline Bytes Id(std::uint32_t id) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty() || (id >> shift) & 0xFF) out += static_cast<char>((id >> shift) & 0xFF);
    }
    return out;
}

// A data size in the fewest bytes that hold it (never all ones).
inline Bytes Vint(std::uint64_t value) {
    // Each byte adds 7 value bits, and all ones is reserved for an unknown size. So 126 fits one
    // byte (FE), while 127 moves to two (40 7F). The value must stay below 2^56 - 1, since the
    // length stops at 8.
    int length = 1;
    while (length < 8 && value >= (1ull << (7 * length)) - 1) ++length;
    Bytes out(static_cast<std::size_t>(length), '\0');
    for (int i = length - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    out[0] = static_cast<char>(out[0] | (0x80 >> (length - 1)));
    return out;
}

// The size is taken from the finished payload, so nested elements have to be built from the inside
// out.
inline Bytes El(std::uint32_t id, const Bytes& payload) { return Id(id) + Vint(payload.size()) + payload; }

// Only the low bytes are kept; higher bits that do not fit are dropped silently.
inline Bytes BigEndian(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// With bytes at 0 the shortest form is chosen, but at least one byte: 0 gives 00 and 256 gives 01
// 00. A fixed width can be forced where the format demands one.
inline Bytes UInt(std::uint32_t id, std::uint64_t value, int bytes = 0) {
    if (bytes == 0) {
        bytes = 1;
        while (bytes < 8 && (value >> (8 * bytes))) ++bytes;
    }
    return El(id, BigEndian(value, bytes));
}

inline Bytes Float8(std::uint32_t id, double value) {
    std::uint64_t bits;
    // Copies the bit pattern rather than converting the number; BigEndian then makes the result
    // independent of the host's byte order.
    std::memcpy(&bits, &value, 8);
    return El(id, BigEndian(bits, 8));
}

inline Bytes Float4(std::uint32_t id, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return El(id, BigEndian(bits, 4));
}

inline Bytes Str(std::uint32_t id, const std::string& text) { return El(id, text); }

inline Bytes EbmlHeader(int docTypeVersion = 4, int readVersion = 2) {
    return El(0x1A45DFA3, UInt(0x4286, 1) + UInt(0x42F7, 1) + UInt(0x42F2, 4) + UInt(0x42F3, 8) +
                              Str(0x4282, "matroska") + UInt(0x4287, docTypeVersion) + UInt(0x4285, readVersion));
}

// The duration is stored unscaled, and Matroska counts it in timecodeScale ticks. It is
// milliseconds only at the default 1000000; at 100000, eight seconds must be passed as 80000. A
// date of 0 is written, so only a negative one leaves it out.
inline Bytes Info(std::uint32_t timecodeScale = 1000000, double durationMs = 0, std::int64_t dateUtc = -1) {
    Bytes body = UInt(0x2AD7B1, timecodeScale);
    if (durationMs > 0) body += Float8(0x4489, durationMs);
    if (dateUtc >= 0) body += UInt(0x4461, static_cast<std::uint64_t>(dateUtc), 8);
    return El(0x1549A966, body);
}


struct TrackSpec {
    std::uint32_t number = 1;
    std::uint32_t type = 1;  // 1 video, 2 audio
    std::string codec = "V_MPEG4/ISO/AVC";
    Bytes codecPrivate;
    std::uint32_t defaultDuration = 0;
    std::uint32_t width = 0, height = 0;
    float samplingFrequency = 0;
    std::uint32_t channels = 0;
    Bytes strippedHeader;  // header stripping when not empty
    // Must already be encoded elements, as it is appended unchanged.
    Bytes extra;           // further elements inside the TrackEntry
};

inline TrackSpec MakeTrack(std::uint32_t number, std::uint32_t type, const std::string& codec) {
    TrackSpec t;
    t.number = number;
    t.type = type;
    t.codec = codec;
    return t;
}

// A sound track of stereo at 44.1 kHz, as cameras record it; MP3 unless told.
inline TrackSpec StereoSoundTrack(std::uint32_t number = 2, const std::string& codec = "A_MPEG/L3") {
    TrackSpec t = MakeTrack(number, 2, codec);
    t.samplingFrequency = 44100;
    t.channels = 2;
    return t;
}

inline Bytes TrackEntry(const TrackSpec& t) {
    Bytes body = UInt(0xD7, t.number) + UInt(0x83, t.type) + Str(0x86, t.codec);
    if (!t.codecPrivate.empty()) body += El(0x63A2, t.codecPrivate);
    if (t.defaultDuration) body += UInt(0x23E383, t.defaultDuration);
    // A height without a width is not written.
    if (t.width) body += El(0xE0, UInt(0xB0, t.width) + UInt(0xBA, t.height));
    // Either may be left out (0), as muxers leave out a default value.
    if (t.channels || t.samplingFrequency)
        body += El(0xE1, (t.samplingFrequency ? Float4(0xB5, t.samplingFrequency) : Bytes()) +
                             (t.channels ? UInt(0x9F, t.channels) : Bytes()));
    // This only declares the stripped bytes. The frames given to the block functions must already
    // lack them.
    if (!t.strippedHeader.empty())
        body += El(0x6D80, El(0x6240, El(0x5034, UInt(0x4254, 3) + El(0x4255, t.strippedHeader))));
    return El(0xAE, body + t.extra);
}

inline Bytes Tracks(const std::vector<TrackSpec>& tracks) {
    Bytes body;
    for (const auto& t : tracks) body += TrackEntry(t);
    return El(0x1654AE6B, body);
}

// The timecode is relative to the Cluster's and may be negative: -1 is stored as FF FF.
inline Bytes BlockBody(std::uint32_t track, std::int16_t timecode, std::uint8_t flags, const Bytes& payload) {
    return Vint(track) + BigEndian(static_cast<std::uint16_t>(timecode), 2) + static_cast<char>(flags) + payload;
}

inline Bytes SimpleBlock(std::uint32_t track, std::int16_t timecode, bool key, const Bytes& frame) {
    return El(0xA3, BlockBody(track, timecode, key ? 0x80 : 0x00, frame));
}

inline Bytes BlockGroup(std::uint32_t track, std::int16_t timecode, const Bytes& frame) {
    return El(0xA0, El(0xA1, BlockBody(track, timecode, 0, frame)));
}

// A SimpleBlock with lacing: 2 Xiph, 4 fixed-size, 6 EBML.
inline Bytes LacedBlock(std::uint32_t track, std::int16_t timecode, int lacing, const std::vector<Bytes>& frames) {
    // The last frame's size is not stored; a reader takes what remains. Fixed-size lacing stores
    // no sizes at all, so its frames must be equally long, which is not checked here.
    Bytes sizes;
    if (lacing == 2) {
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            // A size is a run of 255s closed by a smaller byte: 600 gives 255 255 90, and 255
            // gives 255 0.
            std::size_t n = frames[i].size();
            while (n >= 255) sizes += static_cast<char>(255), n -= 255;
            sizes += static_cast<char>(n);
        }
    } else if (lacing == 6) {
        sizes += Vint(frames[0].size());
        for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
            std::int64_t diff = static_cast<std::int64_t>(frames[i].size()) - static_cast<std::int64_t>(frames[i - 1].size());
            // Two-byte signed difference: value + 8191.
            std::uint64_t raw = static_cast<std::uint64_t>(diff + 8191);
            // Sizes 100 then 90 differ by -10, so raw is 8181 (1FF5) and the bytes are 5F F5.
            // Differences must lie within -8191 to 8191.
            sizes += static_cast<char>(0x40 | (raw >> 8)), sizes += static_cast<char>(raw & 0xFF);
        }
    }
    Bytes data;
    for (const auto& f : frames) data += f;
    // The lacing numbers are already in their flag bit positions, so they serve as the flags byte;
    // the key frame bit stays clear.
    Bytes body = BlockBody(track, timecode, static_cast<std::uint8_t>(lacing), "");
    // Stored as count minus one in a single byte, so a block holds 1 to 256 frames.
    body += static_cast<char>(frames.size() - 1);
    return El(0xA3, body + sizes + data);
}

inline Bytes Cluster(std::uint32_t timecode, const Bytes& blocks) { return El(0x1F43B675, UInt(0xE7, timecode) + blocks); }

inline Bytes Segment(const Bytes& body) { return El(0x18538067, body); }

// Matroska counts the cluster position from the start of the Segment's data, not of the file.
inline Bytes CueEntry(std::uint64_t time, std::uint32_t track, std::uint64_t clusterPosition) {
    return El(0xBB, UInt(0xB3, time) + El(0xB7, UInt(0xF7, track) + UInt(0xF1, clusterPosition)));
}

inline Bytes TraceTag(const std::string& name, const std::string& value) {
    return El(0x67C8, Str(0x45A3, name) + Str(0x4487, value));
}

// The pointer borrows the string's storage, so it is valid only while that string lives unchanged.
inline const std::uint8_t* U8(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

}  // namespace mkvtest
