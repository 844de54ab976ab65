/*
 * Reads sampling rates from an AAC decoder configuration and wraps raw AAC frames in ADTS headers.
 * One function returns the rate coded after the object type, another reads on to the rate of an
 * SBR extension; both use 0 for "not available". The same frequency table serves both directions,
 * from index to rate when reading and from rate to index when a header is written.
 */
#include "util/AacAdts.h"

#include "util/BitReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The position is the 4-bit index in the bitstream; zero entries have no rate.
constexpr DWORD kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                            16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr BYTE kExplicitFrequency = 15;
constexpr DWORD kAdtsHeaderSize = 7;
constexpr DWORD kMaxAdtsFrameLength = (1u << 13) - 1;

// Writes fields most significant bit first into a buffer of fixed size.
class BitWriter {
public:
    BitWriter(BYTE* data, std::size_t size) : m_data(data), m_sizeInBits(size * 8) {}

    bool Put(DWORD value, unsigned bits) {
        // A field that does not fit is refused before any of its bits is written.
        if (m_position + bits > m_sizeInBits) return false;
        for (unsigned i = bits; i-- > 0;) {
            // Bits are only ever set, so the buffer must start out zeroed.
            if ((value >> i) & 1) m_data[m_position / 8] |= static_cast<BYTE>(0x80 >> (m_position % 8));
            ++m_position;
        }
        return true;
    }

private:
    BYTE* m_data;
    std::size_t m_sizeInBits;
    std::size_t m_position = 0;
};

}  // namespace

DWORD AacConfigSamplingRate(const BYTE* config, std::size_t length) {
    if (config == nullptr || length < 2) return 0;
    // The index straddles two bytes: for 0x12 0x10 it is (2 << 1) | 0 = 4, which is 44100.
    const BYTE index = static_cast<BYTE>(((config[0] & 7) << 1) | (config[1] >> 7));
    if (index != kExplicitFrequency) return kSamplingFrequencies[index];
    // An explicit rate is 24 bits from bit 9 on, split 7 + 8 + 8 + 1, and so reaches into the
    // fifth byte.
    if (length < 5) return 0;
    return (DWORD{config[1] & 0x7Fu} << 17) | (DWORD{config[2]} << 9) | (DWORD{config[3]} << 1) | (config[4] >> 7);
}

DWORD AacConfigSamplingRate(const BYTE* config) {
    if (config == nullptr) return 0;
    // Without a length the caller must guarantee two readable bytes, or five when the index is 15.
    const BYTE index = static_cast<BYTE>(((config[0] & 7) << 1) | (config[1] >> 7));
    return AacConfigSamplingRate(config, index == kExplicitFrequency ? 5 : 2);
}

namespace {

constexpr std::uint32_t kAotMain = 1, kAotLc = 2, kAotLtp = 4, kAotSbr = 5, kAotPs = 29;
constexpr std::uint32_t kSbrSyncExtension = 0x2B7;

std::uint32_t ReadObjectType(CBitReader& r) {
    const std::uint32_t type = r.ReadBits(5);
    // 31 is an escape: the type is then 32 plus the next six bits.
    return type == 31 ? 32 + r.ReadBits(6) : type;
}

DWORD ReadSamplingRate(CBitReader& r) {
    const std::uint32_t index = r.ReadBits(4);
    return index == kExplicitFrequency ? r.ReadBits(24) : kSamplingFrequencies[index];
}

}  // namespace

DWORD AacConfigOutputRate(const BYTE* config, std::size_t length) {
    if (config == nullptr || length < 2) return 0;
    try {
        CBitReader r(config, length);
        const std::uint32_t type = ReadObjectType(r);
        // The base rate is read only to move past it.
        ReadSamplingRate(r);
        const std::uint32_t channels = r.ReadBits(4);
        // These two types carry the extension rate directly after the channels.
        if (type == kAotSbr || type == kAotPs) return ReadSamplingRate(r);
        // Only the plain AAC configurations are read past to the extension;
        // a channel layout given by a program config element is not.
        if ((type != kAotMain && type != kAotLc && type != kAotLtp) || channels == 0) return 0;
        r.ReadBits(1);                        // frameLengthFlag
        if (r.ReadBits(1)) r.ReadBits(14);    // dependsOnCoreCoder, coreCoderDelay
        r.ReadBits(1);                        // extensionFlag
        // The 16 bits cover the 11-bit sync word and a 5-bit object type.
        if (r.BitsLeft() < 16 || r.ReadBits(11) != kSbrSyncExtension) return 0;
        if (ReadObjectType(r) != kAotSbr || r.ReadBits(1) == 0) return 0;
        return ReadSamplingRate(r);
    } catch (BitstreamErr_t) {
        return 0;
    }
}

BYTE AdtsSamplingIndex(DWORD samplingRate) {
    for (BYTE i = 0; i < 16; ++i) {
        // Only an exact match counts: 44100 gives 4, while 44000 falls through to 15.
        if (kSamplingFrequencies[i] == samplingRate) return i;
    }
    return 15;
}

bool BuildAdtsFrame(const BYTE* frame, WORD length, BYTE id, BYTE profile, DWORD samplingRate, BYTE channels, BYTE** out,
                    DWORD* outLength) {
    // A null frame is accepted with length 0 and yields a bare header.
    if (out == nullptr || outLength == nullptr || (frame == nullptr && length > 0)) return false;
    const DWORD total = DWORD{length} + kAdtsHeaderSize;
    // The header's length field has 13 bits; a longer frame would get a
    // wrong length and desynchronise the decoder.
    if (total > kMaxAdtsFrameLength) return false;
    // The zeroing is what BitWriter needs. On success the caller owns the buffer and must release
    // it with std::free.
    auto* buffer = static_cast<BYTE*>(std::calloc(total, 1));
    if (buffer == nullptr) return false;
    BitWriter writer(buffer, total);
    // The fields add up to 56 bits, exactly the 7 header bytes. The length field counts the header
    // too: a 100-byte frame stores 107.
    const bool written = writer.Put(0xFFF, 12) && writer.Put(id & 1u, 1) && writer.Put(0, 2) && writer.Put(1, 1) &&
                         writer.Put(profile & 3u, 2) && writer.Put(AdtsSamplingIndex(samplingRate), 4) && writer.Put(0, 1) &&
                         writer.Put(channels & 7u, 3) && writer.Put(0, 4) && writer.Put(total, 13) && writer.Put(0x7FF, 11) &&
                         writer.Put(0, 2);
    if (!written) {
        std::free(buffer);
        return false;
    }
    if (length > 0) std::memcpy(buffer + kAdtsHeaderSize, frame, length);
    *out = buffer;
    *outLength = total;
    return true;
}
