// The KVZ box walks on hostile bytes: FindNextBox over the whole input, the
// start-time scan through a reader in memory, index generation and the
// stop-time scan over the same bytes as a recording on disk.
#include <cstddef>
#include <cstdint>

#include "BoxFinder.h"
#include "IndexerFuzzSupport.h"

using namespace indexerfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // FindNextBox alone: every box it reports must lie inside the buffer.
    LONG length = static_cast<LONG>(size);
    for (LONG pos = 0; pos < length;) {
        FoundBox box = FindNextBox(data + pos, length - pos);
        if (box.found && (box.offset < 0 || box.size < kBoxHeaderSize ||
                          static_cast<LONGLONG>(box.offset) + box.size > length - pos))
            __builtin_trap();
        if (box.consumed <= 0 || box.consumed > length - pos) break;
        pos += box.consumed;
    }

    const std::filesystem::path media = ScratchDir() / "rec.kvz";
    WriteBytes(media, data, size);
    Bstr name(media.string());

    IKVZIndexer* indexer = CreateIndexer();
    MemoryReader reader(data, size);
    indexer->ParseStartTimesFromReader(&reader);
    indexer->GenerateIndex(name, VARIANT_TRUE, IDX_KVZ_VIDEO_MODE);
    QueryEverything(indexer);
    indexer->ParseStreamStopTimesFromFile(name, static_cast<LONGLONG>(size));
    for (LONG camera : {0, 1}) {
        SAFEARRAY* frames = nullptr;
        if (indexer->GetPreviousKVZFrames(name, camera, 1LL << 32, &frames) == S_OK && frames)
            SafeArrayDestroy(frames);
    }
    indexer->Release();
    return 0;
}
