// The pieces of an AVI (RIFF) file every reader needs: byte order, chunk
// codes, chunk headers, the main and stream headers, the stream formats and
// the "idx1" entries, with one set of limits. Pure byte code over memory the
// caller owns; each decoder is given the bytes it may read and reads no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avi {

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t Le64(const std::uint8_t* p) { return std::uint64_t{Le32(p)} | (std::uint64_t{Le32(p + 4)} << 32); }

constexpr std::uint32_t AviFourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
           (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

constexpr std::uint32_t kRiff = AviFourcc("RIFF");
constexpr std::uint32_t kList = AviFourcc("LIST");
constexpr std::uint32_t kTypeAvi = AviFourcc("AVI ");
constexpr std::uint32_t kTypeAvix = AviFourcc("AVIX");
constexpr std::uint32_t kTypeAmv = AviFourcc("AMV ");
constexpr std::uint32_t kHdrl = AviFourcc("hdrl");
constexpr std::uint32_t kMovi = AviFourcc("movi");
constexpr std::uint32_t kInfo = AviFourcc("INFO");
constexpr std::uint32_t kAvih = AviFourcc("avih");
constexpr std::uint32_t kAmvh = AviFourcc("amvh");
constexpr std::uint32_t kDmlh = AviFourcc("dmlh");
constexpr std::uint32_t kStrh = AviFourcc("strh");
constexpr std::uint32_t kStrf = AviFourcc("strf");
constexpr std::uint32_t kStrn = AviFourcc("strn");
constexpr std::uint32_t kIndx = AviFourcc("indx");
constexpr std::uint32_t kIdx1 = AviFourcc("idx1");
constexpr std::uint32_t kVids = AviFourcc("vids");
constexpr std::uint32_t kAuds = AviFourcc("auds");

constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kHeaderBodySize = 56;  // of "avih" and of "strh"
constexpr std::size_t kIdx1EntrySize = 16;
constexpr std::uint32_t kIdx1KeyFrame = 0x10;  // AVIIF_KEYFRAME

// Limits on what a reader accepts or holds in memory. Real header lists,
// stream formats and super indexes are a few kilobytes; an idx1 of 256 MB
// indexes some 16 million chunks.
constexpr std::uint32_t kMaxHeaderListSize = 1024 * 1024;
constexpr std::uint32_t kMaxFormatSize = 1024 * 1024;
constexpr std::uint32_t kMaxNameSize = 4096;
constexpr std::uint32_t kMaxInfoTextSize = 64 * 1024;
constexpr std::int64_t kMaxIdx1Size = 256ll * 1024 * 1024;
constexpr std::uint32_t kMaxStandardIndexSize = 64u * 1024 * 1024;
// Real files nest RIFF > LIST hdrl > LIST strl > chunk; anything far deeper
// is skipped rather than followed.
constexpr int kMaxListDepth = 16;
// Chunk ids carry the stream number in two digits.
constexpr std::size_t kMaxStreams = 100;

// The length of the file a RIFF header's size field announces, its own 8
// bytes included; 0 when it announces none: a writer that could not go back
// to fill it in (one writing to a stream, or a camera that lost power before
// it closed the file) leaves 0 or all ones.
constexpr std::uint64_t kUnfilledRiffSize = 0xFFFFFFFFu;
constexpr std::uint64_t AnnouncedRiffLength(std::uint32_t sizeField) {
    return sizeField == 0 || sizeField == kUnfilledRiffSize ? 0 : std::uint64_t{sizeField} + kChunkHeaderSize;
}

// An "idx1" chunk the end of the file cuts: a recording or copy that
// stopped in its last bytes, after every picture but before the end of the
// index written last. Known from its header alone, so nothing is read or
// allocated for the size it gives.
struct CutIdx1 {
    std::uint64_t position = 0;       // of its "idx1" code
    std::uint32_t announcedSize = 0;  // bytes of entries its header gives
    std::uint64_t fileSize = 0;       // where the file ends, inside its data
    // The 16-byte entries that lie wholly before the end of the file.
    std::uint64_t WholeEntries() const {
        const std::uint64_t data = position + kChunkHeaderSize;
        const std::uint64_t held = fileSize > data ? fileSize - data : 0;
        return (held < announcedSize ? held : announcedSize) / kIdx1EntrySize;
    }
};

// Why a recording on a server whose idx1 is cut is not opened, for the
// user: where the index lies, where it is cut, how many of its entries are
// whole, and that the `mediaAfter` bytes of media after them (whose chunks
// are found by reading them) are more than the `most` fetched before playback.
std::string CutIdx1Refusal(const CutIdx1& cut, std::uint64_t mediaAfter, std::uint64_t most);
// The same cut where the recording plays: by those entries and, after them,
// the chunks of its movi list.
std::string CutIdx1Notice(const CutIdx1& cut);

// Chunks are padded to an even size.
constexpr std::uint64_t PaddedSize(std::uint32_t size) { return std::uint64_t{size} + (size & 1); }

struct ChunkHeader {
    std::uint32_t id = 0;
    std::uint32_t size = 0;  // of the data, without the header and the pad byte
};

// From 8 bytes.
inline ChunkHeader DecodeChunkHeader(const std::uint8_t* p) { return ChunkHeader{Le32(p), Le32(p + 4)}; }

// Body of "avih" (or "amvh"), 56 bytes.
struct AviMainHeader {
    std::uint32_t dwMicroSecPerFrame = 0;
    std::uint32_t dwMaxBytesPerSec = 0;
    std::uint32_t dwPaddingGranularity = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwTotalFrames = 0;
    std::uint32_t dwInitialFrames = 0;
    std::uint32_t dwStreams = 0;
    std::uint32_t dwSuggestedBufferSize = 0;
    std::uint32_t dwWidth = 0;
    std::uint32_t dwHeight = 0;
    std::uint32_t dwReserved[4] = {};
};

// Body of "strh", 56 bytes.
struct AviStreamHeader {
    std::uint32_t fccType = 0;
    std::uint32_t fccHandler = 0;
    std::uint32_t dwFlags = 0;
    std::uint16_t wPriority = 0;
    std::uint16_t wLanguage = 0;
    std::uint32_t dwInitialFrames = 0;
    std::uint32_t dwScale = 0;
    std::uint32_t dwRate = 0;
    std::uint32_t dwStart = 0;
    std::uint32_t dwLength = 0;
    std::uint32_t dwSuggestedBufferSize = 0;
    std::uint32_t dwQuality = 0;
    std::uint32_t dwSampleSize = 0;
    std::int16_t rcFrame[4] = {};  // left, top, right, bottom
};

// A header body shorter than 56 bytes leaves the fields it does not reach
// zero; bytes past 56 are not read.
AviMainHeader DecodeMainHeader(const std::uint8_t* p, std::size_t size);
AviStreamHeader DecodeStreamHeader(const std::uint8_t* p, std::size_t size);

// What readers take from a video stream's BITMAPINFOHEADER.
struct BitmapSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // its magnitude: a negative height marks a top-down picture
};
// False when fewer than 12 bytes hold no picture size.
bool DecodeBitmapSize(const std::uint8_t* p, std::size_t size, BitmapSize* out);

