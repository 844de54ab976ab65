#include "avi/AviHeaderInfo.h"

#include <optional>

#include "avi/AviFormat.h"

namespace avi {
namespace {

bool IsCodeIgnoringCase(const std::uint8_t* p, const char* code) {
    for (int i = 0; i < 4; ++i) {
        const auto lower = [](int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (lower(p[i]) != lower(static_cast<unsigned char>(code[i]))) return false;
    }
    return true;
}

struct StreamWalk {
    bool videoHeader = false;
    bool videoFormat = false;
    bool audioHeader = false;
    enum class Next { None, Video, Audio } next = Next::None;
};

// Up to dwLength: a shorter header is not one whose timing can be used.
constexpr std::uint32_t kMinStreamHeaderSize = 36;

void ReadStreamHeader(const std::uint8_t* data, std::uint32_t size, StreamWalk& walk, AviHeaderInfo& info) {
    walk.next = StreamWalk::Next::None;
    if (size < kMinStreamHeaderSize) return;
    const AviStreamHeader h = DecodeStreamHeader(data, size);
    if (h.fccType == kVids && !walk.videoHeader) {
        walk.videoHeader = true;
        walk.next = StreamWalk::Next::Video;
        info.compressor = h.fccHandler;
        info.videoStart = h.dwStart;
        if (h.dwScale != 0) info.framesPerSecond = static_cast<double>(h.dwRate) / h.dwScale;
        info.videoFrameCount = h.dwLength;
    } else if (h.fccType == kAuds && !walk.audioHeader) {
        walk.audioHeader = true;
        walk.next = StreamWalk::Next::Audio;
        info.audioScale = h.dwScale;
        info.audioRate = h.dwRate;
        info.audioStart = h.dwStart;
        info.audioLength = h.dwLength;
        info.audioSampleSize = h.dwSampleSize;
    }
}

void ReadStreamFormat(const std::uint8_t* data, std::uint32_t size, StreamWalk& walk, AviHeaderInfo& info) {
    BitmapSize bitmap;
    WaveFormat wave;
    if (walk.next == StreamWalk::Next::Video && !walk.videoFormat && DecodeBitmapSize(data, size, &bitmap)) {
        walk.videoFormat = true;
        info.width = bitmap.width;
        info.height = bitmap.height;
    } else if (walk.next == StreamWalk::Next::Audio && DecodeWaveFormat(data, size, &wave)) {
        info.audioFormatTag = wave.formatTag;
        info.audioChannels = wave.channels;
        info.audioSampleRate = wave.samplesPerSec;
        info.audioBitsPerSample = wave.bitsPerSample;
        if (PcmHeaderRateDamaged(wave, info.audioScale, info.audioRate, info.audioSampleSize)) {
            info.audioRateRepaired = true;
            info.declaredAudioScale = info.audioScale;
            info.declaredAudioRate = info.audioRate;
            info.audioScale = 1;
            info.audioRate = wave.samplesPerSec;
        }
    }
    walk.next = StreamWalk::Next::None;
}

// The file's top-level chunks from just after its RIFF header to the end of
// the file, whatever the RIFF size says: the first "hdrl" list (walked for
// its stream headers and formats), the "movi" lists and "idx1".
class HeaderWalk : public RiffVisitor {
public:
    HeaderWalk(const AviReadAt& readAt, std::uint64_t fileSize) : m_readAt(readAt), m_fileSize(fileSize) {}

    Step OnList(const RiffChunk& list) override {
        // Inside the header list every LIST is a stream's; a RIFF chunk, here
        // or at the top (an AVIX part), is stepped over.
        if (list.id != kList) return Step::Next;
        if (list.depth > 0) return Step::Enter;
        if (!list.HasListType()) return Step::Refuse;
        if (list.listType == kHdrl && !haveHeaderList) {
            if (list.size - 4 > kMaxHeaderListSize || list.cut) return Step::Refuse;
            haveHeaderList = true;
            return Step::Enter;
        }
        if (list.listType == kMovi) {
            haveMovi = true;
            info.moviStart = list.DataPosition() + 4;
            info.indexPosition = info.moviStart + (list.size - 4);
        }
        return Step::Next;
    }

    Step OnChunk(const RiffChunk& chunk) override {
        if (chunk.depth == 0) {
            if (chunk.id != kIdx1) return Step::Next;
            info.indexPosition = chunk.position;
            // An index the end of the file cuts gives its whole entries; the
            // chunks it no longer lists are found in the movi list.
            if (chunk.cut) {
                cutIdx1 = CutIdx1{chunk.position, chunk.size, m_fileSize};
                info.indexEntryCount = cutIdx1->WholeEntries();
                info.indexSize = info.indexEntryCount * kIdx1EntrySize;
                return Step::Next;
            }
            info.indexSize = PaddedSize(chunk.size);
            info.indexEntryCount = chunk.size / kIdx1EntrySize;
            return Step::Next;
        }
        if (chunk.id != kStrh && chunk.id != kStrf) return Step::Next;
        HeaderBody body;
        if (!ReadHeaderBody(m_readAt, chunk, &body)) return Step::Refuse;
        if (chunk.id == kStrh) ReadStreamHeader(body.bytes.data(), chunk.Available(), streams, info);
        if (chunk.id == kStrf) ReadStreamFormat(body.bytes.data(), body.size, streams, info);
        return Step::Next;
    }

    AviHeaderInfo info;
    StreamWalk streams;
    bool haveHeaderList = false;
    bool haveMovi = false;
    std::optional<CutIdx1> cutIdx1;

private:
    const AviReadAt& m_readAt;
    std::uint64_t m_fileSize;
};

}  // namespace

bool ReadAviHeaderInfo(const AviReadAt& readAt, std::uint64_t fileSize, AviHeaderInfo* out, CutIdx1* cutIdx1) {
    if (out == nullptr) return false;
    std::uint8_t head[12];
    if (fileSize < 12 || !readAt(0, head, 12)) return false;
    if (!IsCodeIgnoringCase(head, "RIFF") || !IsCodeIgnoringCase(head + 8, "AVI ")) return false;

    HeaderWalk walk(readAt, fileSize);
    // A file that ends inside a chunk still has the headers before it.
    if (WalkRiff(readAt, fileSize, 12, kNoListEnd, walk) == RiffStatus::Damaged) return false;
    if (!walk.haveHeaderList || !walk.haveMovi) return false;
    if (!walk.streams.videoHeader || !walk.streams.videoFormat || walk.info.videoFrameCount == 0) return false;
    if (walk.cutIdx1 && cutIdx1 != nullptr) *cutIdx1 = *walk.cutIdx1;
    *out = walk.info;
    return true;
}

}  // namespace avi
