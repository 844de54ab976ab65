// The AVI "idx1" table of a RurOv recording on hostile bytes. A 16-byte head
// picks the stream parameters, the table's offset and size and the mode; the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IndexerFuzzSupport.h"

using namespace indexerfuzz;

namespace {
// Turns the input into a scratch file and a set of load arguments, then drives one indexer through
// load, query and release. The stream parameters are set before the load. Only the chunk table
// fetch depends on the load returning S_OK; QueryEverything runs after a failed load too.
std::int32_t Le32(const std::uint8_t* p) {
    std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                      (std::uint32_t{p[3]} << 24);
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16 || size > (1u << 20)) return 0;
    static const double kRates[] = {29.0, 30.0, 25.0, 29.97, 0.0, -1.0, 1e-300, 1e300};
    const double rate = kRates[data[0] & 7];
    // The int8_t cast lets one byte give negative values as well: 0xFF becomes -1.
    const LONG videoStart = static_cast<std::int8_t>(data[1]);
    const LONG audioScale = static_cast<std::int8_t>(data[2]);
    const LONG audioRate = Le32(data + 4);
    const LONG audioLength = static_cast<std::int8_t>(data[3]);
    const LONG audioStart = static_cast<std::int8_t>(data[8]);
    const LONGLONG indexOffset = data[9] & 0x80 ? 0 : LONGLONG{data[9]} * 4;
    // The low bits of byte 11 can leave a partial 16-byte entry at the end: bytes 2 and 5 give 37.
    // Offset and size are not clamped to the file, so the table may run past its end.
    const LONGLONG indexSize = data[10] & 0x80 ? 0 : LONGLONG{data[10]} * 16 + (data[11] & 15);
    const LONGLONG moviOffset = LONGLONG{static_cast<std::int8_t>(data[12])} * 1000;
    const IDX_VIDEO_MODE mode = static_cast<IDX_VIDEO_MODE>(IDX_RUROV2_VIDEO_MODE + data[13] % 6);
    const bool avi = data[14] & 1;
    data += 16;
    size -= 16;

    const std::filesystem::path file = ScratchDir() / (avi ? "rec.avi" : "rec.idx1");
    WriteBytes(file, data, size);

    IKVZIndexer* indexer = CreateIndexer();
    indexer->SetRurOvParameters(rate, videoStart, audioScale, audioRate, audioLength, audioStart);
    if (indexer->LoadRurOvIndexFile(Bstr(file.string()), VARIANT_FALSE, static_cast<LONGLONG>(size), moviOffset, mode,
                                    indexOffset, indexSize) == S_OK) {
        SAFEARRAY* chunks = nullptr;
        // The array belongs to the caller here, so it is destroyed on each run.
        if (indexer->GetAviChunkInfo(&chunks) == S_OK && chunks) SafeArrayDestroy(chunks);
    }
    QueryEverything(indexer);
    indexer->Release();
    return 0;
}
