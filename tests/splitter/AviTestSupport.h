// Small AVI files written byte by byte for the AVI reader and parser tests,
// and a byte source over memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AviFile.h"
#include "win32/Errors.h"

namespace avitest {

inline std::string Le16(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char(v >> (8 * i));
    return s;
}
inline std::string Le64(std::uint64_t v) { return Le32(std::uint32_t(v)) + Le32(std::uint32_t(v >> 32)); }

inline std::string Chunk(const std::string& id, const std::string& data) {
    std::string s = id + Le32(std::uint32_t(data.size())) + data;
    if (data.size() & 1) s += '\0';
    return s;
}
inline std::string List(const std::string& type, const std::string& body, const std::string& id = "LIST") {
    return id + Le32(std::uint32_t(body.size() + 4)) + type + body;
}

inline std::string MainHeader(std::uint32_t usPerFrame, std::uint32_t streams, std::uint32_t width, std::uint32_t height) {
    return Le32(usPerFrame) + Le32(0) + Le32(0) + Le32(0x10) + Le32(0) + Le32(0) + Le32(streams) + Le32(0) +
           Le32(width) + Le32(height) + std::string(16, '\0');
}

inline std::string StreamHeader(const std::string& type, const std::string& handler, std::uint32_t scale,
                                std::uint32_t rate, std::uint32_t suggestedBuffer = 0) {
    return type + handler + Le32(0) + Le16(0) + Le16(0) + Le32(0) + Le32(scale) + Le32(rate) + Le32(0) + Le32(0) +
           Le32(suggestedBuffer) + Le32(0xFFFFFFFF) + Le32(0) + std::string(8, '\0');
}

inline std::string BitmapHeader(std::uint32_t width, std::uint32_t height, const std::string& compression,
                                std::uint16_t bitCount, std::uint32_t sizeImage) {
    return Le32(40) + Le32(width) + Le32(height) + Le16(1) + Le16(bitCount) + compression + Le32(sizeImage) + Le32(0) +
           Le32(0) + Le32(0) + Le32(0);
}

// A 16-byte WAVEFORMAT, or 18 bytes and more with cbSize and `extra`.
inline std::string WaveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                              std::uint16_t bits, bool withCbSize = true, const std::string& extra = "") {
    std::string s = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) + Le16(bits);
    if (withCbSize) s += Le16(std::uint16_t(extra.size())) + extra;
    return s;
}

// One media chunk of a synthetic file.
struct MediaChunk {
    std::string id;  // "00dc", "01wb"
    std::uint32_t size;
    bool key;
};

// A plain AVI 1.0 file: a video stream (H.264, 30 fps) and an audio stream
// (PCM 8 kHz mono) with their chunks in the order given and an idx1 that
// counts from the movi fourcc. Payload bytes are the chunk's number.
struct SimpleAvi {
    std::vector<MediaChunk> chunks;
    std::string videoFormat = BitmapHeader(160, 120, "H264", 24, 160 * 120 * 3);
    std::string audioFormat = WaveFormat(1, 1, 8000, 2, 16);
    std::string audioHeader = StreamHeader("auds", std::string(4, '\0'), 1, 8000);
    std::string extraHeaderChunks;  // inside hdrl, after the stream lists
    std::string extraRiffChunks;    // between hdrl and movi
    std::uint32_t mainHeaderStreams = 2;
    bool absoluteIdx1 = false;
    bool withIdx1 = true;

    // Filled by Build: file positions of each chunk's header, the movi fourcc
    // and the idx1 chunk.
    std::vector<std::int64_t> headerPositions;
    std::int64_t moviFourcc = 0;
    std::int64_t idx1Position = 0;

