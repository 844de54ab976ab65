/*
 * Builds one list of an OpenDML file's media chunks from the indexes the file carries. The walk of
 * the first RIFF part gathers each stream's super index, whose entries give the positions of
 * standard indexes; each of those is then read and decoded into chunk positions, sizes and key
 * flags, and the result is sorted into file order. An Ok status with an empty list means there is
 * no set of super indexes to use, while a single unusable standard index discards the whole list.
 */
#include "avi/OpenDmlIndex.h"

#include <algorithm>
#include <limits>

namespace avi {
namespace {

constexpr std::size_t kSuperIndexEntrySize = 16;  // position (64), size (32), duration (32)
// Counted in 32-bit longs, as the index header states it. Larger entries are accepted too: the
// decoder steps by the stated size and reads only the fields it knows.
constexpr std::uint16_t kMinSuperIndexLongs = 4;
constexpr std::uint16_t kMinStandardIndexLongs = 2;  // offset (32), size (32)
// What each chunk a standard index lists takes of the file at least: its
// header in a movi list and its entry in the index.
constexpr std::uint64_t kMinBytesPerChunk = kChunkHeaderSize + kMinStandardIndexLongs * 4;
constexpr std::uint32_t kStrl = AviFourcc("strl");

// Each stream's super index, from the first RIFF's header list.
class SuperIndexWalk : public RiffVisitor {
public:
    // One per "strl" list, in file order. hasSuperIndex is set only after the index decodes, so it
    // can be true with no positions when every entry is zero.
    struct Stream {
        bool hasSuperIndex = false;
        std::vector<std::uint64_t> standardIndexes;
    };

    explicit SuperIndexWalk(const AviReadAt& readAt) : m_readAt(readAt) {}

    // Enters just the first top-level header list and the stream lists directly inside it, which
    // puts a stream's own chunks at depth 2. Other lists are stepped over.
    Step OnList(const RiffChunk& list) override {
        if (!list.HasListType()) return Step::Next;
        if (list.depth == 0 && list.listType == kHdrl && !m_headerListSeen) {
            m_headerListSeen = true;
            return Step::Enter;
        }
        if (list.depth == 1 && list.listType == kStrl) {
            if (streams.size() >= kMaxStreams) return Step::Refuse;
            streams.emplace_back();
            m_inStreamList = true;
            return Step::Enter;
        }
        return Step::Next;
    }

    void OnListEnd(const RiffChunk& list) override {
        if (list.depth == 1) m_inStreamList = false;
    }

    Step OnChunk(const RiffChunk& chunk) override {
        // A cut index counts as absent, not as an error. The flag is raised only after a stream is
        // added, so streams.back() below has an element.
        if (!m_inStreamList || chunk.depth != 2 || chunk.id != kIndx || chunk.cut) return Step::Next;
        Stream& stream = streams.back();
        // Refuses a second index for the same stream, and bounds the size before memory is
        // allocated for it.
        if (stream.hasSuperIndex || chunk.Available() > kMaxFormatSize) return Step::Refuse;
        std::vector<std::uint8_t> body(chunk.Available());
        if (!body.empty() && !m_readAt(chunk.DataPosition(), body.data(), std::uint32_t(body.size()))) {
            return Step::Refuse;
        }
        if (!DecodeSuperIndex(body.data(), body.size(), &stream.standardIndexes)) return Step::Refuse;
        stream.hasSuperIndex = true;
        return Step::Next;
    }

    std::vector<Stream> streams;

private:
    const AviReadAt& m_readAt;
    bool m_headerListSeen = false;
    bool m_inStreamList = false;
};

// The data size the chunk header at `position` gives a standard index; 0
// when it cannot be read or the file cannot hold such an index there.
std::uint32_t StandardIndexSize(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t position) {
    // Testing the position first keeps the unsigned subtraction here, and the one in the size
    // check below, from wrapping.
    if (position > fileSize || fileSize - position < kChunkHeaderSize) return 0;
    std::uint8_t header[kChunkHeaderSize];
    if (!readAt(position, header, sizeof header)) return 0;
    const std::uint32_t size = DecodeChunkHeader(header).size;
    if (size < kIndexHeaderSize || size > kMaxStandardIndexSize || size > fileSize - position - kChunkHeaderSize) {
        return 0;
    }
    return size;
}

// Appends the chunks of the standard index at `position`; false when it
// cannot be used or the chunks would pass `limit`.
bool AppendStandardIndex(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t position,
                         std::uint64_t limit, std::vector<OpenDmlChunk>* chunks) {
    const std::uint32_t size = StandardIndexSize(readAt, fileSize, position);
    if (size == 0) return false;
    std::vector<std::uint8_t> body(size);
    if (!readAt(position + kChunkHeaderSize, body.data(), size)) return false;
    StandardIndex index;
    if (!DecodeStandardIndex(body.data(), body.size(), &index)) return false;
    // Tested before anything is appended, so the list never passes the limit: with 8 chunks held
    // and a limit of 10, an index of 3 is refused whole.
    if (chunks->size() + index.entries.size() > limit) return false;
    for (const StandardIndexEntry& e : index.entries) {
        // A chunk's data follows its header inside the file.
        if (e.dataPosition < kChunkHeaderSize || e.dataPosition > fileSize) return false;
        // Index entries point at a chunk's data, but the list holds header positions. Base 1000
        // with offset 508 gives data at 1508 and a header at 1500.
        chunks->push_back({index.chunkId, e.dataPosition - kChunkHeaderSize, e.size, !e.deltaFrame});
    }
    return true;
}

}  // namespace

bool DecodeSuperIndex(const std::uint8_t* body, std::size_t size, std::vector<std::uint64_t>* positions) {
    if (size < kIndexHeaderSize) return false;
    const std::uint16_t longsPerEntry = Le16(body);
    if (body[3] != kIndexOfIndexes || longsPerEntry < kMinSuperIndexLongs) return false;
    const std::size_t stride = std::size_t(longsPerEntry) * 4;
    // The stated count is capped by what the body holds: with 4 longs the stride is 16, so 80
    // bytes after the header give 5 entries even if 6 are stated.
    const std::size_t count = std::min<std::size_t>(Le32(body + 4), (size - kIndexHeaderSize) / stride);
    positions->clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t position = Le64(body + kIndexHeaderSize + i * stride);
        // Zero marks an unused slot; the file's own RIFF header lies there, so no index can.
        if (position != 0) positions->push_back(position);
    }
    static_assert(kSuperIndexEntrySize == kMinSuperIndexLongs * 4);
    return true;
}

