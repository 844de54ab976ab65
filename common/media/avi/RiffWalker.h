// The one walk of the RIFF structure of an AVI file that every reader of it
// uses: the chunks in file order, a list's chunks walked when the reader asks,
// each chunk's size checked against its list and against the end of the file.
// The bytes come through a read-at callback (a file, a read cache, memory),
// so the walk itself holds nothing and allocates nothing.
//
// The walk answers ok (its range was walked to the end), need-more (the bytes
// end inside a chunk: a recording cut off, or not yet all downloaded) or
// damaged (a read failed, or the reader refused what it was shown).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "avi/AviFormat.h"
#include "util/ParseStatus.h"

namespace avi {

// Reads `count` bytes at `offset`; false when they cannot all be read.
using AviReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::uint32_t count)>;

// A read-at over `size` bytes in memory the caller keeps.
AviReadAt ReadAtMemory(const std::uint8_t* data, std::size_t size);

// The walk answers Ok, NeedMore or Damaged.
using RiffStatus = ParseStatus;

struct RiffChunk {
    std::uint32_t id = 0;
    std::uint32_t size = 0;         // as its header gives it
    std::uint64_t position = 0;     // of its header
    std::uint64_t dataEnd = 0;      // of its data, at most its list's end
    std::uint64_t readableEnd = 0;  // dataEnd, at most the end of the file
    std::uint32_t listType = 0;     // of a list whose type could be read
    int depth = 0;                  // 0 for the chunks the walk starts among
    bool cut = false;               // its size runs past the end of the file
    bool overflows = false;         // its size runs past its list's end

    bool IsList() const { return id == kRiff || id == kList; }
    // A list too short to hold its four-character type has none.
    bool HasListType() const { return IsList() && readableEnd - DataPosition() >= 4; }
    std::uint64_t DataPosition() const { return position + kChunkHeaderSize; }
    // Bytes of its data that lie inside its list and the file.
    std::uint32_t Available() const { return static_cast<std::uint32_t>(readableEnd - DataPosition()); }
};

class RiffVisitor {
public:
    enum class Step {
        Next,    // go on after the chunk
        Enter,   // a list: walk its chunks, then OnListEnd
        Refuse,  // stop: the walk answers damaged
    };

    virtual ~RiffVisitor() = default;
    // Every chunk that is not a list, a cut one included (the walk answers
    // need-more after it).
    virtual Step OnChunk(const RiffChunk& chunk) = 0;
    // Every "RIFF" and "LIST" chunk. Its chunks are walked only when it has a
    // type and lies less than kMaxListDepth lists deep; a list answered Enter
    // is closed by OnListEnd either way.
    virtual Step OnList(const RiffChunk& list) = 0;
    virtual void OnListEnd(const RiffChunk& /*list*/) {}
};

// No list end: the chunks the walk starts among are bounded by the file only.
constexpr std::uint64_t kNoListEnd = UINT64_MAX;

// Walks the chunks from `begin` up to `end` (a list's data end, or
// kNoListEnd) in a file of `fileSize` bytes. A chunk header that does not fit
// before `end` ends the walk there; one past the end of the file answers
// need-more, as does a chunk or list whose size runs past it, once visited.
// Chunks are padded to an even size.
RiffStatus WalkRiff(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t begin, std::uint64_t end,
                    RiffVisitor& visitor);

// The first kHeaderBodySize bytes of a chunk's data ("avih", "strh", and the
// fields readers take from "strf"), zero past what the chunk holds.
struct HeaderBody {
    std::array<std::uint8_t, kHeaderBodySize> bytes{};
    std::uint32_t size = 0;  // bytes read
};
bool ReadHeaderBody(const AviReadAt& readAt, const RiffChunk& chunk, HeaderBody* body);

}  // namespace avi
