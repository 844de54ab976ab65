// Loading a KVZ ".idx" on hostile bytes, with a hostile recording beside it
// (its tail is read for the stream ends). The first two bytes say how much of
// the rest is the index; the remainder is the recording.
#include <cstddef>
#include <cstdint>

#include "IndexerFuzzSupport.h"

using namespace indexerfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    std::size_t idxSize = std::min<std::size_t>((std::size_t{data[0]} << 8 | data[1]) * 4, size - 3);
    const bool hd = data[2] & 1;
    const bool lengthMatches = !(data[2] & 2);
    data += 3;
    size -= 3;

    const std::filesystem::path idx = ScratchDir() / "rec.idx";
    const std::filesystem::path media = ScratchDir() / "rec.kvz";
    WriteBytes(idx, data, idxSize);
    WriteBytes(media, data + idxSize, size - idxSize);
    const LONGLONG mediaSize = static_cast<LONGLONG>(size - idxSize);

    IKVZIndexer* indexer = CreateIndexer();
    MemoryReader reader(data + idxSize, size - idxSize);
    indexer->ParseStartTimesFromReader(&reader);
    indexer->LoadIndex(Bstr(idx.string()), VARIANT_FALSE, lengthMatches ? mediaSize : mediaSize / 2, 0,
                       hd ? IDX_KVZ_HD_VIDEO_MODE : IDX_KVZ_VIDEO_MODE);
    QueryEverything(indexer);
    indexer->Release();
    return 0;
}
