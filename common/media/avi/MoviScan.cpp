#include "avi/MoviScan.h"

#include <algorithm>
#include <array>

namespace avi {
namespace {

constexpr std::uint32_t kRecList = AviFourcc("rec ");
constexpr std::uint8_t kMpeg4VopCode = 0xB6;
constexpr std::uint8_t kH264Idr = 5;
constexpr std::uint8_t kH264Slice = 1;
constexpr std::uint8_t kH264Sps = 7;

bool PrintableCode(std::uint32_t id) {
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t c = (id >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

bool EndsWith(std::uint32_t id, const char (&two)[3]) {
    return std::uint8_t(id >> 16) == std::uint8_t(two[0]) && std::uint8_t(id >> 24) == std::uint8_t(two[1]);
}

}  // namespace

bool StartsKeyPicture(const std::uint8_t* data, std::size_t size) {
    bool sps = false;
    int h264Slice = -1;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const std::uint8_t code = data[i + 3];
        // An MPEG-4 Part 2 VOP says its coding type in its first two bits.
        if (code == kMpeg4VopCode) return i + 4 < size && (data[i + 4] >> 6) == 0;
        // An H.264 NAL unit's header has its top bit clear; the first slice decides.
        if ((code & 0x80) != 0 || h264Slice >= 0) continue;
        const std::uint8_t type = code & 0x1F;
        if (type == kH264Sps) sps = true;
        if (type == kH264Idr || type == kH264Slice) h264Slice = type;
    }
    if (h264Slice >= 0) return h264Slice == kH264Idr;
    // Parameter sets with their slice past the probe: cameras write them
    // before key pictures only.
    return sps;
}

ParseStatus ScanMoviChunks(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t from, std::uint64_t end,
                           std::size_t maxChunks, std::vector<MoviChunk>* out, std::uint64_t* stoppedAt) {
    std::uint64_t pos = from;
    const auto stop = [&](ParseStatus status) {
        if (stoppedAt != nullptr) *stoppedAt = pos;
        return status;
    };
    const std::uint64_t limit = std::min(end, fileSize);
    std::array<std::uint8_t, kKeyProbeBytes> probe{};
    while (pos < limit) {
        if (fileSize - pos < kChunkHeaderSize) return stop(ParseStatus::NeedMore);
        if (limit - pos < kChunkHeaderSize) return stop(ParseStatus::Ok);
        std::uint8_t header[kChunkHeaderSize];
        if (!readAt(pos, header, sizeof header)) return stop(ParseStatus::Damaged);
        const ChunkHeader chunk = DecodeChunkHeader(header);
        if (!PrintableCode(chunk.id)) return stop(ParseStatus::Damaged);
        const std::uint64_t dataEnd = pos + kChunkHeaderSize + chunk.size;
        if (chunk.id == kList) {
            // A "rec " list groups a picture with its sound: its chunks are
            // the movi list's, and those the end of the file leaves whole
            // are found even when it cuts the list.
            std::uint8_t type[4];
            if (chunk.size >= 4 && fileSize - pos >= kChunkHeaderSize + 4 &&
                readAt(pos + kChunkHeaderSize, type, sizeof type) && Le32(type) == kRecList) {
                pos += kChunkHeaderSize + 4;
                continue;
            }
        }
        if (dataEnd > fileSize) return stop(ParseStatus::NeedMore);
        if (dataEnd > end) return stop(ParseStatus::Damaged);
        const bool video = StreamNumber(chunk.id) >= 0 && (EndsWith(chunk.id, "dc") || EndsWith(chunk.id, "db"));
        const bool sound = StreamNumber(chunk.id) >= 0 && EndsWith(chunk.id, "wb");
        if (video || sound) {
            if (out->size() >= maxChunks) return stop(ParseStatus::Damaged);
            MoviChunk found{chunk.id, pos, chunk.size, true};
            if (video && EndsWith(chunk.id, "dc")) {
                const std::uint32_t n = std::min<std::uint32_t>(chunk.size, kKeyProbeBytes);
                if (n > 0 && !readAt(pos + kChunkHeaderSize, probe.data(), n)) return stop(ParseStatus::Damaged);
                found.key = StartsKeyPicture(probe.data(), n);
            }
            out->push_back(found);
        }
        pos = dataEnd + (chunk.size & 1);
    }
    return stop(ParseStatus::Ok);
}

}  // namespace avi
