// The RIFF walk of common/media/avi on hostile bytes, entering every list and
// reading every header body: nothing may be read outside the data, every
// chunk it shows lies inside its list and the file, lists are closed in
// order, and the walk ends. The first byte picks the end of an inner range,
// so walks bounded by a list's end are fuzzed as well as whole files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avi/RiffWalker.h"

namespace {

class Checker : public avi::RiffVisitor {
public:
    Checker(const avi::AviReadAt& readAt, std::uint64_t size, std::uint64_t end)
        : m_readAt(readAt), m_size(size), m_end(end) {}

    Step OnChunk(const avi::RiffChunk& chunk) override {
        Check(chunk);
        avi::HeaderBody body;
        if (!avi::ReadHeaderBody(m_readAt, chunk, &body) || body.size > chunk.Available()) __builtin_trap();
        return Step::Next;
    }
    Step OnList(const avi::RiffChunk& list) override {
        Check(list);
        if (list.HasListType() != (list.Available() >= 4)) __builtin_trap();
        m_open.push_back(list.position);
        return Step::Enter;
    }
    void OnListEnd(const avi::RiffChunk& list) override {
        if (m_open.empty() || m_open.back() != list.position) __builtin_trap();
        m_open.pop_back();
    }
    bool Closed() const { return m_open.empty(); }

private:
    void Check(const avi::RiffChunk& c) {
        if (c.depth < 0 || c.depth >= avi::kMaxListDepth || std::size_t(c.depth) != m_open.size()) __builtin_trap();
        if (c.DataPosition() > c.readableEnd || c.readableEnd > c.dataEnd || c.readableEnd > m_size) __builtin_trap();
        if (c.dataEnd > m_end || (c.cut && c.DataPosition() + c.size <= m_size)) __builtin_trap();
        // Chunks come in file order, each after the last.
        if (c.position < m_next) __builtin_trap();
        m_next = c.position + avi::kChunkHeaderSize;
    }

    const avi::AviReadAt& m_readAt;
    std::uint64_t m_size;
    std::uint64_t m_end;
    std::uint64_t m_next = 0;
    std::vector<std::uint64_t> m_open;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const std::uint64_t innerEnd = std::uint64_t(data[0]) * 4;
    ++data;
    --size;
    const avi::AviReadAt readAt = avi::ReadAtMemory(data, size);
    for (const std::uint64_t end : {avi::kNoListEnd, innerEnd}) {
        Checker checker(readAt, size, end);
        avi::WalkRiff(readAt, size, 0, end, checker);
        if (!checker.Closed()) __builtin_trap();
    }
    return 0;
}
