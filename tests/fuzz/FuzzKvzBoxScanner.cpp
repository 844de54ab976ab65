// The three KVZ box walks on hostile bytes, fed in pieces whose size comes
// from the input's head, as the indexer's read loops feed them: every offset
// handed to the sink lies inside the bytes.
#include <cstddef>
#include <cstdint>

#include "KvzBoxScanner.h"

namespace {
class CheckingSink final : public IIndexSink {
public:
    explicit CheckingSink(std::size_t size) : m_size(size) {}
    void AddIndexEntry(int stream, const INDEX_ENTRY& e) override {
        if (stream < 0 || stream > 3 || e.ullOffset >= m_size) __builtin_trap();
    }
    void AddTracePoint(const INDEX_ENTRY& e) override {
        if (e.ullOffset >= m_size) __builtin_trap();
    }

private:
    std::size_t m_size;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const std::size_t chunk = 24 + static_cast<std::size_t>(data[0]) * 64;
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    CheckingSink sink(length);
    StreamWorkingValues work[4];
    LONGLONG lastBoxEnd = 0;
    CKvzBoxScanner scanner(work, lastBoxEnd, sink);
    int samples = 0;
    for (int walk = 0; walk < 3; ++walk) {
        std::size_t pos = 0;
        while (pos < length) {
            const LONG n = static_cast<LONG>(std::min(chunk, length - pos));
            const auto at = static_cast<LONGLONG>(pos);
            LONG consumed = walk == 0   ? scanner.ScanBoxes(bytes + pos, n, at)
                            : walk == 1 ? scanner.ScanBoxesForIndex(bytes + pos, n, at, 0)
                                        : scanner.ScanBoxesForStopTimes(bytes + pos, n, at, &samples);
            if (consumed < 0 || consumed > n) __builtin_trap();
            // A box longer than the piece: skip the piece, as the read loops do.
            pos += static_cast<std::size_t>(consumed == 0 ? n : consumed);
        }
        if (lastBoxEnd < 0 || static_cast<std::size_t>(lastBoxEnd) > length) __builtin_trap();
    }
    return 0;
}
