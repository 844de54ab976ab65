#include "avi/AviHeaderInfo.h"

#include <cstring>
#include <vector>

#include "avi/AviFormat.h"

namespace avi {
namespace {

bool IsCode(const std::uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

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
    }
    walk.next = StreamWalk::Next::None;
}

// Visits the chunks of the header list, stepping into its lists.
void WalkHeaderList(const std::vector<std::uint8_t>& list, AviHeaderInfo& info, StreamWalk& walk) {
    std::uint64_t pos = 0;
    while (pos + kChunkHeaderSize <= list.size()) {
        const std::uint8_t* header = list.data() + pos;
        const ChunkHeader chunk = DecodeChunkHeader(header);
        if (chunk.id == kList) {
            pos += kChunkHeaderSize + 4;
            continue;
        }
        const std::uint64_t available = list.size() - (pos + kChunkHeaderSize);
        const auto usable = static_cast<std::uint32_t>(chunk.size <= available ? chunk.size : available);
        if (chunk.id == kStrh) ReadStreamHeader(header + kChunkHeaderSize, usable, walk, info);
        if (chunk.id == kStrf) ReadStreamFormat(header + kChunkHeaderSize, usable, walk, info);
        pos += kChunkHeaderSize + PaddedSize(chunk.size);
    }
}

}  // namespace

bool ReadAviHeaderInfo(const AviReadAt& readAt, std::uint64_t fileSize, AviHeaderInfo* out) {
    if (out == nullptr) return false;
    AviHeaderInfo info;
    std::uint8_t head[12];
    if (fileSize < 12 || !readAt(0, head, 12)) return false;
    if (!IsCodeIgnoringCase(head, "RIFF") || !IsCodeIgnoringCase(head + 8, "AVI ")) return false;

    std::vector<std::uint8_t> headerList;
    bool haveHeaderList = false;
    bool haveMovi = false;
    std::uint64_t pos = 12;
    while (pos + kChunkHeaderSize <= fileSize) {
        std::uint8_t bytes[kChunkHeaderSize];
        if (!readAt(pos, bytes, kChunkHeaderSize)) break;
        const ChunkHeader chunk = DecodeChunkHeader(bytes);
        if (chunk.id == kList) {
            std::uint8_t type[4];
            if (chunk.size < 4 || !readAt(pos + 8, type, 4)) return false;
            if (IsCode(type, "hdrl") && !haveHeaderList) {
                const std::uint32_t listSize = chunk.size - 4;
                if (listSize > kMaxHeaderListSize || pos + 12 + listSize > fileSize) return false;
                headerList.resize(listSize);
                if (listSize > 0 && !readAt(pos + 12, headerList.data(), listSize)) return false;
                haveHeaderList = true;
            } else if (IsCode(type, "movi")) {
                haveMovi = true;
                info.moviStart = pos + 12;
                info.indexPosition = info.moviStart + (chunk.size - 4);
            }
        } else if (chunk.id == kIdx1) {
            // The index must lie wholly inside the file.
            if (pos + 8 + chunk.size > fileSize) return false;
            info.indexSize = PaddedSize(chunk.size);
            info.indexPosition = pos;
            info.indexEntryCount = chunk.size / kIdx1EntrySize;
        }
        pos += kChunkHeaderSize + PaddedSize(chunk.size);
    }
    if (!haveHeaderList || !haveMovi) return false;

    StreamWalk walk;
    WalkHeaderList(headerList, info, walk);
    if (!walk.videoHeader || !walk.videoFormat || info.videoFrameCount == 0) return false;
    *out = info;
    return true;
}

}  // namespace avi
