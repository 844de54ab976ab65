/*
 * Steps through RIFF chunks by position, reading one header at a time and showing each chunk to a
 * visitor. Chunks and List call each other: a list the visitor enters is walked as a range of its
 * own, one level deeper, and its status comes back up. Any status but Ok ends the whole walk at
 * once. Two helpers serve the callers: a read-at over memory and a bounded read of a chunk's first
 * bytes.
 */
#include "avi/RiffWalker.h"

#include <algorithm>
#include <cstring>

namespace avi {
namespace {

class Walk {
public:
    Walk(const AviReadAt& readAt, std::uint64_t fileSize, RiffVisitor& visitor)
        : m_readAt(readAt), m_fileSize(fileSize), m_visitor(visitor) {}

    RiffStatus Chunks(std::uint64_t begin, std::uint64_t end, int depth) const {
        const std::uint64_t limit = std::min(end, m_fileSize);
        std::uint64_t pos = begin;
        while (pos < limit) {
            // This test comes before the list's, so bytes missing from the file answer need-more
            // even where the list ends too. Past both tests the header fits the list and the file,
            // so readableEnd never lies before DataPosition() and the subtractions in RiffChunk
            // cannot wrap.
            if (m_fileSize - pos < kChunkHeaderSize) return RiffStatus::NeedMore;
            // A header across its list's end holds no chunk of the list.
            if (limit - pos < kChunkHeaderSize) return RiffStatus::Ok;
            std::uint8_t header[kChunkHeaderSize];
            if (!m_readAt(pos, header, sizeof header)) return RiffStatus::Damaged;
            const ChunkHeader decoded = DecodeChunkHeader(header);
            const std::uint64_t declaredEnd = pos + kChunkHeaderSize + decoded.size;
            RiffChunk chunk;
            chunk.id = decoded.id;
            chunk.size = decoded.size;
            chunk.position = pos;
            chunk.dataEnd = std::min(declaredEnd, end);
            chunk.readableEnd = std::min(chunk.dataEnd, m_fileSize);
            chunk.depth = depth;
            chunk.cut = declaredEnd > m_fileSize;
            chunk.overflows = declaredEnd > end;
            const RiffStatus status = chunk.IsList() ? List(chunk) : Plain(chunk);
            if (status != RiffStatus::Ok) return status;
            // Odd sizes carry a pad byte: a chunk at 100 with size 5 ends at 113 and the next
            // starts at 114. An overflowing chunk puts pos past the list's end, which ends the
            // loop with Ok.
            pos = declaredEnd + (decoded.size & 1);
        }
        return RiffStatus::Ok;
    }

private:
    RiffStatus List(RiffChunk& list) const {
        if (list.HasListType()) {
            std::uint8_t type[4];
            if (!m_readAt(list.DataPosition(), type, sizeof type)) return RiffStatus::Damaged;
            list.listType = Le32(type);
        }
        const RiffVisitor::Step step = m_visitor.OnList(list);
        if (step == RiffVisitor::Step::Refuse) return RiffStatus::Damaged;
        if (step == RiffVisitor::Step::Enter) {
            RiffStatus inner = RiffStatus::Ok;
            // Real files nest four lists deep; deeper ones are stepped over.
            if (list.HasListType() && list.depth + 1 < kMaxListDepth) {
                inner = Chunks(list.DataPosition() + 4, list.dataEnd, list.depth + 1);
            }
            // Runs before inner is looked at, so a visitor can pair OnList with OnListEnd even
            // when the walk inside failed.
            m_visitor.OnListEnd(list);
            if (inner != RiffStatus::Ok) return inner;
        }
        return list.cut ? RiffStatus::NeedMore : RiffStatus::Ok;
    }

    RiffStatus Plain(const RiffChunk& chunk) const {
        if (m_visitor.OnChunk(chunk) == RiffVisitor::Step::Refuse) return RiffStatus::Damaged;
        return chunk.cut ? RiffStatus::NeedMore : RiffStatus::Ok;
    }

    const AviReadAt& m_readAt;
    std::uint64_t m_fileSize;
    RiffVisitor& m_visitor;
};

}  // namespace

AviReadAt ReadAtMemory(const std::uint8_t* data, std::size_t size) {
    return [data, size](std::uint64_t offset, void* buffer, std::uint32_t count) {
        // Subtracting from size avoids the overflow that offset + count could have.
        if (offset > size || count > size - offset) return false;
        if (count > 0) std::memcpy(buffer, data + offset, count);
        return true;
    };
}

RiffStatus WalkRiff(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t begin, std::uint64_t end,
                    RiffVisitor& visitor) {
    return Walk(readAt, fileSize, visitor).Chunks(begin, end, 0);
}

bool ReadHeaderBody(const AviReadAt& readAt, const RiffChunk& chunk, HeaderBody* body) {
    *body = HeaderBody{};
    // An empty chunk succeeds without a read.
    body->size = std::min<std::uint32_t>(chunk.Available(), kHeaderBodySize);
    return body->size == 0 || readAt(chunk.DataPosition(), body->bytes.data(), body->size);
}

}  // namespace avi