    std::string Build() {
        const std::string hdrl =
            List("hdrl", Chunk("avih", MainHeader(33333, mainHeaderStreams, 160, 120)) +
                             List("strl", Chunk("strh", StreamHeader("vids", "H264", 1001, 30000, 20000)) +
                                              Chunk("strf", videoFormat) + Chunk("strn", std::string("video\0", 6))) +
                             List("strl", Chunk("strh", audioHeader) + Chunk("strf", audioFormat)) + extraHeaderChunks);
        const std::int64_t moviList = 12 + std::int64_t(hdrl.size() + extraRiffChunks.size());
        moviFourcc = moviList + 8;
        std::string movi;
        std::string idx1;
        headerPositions.clear();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::int64_t offset = 4 + std::int64_t(movi.size());
            headerPositions.push_back(moviFourcc + offset);
            movi += Chunk(chunks[i].id, std::string(chunks[i].size, char(i)));
            const std::int64_t entryOffset = absoluteIdx1 ? moviFourcc + offset : offset;
            idx1 += chunks[i].id + Le32(chunks[i].key ? 0x10 : 0) + Le32(std::uint32_t(entryOffset)) + Le32(chunks[i].size);
        }
        std::string body = "AVI " + hdrl + extraRiffChunks + List("movi", movi);
        idx1Position = 8 + std::int64_t(body.size());
        if (withIdx1) body += Chunk("idx1", idx1);
        return "RIFF" + Le32(std::uint32_t(body.size())) + body;
    }
};

// 30 fps video with key frames every fifth frame, one audio chunk of 1600
// bytes (0.1 s) after every third video chunk.
inline std::vector<MediaChunk> InterleavedChunks(int videoFrames) {
    std::vector<MediaChunk> chunks;
    for (int i = 0; i < videoFrames; ++i) {
        chunks.push_back({"00dc", std::uint32_t(100 + i), i % 5 == 0});
        if (i % 3 == 2) chunks.push_back({"01wb", 1600, false});
    }
    return chunks;
}

// The chunk list as the indexer makes it: one entry per idx1 entry with
// data, its index among those of its kind and a time from `timeOf`, sorted
// by time.
template <typename TimeOf>
std::vector<AVI_CHUNK_INFO> ChunkListFromIdx1(const kvzparse::CAviFile& file, TimeOf timeOf) {
    std::vector<AVI_CHUNK_INFO> chunks;
    std::uint32_t counts[2] = {};
    for (std::size_t i = 0; i < file.Idx1().size(); ++i) {
        const auto& e = file.Idx1()[i];
        if (e.dwSize == 0) continue;
        AVI_CHUNK_INFO info{};
        const bool video = (e.ckid >> 16) == ('d' | ('c' << 8));
        info.ulIndex = ULONG(i);
        info.streamType = video ? VIDEO_STREAM1 : AUDIO_STREAM1;
        info.ulStreamIndex = counts[video ? 0 : 1]++;
        info.bKey = (e.dwFlags & 0x10) ? VARIANT_TRUE : VARIANT_FALSE;
        info.llMediaTime = timeOf(info.streamType, info.ulStreamIndex);
        info.ulOffset = ULONG(file.MoviOffset() + e.dwOffset);
        info.ulSize = e.dwSize;
        chunks.push_back(info);
    }
    std::stable_sort(chunks.begin(), chunks.end(), [](const AVI_CHUNK_INFO& a, const AVI_CHUNK_INFO& b) {
        return a.llMediaTime != b.llMediaTime ? a.llMediaTime < b.llMediaTime : a.streamType < b.streamType;
    });
    return chunks;
}

// The recording's bytes in memory; `available` below the size stands for a
// download still running.
class MemorySource : public kvzparse::AviByteSource {
public:
    explicit MemorySource(std::string bytes) : data(std::move(bytes)), available(std::int64_t(data.size())) {}

    HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        *pTotal = LONGLONG(data.size());
        *pAvailable = available;
        return S_OK;
    }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* pBuffer) override {
        ++reads;
        if (position < 0 || length < 0 || std::uint64_t(position) + std::uint64_t(length) > data.size()) return E_FAIL;
        data.copy(reinterpret_cast<char*>(pBuffer), std::size_t(length), std::size_t(position));
        return S_OK;
    }

    std::string data;
    std::int64_t available;
    int reads = 0;
};

}  // namespace avitest