// What readers take from an audio stream's WAVEFORMATEX.
struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};
// False when fewer than 16 bytes hold no PCM-shaped format.
bool DecodeWaveFormat(const std::uint8_t* p, std::size_t size, WaveFormat* out);

// PCM sound whose stream header counts it in whole sample blocks
// (dwSampleSize the format's nBlockAlign) plays dwRate / dwScale blocks a
// second, which is the format's sample rate. A header that says otherwise
// while the format's own figures agree with each other has a damaged rate or
// scale: taken as it is, 1 s of sound declared at 1 sample a second would
// last 12 hours. True then; the sound is timed by the format's rate (a scale
// of 1 and a rate of its samples a second).
bool PcmHeaderRateDamaged(const WaveFormat& format, std::uint32_t scale, std::uint32_t rate, std::uint32_t sampleSize);

struct AviIdx1Entry {
    std::uint32_t ckid = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwOffset = 0;
    std::uint32_t dwSize = 0;
};

// From 16 bytes.
AviIdx1Entry DecodeIdx1Entry(const std::uint8_t* p);
// Every whole entry of `size` bytes of an idx1 table; a cut last entry is dropped.
std::vector<AviIdx1Entry> DecodeIdx1(const std::uint8_t* p, std::size_t size);

// The stream number the first two characters of a chunk id give; -1 when
// they are not hexadecimal digits.
int StreamNumber(std::uint32_t ckid);
// "NNdc" (compressed video) and "NNwb" (audio) chunk ids.
bool IsVideoChunk(std::uint32_t ckid);
bool IsAudioChunk(std::uint32_t ckid);

}  // namespace avi

namespace avi {

// The "idx1" chunk in the last bytes of a recording, looked for from the end:
// the last "idx1" code whose size fits the bytes after it, so that the code
// inside media data is passed over. `tail` holds `length` bytes read from a
// place `toEnd` bytes before the end of the file. The offset in `tail`, or -1.
std::int64_t FindTrailingIdx1(const std::uint8_t* tail, std::size_t length, std::uint64_t toEnd);

}  // namespace avi
