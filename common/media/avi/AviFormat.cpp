/*
 * Turns raw AVI bytes into plain structs and judges what they say, without doing file I/O or
 * keeping state between calls. The two header decoders read from a zero-filled copy of the body,
 * so they cannot fail, while the stream format decoders return false on short input. Chunk ids are
 * compared in their little-endian form, whose lowest byte is the first character. The rest checks
 * a PCM stream's declared rate against its format, searches a file's tail for its index, and words
 * the messages about a cut one.
 */
#include "avi/AviFormat.h"

#include <algorithm>
#include <array>

namespace avi {
namespace {

// The first `size` bytes of a header body, zero after them.
std::array<std::uint8_t, kHeaderBodySize> Body(const std::uint8_t* p, std::size_t size) {
    // The zero fill lets the header decoders read fixed offsets up to byte 56 with no length
    // checks of their own.
    std::array<std::uint8_t, kHeaderBodySize> body{};
    std::copy_n(p, std::min(size, kHeaderBodySize), body.begin());
    return body;
}

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The third character sits in bits 16 to 23 and the fourth in the top byte; the stream digits
// below them are ignored.
bool EndsWith(std::uint32_t ckid, char third, char fourth) {
    return std::uint8_t(ckid >> 16) == std::uint8_t(third) && std::uint8_t(ckid >> 24) == std::uint8_t(fourth);
}

}  // namespace

AviMainHeader DecodeMainHeader(const std::uint8_t* data, std::size_t size) {
    const auto body = Body(data, size);
    const std::uint8_t* p = body.data();
    AviMainHeader h;
    h.dwMicroSecPerFrame = Le32(p);
    h.dwMaxBytesPerSec = Le32(p + 4);
    h.dwPaddingGranularity = Le32(p + 8);
    h.dwFlags = Le32(p + 12);
    h.dwTotalFrames = Le32(p + 16);
    h.dwInitialFrames = Le32(p + 20);
    h.dwStreams = Le32(p + 24);
    h.dwSuggestedBufferSize = Le32(p + 28);
    h.dwWidth = Le32(p + 32);
    h.dwHeight = Le32(p + 36);
    for (int i = 0; i < 4; ++i) h.dwReserved[i] = Le32(p + 40 + 4 * i);
    return h;
}

// A body of 24 bytes or fewer leaves dwRate zero, which PcmHeaderRateDamaged counts as damage once
// the format itself is consistent.
AviStreamHeader DecodeStreamHeader(const std::uint8_t* data, std::size_t size) {
    const auto body = Body(data, size);
    const std::uint8_t* p = body.data();
    AviStreamHeader h;
    h.fccType = Le32(p);
    h.fccHandler = Le32(p + 4);
    h.dwFlags = Le32(p + 8);
    h.wPriority = Le16(p + 12);
    h.wLanguage = Le16(p + 14);
    h.dwInitialFrames = Le32(p + 16);
    h.dwScale = Le32(p + 20);
    h.dwRate = Le32(p + 24);
    h.dwStart = Le32(p + 28);
    h.dwLength = Le32(p + 32);
    h.dwSuggestedBufferSize = Le32(p + 36);
    h.dwQuality = Le32(p + 40);
    h.dwSampleSize = Le32(p + 44);
    // The four 16-bit values end exactly at byte 56; the cast keeps negative coordinates, so
    // 0xFFFF becomes -1.
    for (int i = 0; i < 4; ++i) h.rcFrame[i] = static_cast<std::int16_t>(Le16(p + 48 + 2 * i));
    return h;
}

bool DecodeBitmapSize(const std::uint8_t* p, std::size_t size, BitmapSize* out) {
    if (size < 12) return false;
    out->width = Le32(p + 4);
    const auto height = static_cast<std::int32_t>(Le32(p + 8));
    // Widened to 64 bits before negating, because the lowest 32-bit value has no positive
    // counterpart there: -480 gives 480, and 0x80000000 gives 2147483648.
    out->height = height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                             : static_cast<std::uint32_t>(height);
    return true;
}

bool DecodeWaveFormat(const std::uint8_t* p, std::size_t size, WaveFormat* out) {
    // Sixteen bytes are enough for the plain PCM form, which lacks the extra-size field that
    // follows in WAVEFORMATEX.
    if (size < 16) return false;
    out->formatTag = Le16(p);
    out->channels = Le16(p + 2);
    out->samplesPerSec = Le32(p + 4);
    out->avgBytesPerSec = Le32(p + 8);
    out->blockAlign = Le16(p + 12);
    out->bitsPerSample = Le16(p + 14);
    return true;
}

// True only when the format is consistent enough to replace the header's rate. For 48000 Hz 16-bit
// stereo (block 4, 192000 bytes a second), rate 192000 over scale 4 gives 48000 and passes, while
// 1 over 1 is damaged.
bool PcmHeaderRateDamaged(const WaveFormat& format, std::uint32_t scale, std::uint32_t rate, std::uint32_t sampleSize) {
    constexpr std::uint16_t kWaveFormatPcm = 1;
    // Rates of real PCM sound; the format is believed only where it is one.
    constexpr std::uint32_t kMinPcmRate = 1000;
    constexpr std::uint32_t kMaxPcmRate = 768000;
    // Writers that give the rate as bytes over block size round nothing away;
    // anything more than a little off is not rounding.
    constexpr double kTolerance = 0.001;
    if (format.formatTag != kWaveFormatPcm || format.channels == 0 || format.bitsPerSample == 0 ||
        format.bitsPerSample % 8 != 0)
        return false;
    // Computed in 64 bits, so an oversized product cannot wrap round and match a stored field by
    // accident.
    const std::uint64_t blockAlign = std::uint64_t{format.channels} * (format.bitsPerSample / 8);
    if (format.blockAlign != blockAlign || sampleSize != format.blockAlign) return false;
    if (format.samplesPerSec < kMinPcmRate || format.samplesPerSec > kMaxPcmRate ||
        format.avgBytesPerSec != std::uint64_t{format.samplesPerSec} * blockAlign)
        return false;
    // Also keeps the division below from a zero scale.
    if (scale == 0 || rate == 0) return true;
    const double declared = static_cast<double>(rate) / scale;
    const double expected = format.samplesPerSec;
    return declared < expected * (1 - kTolerance) || declared > expected * (1 + kTolerance);
}

AviIdx1Entry DecodeIdx1Entry(const std::uint8_t* p) { return AviIdx1Entry{Le32(p), Le32(p + 4), Le32(p + 8), Le32(p + 12)}; }

std::vector<AviIdx1Entry> DecodeIdx1(const std::uint8_t* p, std::size_t size) {
    std::vector<AviIdx1Entry> entries(size / kIdx1EntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = DecodeIdx1Entry(p + i * kIdx1EntrySize);
    return entries;
}

// Both digits are read as hexadecimal: "10dc" is stream 16, and an id starting "ix" gives -1.
// Results reach 255, above kMaxStreams.
int StreamNumber(std::uint32_t ckid) {
    const int high = HexDigit(std::uint8_t(ckid));
    const int low = HexDigit(std::uint8_t(ckid >> 8));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool IsVideoChunk(std::uint32_t ckid) { return EndsWith(ckid, 'd', 'c'); }
bool IsAudioChunk(std::uint32_t ckid) { return EndsWith(ckid, 'w', 'b'); }

}  // namespace avi

namespace avi {

std::int64_t FindTrailingIdx1(const std::uint8_t* tail, std::size_t length, std::uint64_t toEnd) {
    // The signed index makes a tail shorter than a chunk header skip the loop. Each byte offset is
    // tried, since the tail may begin in the middle of a chunk.
    for (auto k = static_cast<std::int64_t>(length) - 8; k >= 0; --k) {
        const std::uint8_t* p = tail + k;
        if (Le32(p) != kIdx1) continue;
        // Bytes of the file after this header, counted to its end rather than to the end of
        // `tail`. With toEnd 1000 and k 900, 92 remain: a size of 80 is accepted, and 96 sends the
        // search further back.
        const auto remaining = static_cast<std::int64_t>(toEnd) - k - 8;
        if (static_cast<std::int64_t>(Le32(p + 4)) <= remaining) return k;
    }
    return -1;
}

}  // namespace avi

namespace avi {

namespace {
// Left without closing punctuation because both messages continue it after a semicolon, where
// "them" means the whole entries counted last. An index at byte 1000 announcing 1600 bytes in a
// file of 1508 reads as 31 of 100.
std::string CutIdx1Text(const CutIdx1& cut) {
    return "its index (idx1) at byte " + std::to_string(cut.position) + " is cut short at byte " +
           std::to_string(cut.fileSize) +
           ", where the file ends (a recording or copy that stopped before its end): " +
           std::to_string(cut.WholeEntries()) + " of the " + std::to_string(cut.announcedSize / kIdx1EntrySize) +
           " entries its header gives are whole";
}
}  // namespace

std::string CutIdx1Refusal(const CutIdx1& cut, std::uint64_t mediaAfter, std::uint64_t most) {
    return CutIdx1Text(cut) + "; the " + std::to_string(mediaAfter) +
           " bytes of media after them would have to come before it plays over the network, more than the " +
           std::to_string(most) + " allowed: a copy of it on this computer or a share plays";
}

std::string CutIdx1Notice(const CutIdx1& cut) {
    return CutIdx1Text(cut) + "; the chunks after them are read from its movi list";
}

}  // namespace avi
