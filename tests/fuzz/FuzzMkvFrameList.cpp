// The Matroska frame-list builders on hostile bytes: the file's record is what
// the parser makes of the bytes, the entries and the displayed time come from
// the input's head, and the same bytes are the file the builders parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MkvFrameListBuilder.h"
#include "matroska/MkvParser.h"

namespace {
constexpr std::size_t kHead = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead || size > (1u << 20)) return 0;
    std::uint32_t first = 0, second = 0, time = 0, offset = 0;
    std::memcpy(&first, data, 4);
    std::memcpy(&second, data + 4, 4);
    std::memcpy(&time, data + 8, 4);
    std::memcpy(&offset, data + 12, 4);
    const std::uint8_t* bytes = data + kHead;
    const std::size_t length = size - kHead;
    auto open = [&](const std::string&) -> std::FILE* {
        return length ? fmemopen(const_cast<std::uint8_t*>(bytes), length, "rb") : nullptr;
    };

    MkvFileInfo info;
    {
        auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
        if (std::FILE* f = open("")) {
            CMkvFile file(f);
            parser->ProcessFile(&file, {.parseAudio = true, .parseVideo = true});
            info = parser->GetFileInfo();
        }
    }
    IndexDeque entries;
    for (std::uint32_t t : {first, second}) {
        auto entry = std::make_shared<INDEX_ENTRY>();
        entry->ulTimeCTS = t;
        entry->ullOffset = offset % (length + 64);
        entries.push_back(entry);
    }
    const FrameListQuery query{0, static_cast<LONGLONG>(time)};
    std::vector<FRAME_INFO> list;
    // One reader for both builders, as the indexer keeps one between queries.
    CMkvFrameTimesReader reader(open);
    CMkvFrameListBuilder(entries, info, "rec.mkv", "Fuzz", reader).PreviousFrames(query, &list);
    MkvFileInfo other = info;
    std::vector<MkvSetFile> files{{"a.mkv", 0, 0, &info}, {"b.mkv", offset % (length + 1), time / 4, &other}};
    CMkvSetFrameListBuilder(entries, files, "Fuzz", reader).NextFrames(query, &list);
    return 0;
}
