// The KVZ frame-list builder on hostile bytes: the key boxes found in the
// bytes become the index entries (as a scan would make them), the displayed
// time and the read size come from the input's head, and the bytes are read in
// pieces small enough to cut boxes apart.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BoxFinder.h"
#include "KvzFrameListBuilder.h"

namespace {
constexpr std::size_t kHead = 8;

class MemorySource final : public IKvzByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size, ULONGLONG chunk)
        : m_data(data), m_size(size), m_chunk(chunk) {}
    HRESULT Open(ULONGLONG* size) override {
        *size = m_size;
        return S_OK;
    }
    ULONGLONG PreferredChunk() const override { return m_chunk; }
    HRESULT ReadAt(ULONGLONG pos, BYTE* buffer, ULONG count, ULONG* got) override {
        *got = 0;
        if (pos >= m_size) return S_OK;
        *got = static_cast<ULONG>(std::min<ULONGLONG>(count, m_size - pos));
        std::memcpy(buffer, m_data + pos, *got);
        return S_OK;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    ULONGLONG m_chunk;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead || size > (1u << 20)) return 0;
    std::uint32_t time = 0;
    std::memcpy(&time, data, sizeof time);
    const LONG camera = data[4] & 1;
    const ULONGLONG chunk = 32 + (static_cast<ULONGLONG>(data[5]) << 6);
    const std::uint8_t* bytes = data + kHead;
    const std::size_t length = size - kHead;

    IndexDeque entries;
    for (std::size_t pos = 0; pos < length;) {
        FoundBox box = FindNextBox(bytes + pos, static_cast<LONG>(length - pos));
        if (box.found && box.streamId == camera + 1 && (box.flags & 4)) {
            auto entry = std::make_shared<INDEX_ENTRY>();
            entry->ulType = box.streamId;
            entry->ulTimeCTS = box.time;
            entry->ullOffset = pos + static_cast<std::size_t>(box.offset);
            entries.push_back(entry);
        }
        if (box.consumed <= 0) break;
        pos += static_cast<std::size_t>(box.consumed);
    }
    if (entries.empty()) {
        // An entry that points anywhere, even past the end.
        auto entry = std::make_shared<INDEX_ENTRY>();
        entry->ulTimeCTS = time / 2;
        entry->ullOffset = data[6] * 131u;
        entries.push_back(entry);
    }

    MemorySource source(bytes, length, chunk);
    const std::atomic<bool> abort{false};
    CKvzReadBuffer buffer;
    CKvzFrameListBuilder builder(entries, source, abort, "Fuzz", buffer);
    const FrameListQuery query{camera, static_cast<LONGLONG>(time) + ((data[7] & 1) ? 4294967295LL : 0)};
    for (bool previous : {true, false}) {
        std::vector<FRAME_INFO> list;
        const HRESULT hr = previous ? builder.PreviousFrames(query, &list) : builder.NextFrames(query, &list);
        if (hr != S_OK && !list.empty()) __builtin_trap();
        for (const auto& f : list)
            if (f.llFrameDurationCTS < -4294967295LL || f.llFrameDurationCTS > 2 * 4294967295LL) __builtin_trap();
    }
    return 0;
}
