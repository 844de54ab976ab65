/*
 * Decodes the four header bytes of an MPEG audio frame into fields and works out the frame length
 * they imply. Bit and sampling rates come from tables indexed by the raw header codes, where 0
 * marks a code without a rate. The constructor fills the header fields first, because the size,
 * the reference match and the report text are derived from them.
 */
#include "util/Mp3Frame.h"

#include "util/FormatString.h"

namespace {

constexpr BYTE kMpeg1 = 3;
constexpr BYTE kLayerI = 0;
constexpr BYTE kLayerIII = 2;
constexpr DWORD kUnknownRateFrameSize = 417;  // a 128 kbit/s 44.1 kHz MPEG 1 Layer III frame

// kbit/s by bit-rate index; indexes 0 (free format) and 15 (invalid) have no
// rate and give 0.
constexpr DWORD kMpeg1Layer1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr DWORD kMpeg1Layer2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr DWORD kMpeg1Layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr DWORD kMpeg2Layer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr DWORD kMpeg2Layer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Rows follow the coded version and columns the sampling index, so version 3 with index 0 gives
// 44100.
constexpr DWORD kSamplingRates[4][4] = {
    {11025, 12000, 8000, 0},   // MPEG 2.5
    {0, 0, 0, 0},              // reserved
    {22050, 24000, 16000, 0},  // MPEG 2
    {44100, 48000, 32000, 0},  // MPEG 1
};

constexpr const char* kVersionNames[4] = {"MPEG Version 2.5", "reserved", "MPEG Version 2", "MPEG Version 1"};
constexpr const char* kLayerNames[4] = {"Layer I", "Layer II", "Layer III", "reserved"};
constexpr const char* kChannelModeNames[4] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};

// `layerBits` as coded in the header: 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved.
DWORD Bitrate(BYTE version, BYTE layerBits, BYTE index) {
    index &= 15;
    if (version == kMpeg1) {
        switch (layerBits) {
            case 1: return kMpeg1Layer3[index];
            case 2: return kMpeg1Layer2[index];
            case 3: return kMpeg1Layer1[index];
            default: return 0;
        }
    }
    // Versions other than MPEG 1 share one table for Layers II and III, and the reserved layer
    // code 0 also lands there instead of giving 0.
    return layerBits == 3 ? kMpeg2Layer1[index] : kMpeg2Layer23[index];
}

}  // namespace

DWORD Mp3SamplingRate(BYTE version, BYTE samplingIndex) { return kSamplingRates[version & 3][samplingIndex & 3]; }

DWORD Mp3HeaderBitrate(DWORD header) {
    return Bitrate(static_cast<BYTE>((header >> 19) & 3), static_cast<BYTE>((header >> 17) & 3),
                   static_cast<BYTE>((header >> 12) & 15));
}

MP3_FRAME::MP3_FRAME(const BYTE* header, DWORD actualSize) : ActualSize(actualSize) {
    const BYTE b1 = header[1];
    const BYTE b2 = header[2];
    const BYTE b3 = header[3];
    Version = (b1 >> 3) & 3;
    Layer = static_cast<BYTE>(3 - ((b1 >> 1) & 3));
    ProtectionBit = b1 & 1;
    BitrateIndex = b2 >> 4;
    SamplingIndex = (b2 >> 2) & 3;
    PaddingBit = (b2 >> 1) & 1;
    ChannelMode = b3 >> 6;
    ModeExtension = (b3 >> 4) & 3;
    Copyright = (b3 >> 3) & 1;
    Original = (b3 >> 2) & 1;
    Emphasis = b3 & 3;

    const DWORD rate = Mp3SamplingRate(Version, SamplingIndex);
    if (rate == 0) {
        // A reserved version or index has no rate to divide by, so a fixed size stands in.
        ExpectedSize = kUnknownRateFrameSize + PaddingBit;
    } else {
        const DWORD bitrate = Bitrate(Version, static_cast<BYTE>(3 - Layer), BitrateIndex);
        const DWORD coefficient = Layer == kLayerI ? 12 : (Layer == kLayerIII && Version != kMpeg1 ? 72 : 144);
        const DWORD slotSize = Layer == kLayerI ? 4 : 1;
        ExpectedSize = (coefficient * bitrate * 1000 / rate + PaddingBit) * slotSize;
    }
    // Padding and mode extension are not among the digits, so frames differing only there still
    // match.
    MatchesReference = HeaderDigits() == kReferenceDigits;
}

std::string MP3_FRAME::HeaderDigits() const {
    return FormatString("%u%u%u%02u%u%u%u%u%u", unsigned{Version}, unsigned{Layer}, unsigned{ProtectionBit},
                        unsigned{BitrateIndex}, unsigned{SamplingIndex}, unsigned{ChannelMode}, unsigned{Copyright},
                        unsigned{Original}, unsigned{Emphasis});
}

std::string MP3_FRAME::Describe() const {
    return FormatString(
        "%s, %s, Bitrate: %u Kbps, Freq: %u Hz, %s, Padding Bit: %d, Actual Size: %lu, Expected Constant Bitrate Size: %lu, "
        "Size Valid: %d",
        kVersionNames[Version & 3], kLayerNames[Layer & 3], Bitrate(Version, static_cast<BYTE>(3 - Layer), BitrateIndex),
        Mp3SamplingRate(Version, SamplingIndex), kChannelModeNames[ChannelMode & 3], int{PaddingBit},
        static_cast<unsigned long>(ActualSize), static_cast<unsigned long>(ExpectedCbrSize), ActualSize == ExpectedSize ? 1 : 0);
}
