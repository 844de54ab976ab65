#include "sidefiles/AviHeaderReader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "win32/Files.h"
#include "win32/Strings.h"

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool IsCode(const std::uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

bool IsCodeIgnoringCase(const std::uint8_t* p, const char* code) {
    for (int i = 0; i < 4; ++i) {
        const auto lower = [](int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (lower(p[i]) != lower(static_cast<unsigned char>(code[i]))) return false;
    }
    return true;
}

std::uint64_t Even(std::uint64_t size) { return size + (size & 1); }

struct StreamWalk {
    bool videoHeader = false;
    bool videoFormat = false;
    bool audioHeader = false;
    enum class Next { None, Video, Audio } next = Next::None;
};

void ReadStreamHeader(const std::uint8_t* data, std::uint32_t size, StreamWalk& walk, AviHeaderInfo& info) {
    walk.next = StreamWalk::Next::None;
    if (size < 36) return;  // too short to hold dwLength: not a stream header we can use
    if (IsCode(data, "vids") && !walk.videoHeader) {
        walk.videoHeader = true;
        walk.next = StreamWalk::Next::Video;
        info.compressor = Le32(data + 4);
        const std::uint32_t scale = Le32(data + 20);
        const std::uint32_t rate = Le32(data + 24);
        info.videoStart = Le32(data + 28);
        if (scale != 0) info.framesPerSecond = static_cast<double>(rate) / scale;
        info.videoFrameCount = Le32(data + 32);
    } else if (IsCode(data, "auds") && !walk.audioHeader) {
        walk.audioHeader = true;
        walk.next = StreamWalk::Next::Audio;
        info.audioScale = Le32(data + 20);
        info.audioRate = Le32(data + 24);
        info.audioStart = Le32(data + 28);
        info.audioLength = Le32(data + 32);
    }
}

void ReadStreamFormat(const std::uint8_t* data, std::uint32_t size, StreamWalk& walk, AviHeaderInfo& info) {
    if (walk.next == StreamWalk::Next::Video && size >= 12 && !walk.videoFormat) {
        walk.videoFormat = true;
        info.width = Le32(data + 4);
        const std::int32_t height = static_cast<std::int32_t>(Le32(data + 8));
        // A negative height marks a top-down picture; the size is its magnitude.
        info.height = height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                                 : static_cast<std::uint32_t>(height);
    } else if (walk.next == StreamWalk::Next::Audio && size >= 16) {
        info.audioFormatTag = Le16(data);
        info.audioChannels = Le16(data + 2);
        info.audioSampleRate = Le32(data + 4);
        info.audioBitsPerSample = Le16(data + 14);
    }
    walk.next = StreamWalk::Next::None;
}

// Visits the chunks of the header list, stepping into its lists.
void WalkHeaderList(const std::vector<std::uint8_t>& list, AviHeaderInfo& info, StreamWalk& walk) {
    std::uint64_t pos = 0;
    while (pos + 8 <= list.size()) {
        const std::uint8_t* header = list.data() + pos;
        const std::uint32_t size = Le32(header + 4);
        if (IsCode(header, "LIST")) {
            pos += 12;
            continue;
        }
        const std::uint64_t available = list.size() - (pos + 8);
        const std::uint32_t usable = static_cast<std::uint32_t>(size <= available ? size : available);
        if (IsCode(header, "strh")) ReadStreamHeader(header + 8, usable, walk, info);
        if (IsCode(header, "strf")) ReadStreamFormat(header + 8, usable, walk, info);
        pos += 8 + Even(size);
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
    while (pos + 8 <= fileSize) {
        std::uint8_t chunk[8];
        if (!readAt(pos, chunk, 8)) break;
        const std::uint32_t size = Le32(chunk + 4);
        if (IsCode(chunk, "LIST")) {
            std::uint8_t type[4];
            if (size < 4 || !readAt(pos + 8, type, 4)) return false;
            if (IsCode(type, "hdrl") && !haveHeaderList) {
                const std::uint32_t listSize = size - 4;
                if (listSize > kMaxAviHeaderListSize || pos + 12 + listSize > fileSize) return false;
                headerList.resize(listSize);
                if (listSize > 0 && !readAt(pos + 12, headerList.data(), listSize)) return false;
                haveHeaderList = true;
            } else if (IsCode(type, "movi")) {
                haveMovi = true;
                info.moviStart = pos + 12;
                info.indexPosition = info.moviStart + (size - 4);
            }
        } else if (IsCode(chunk, "idx1")) {
            // The index must lie wholly inside the file.
            if (pos + 8 + size > fileSize) return false;
            info.indexSize = Even(size);
            info.indexPosition = pos;
            info.indexEntryCount = size / 16;
        }
        pos += 8 + Even(size);
    }
    if (!haveHeaderList || !haveMovi) return false;

    StreamWalk walk;
    WalkHeaderList(headerList, info, walk);
    if (!walk.videoHeader || !walk.videoFormat || info.videoFrameCount == 0) return false;
    *out = info;
    return true;
}

bool ReadAviFileHeaders(const std::string& path, AviHeaderInfo* info) {
    // Through the platform's file calls, so that a recording read in place on
    // a share opens like a local one.
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(Utf8ToWide(path).c_str(), L"rb"), &std::fclose);
    if (!file) return false;
    if (fseeko(file.get(), 0, SEEK_END) != 0) return false;
    const off_t size = ftello(file.get());
    if (size < 0) return false;
    const AviReadAt readAt = [&](std::uint64_t offset, void* buffer, std::uint32_t count) {
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(buffer, 1, count, file.get()) == count;
    };
    return ReadAviHeaderInfo(readAt, static_cast<std::uint64_t>(size), info);
}