bool DecodeStandardIndex(const std::uint8_t* body, std::size_t size, StandardIndex* index) {
    if (size < kIndexHeaderSize) return false;
    const std::uint16_t longsPerEntry = Le16(body);
    if (body[3] != kIndexOfChunks || longsPerEntry < kMinStandardIndexLongs) return false;
    const std::size_t stride = std::size_t(longsPerEntry) * 4;
    const std::size_t count = std::min<std::size_t>(Le32(body + 4), (size - kIndexHeaderSize) / stride);
    index->chunkId = Le32(body + 8);
    index->base = Le64(body + 12);
    index->entries.clear();
    index->entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = body + kIndexHeaderSize + i * stride;
        const std::uint32_t offset = Le32(entry);
        const std::uint32_t rawSize = Le32(entry + 4);
        // Checked before adding, since a base near the 64-bit maximum would wrap round to a small
        // position that looks valid.
        if (index->base > std::numeric_limits<std::uint64_t>::max() - offset) return false;
        // The delta flag shares a long with the size, so it is masked out of the size and kept
        // separately.
        index->entries.push_back(
            {index->base + offset, rawSize & ~kOpenDmlDeltaFrame, (rawSize & kOpenDmlDeltaFrame) != 0});
    }
    return true;
}

ParseStatus ReadStandardIndexPositions(const AviReadAt& readAt, std::uint64_t fileSize,
                                       std::vector<std::uint64_t>* positions) {
    positions->clear();
    std::uint8_t riff[12];
    if (fileSize < sizeof riff || !readAt(0, riff, sizeof riff) || Le32(riff) != kRiff) return ParseStatus::Failed;
    // The header list lies in the first RIFF part.
    const std::uint64_t firstPartEnd = kChunkHeaderSize + std::uint64_t(Le32(riff + 4));
    SuperIndexWalk walk(readAt);
    // Only Damaged ends the attempt; a file that stops early still offers the streams walked
    // before that.
    if (WalkRiff(readAt, fileSize, sizeof riff, firstPartEnd, walk) == RiffStatus::Damaged) return ParseStatus::Damaged;
    for (const SuperIndexWalk::Stream& stream : walk.streams) {
        // One stream without an index leaves the positions empty for all, because a list built
        // from the rest would silently lack that stream's chunks.
        if (!stream.hasSuperIndex) return ParseStatus::Ok;
    }
    for (const SuperIndexWalk::Stream& stream : walk.streams) {
        positions->insert(positions->end(), stream.standardIndexes.begin(), stream.standardIndexes.end());
    }
    return ParseStatus::Ok;
}

ParseStatus ReadOpenDmlChunks(const AviReadAt& readAt, std::uint64_t fileSize, std::vector<OpenDmlChunk>* chunks) {
    chunks->clear();
    std::vector<std::uint64_t> positions;
    const ParseStatus found = ReadStandardIndexPositions(readAt, fileSize, &positions);
    if (found != ParseStatus::Ok || positions.empty()) return found;
    // What the indexes named add up to is known from their headers alone.
    if (positions.size() > kMaxStandardIndexes) return ParseStatus::Damaged;
    std::uint64_t namedBytes = 0;
    // Totals the sizes before any index body is loaded. A position named twice counts twice, so
    // repeats also use up the allowance.
    for (std::uint64_t position : positions) {
        const std::uint32_t size = StandardIndexSize(readAt, fileSize, position);
        namedBytes += size;
        if (size == 0 || namedBytes > kMaxStandardIndexBytes) return ParseStatus::Damaged;
    }

    // More chunks than the file has room for can only come from indexes that
    // name one place many times.
    const std::uint64_t limit = std::min(kMaxOpenDmlChunks, fileSize / kMinBytesPerChunk);
    for (std::uint64_t position : positions) {
        if (!AppendStandardIndex(readAt, fileSize, position, limit, chunks)) {
            // Indexes handled before the failing one, and part of that one, may already have been
            // appended.
            chunks->clear();
            return ParseStatus::Damaged;
        }
    }
    // Each standard index covers a single chunk id, so chunks arrive grouped by stream; sorting
    // interleaves picture and sound as they lie in the file. Equal positions keep the order in
    // which the indexes gave them.
    std::stable_sort(chunks->begin(), chunks->end(), [](const OpenDmlChunk& a, const OpenDmlChunk& b) {
        return a.headerPosition < b.headerPosition;
    });
    return ParseStatus::Ok;
}

}  // namespace avi
