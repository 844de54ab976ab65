// The KVZ box readers of common/media on hostile bytes, fed as a stream is:
// blocks whose size the first byte picks, the unconsumed rest presented again
// with the next block. Every box read must lie inside its block and every
// answer but need-more must move the reader forward; what the playback walk
// leaves at the end is told as a cut by what it lacks, and so is what a
// file's last bytes lack, read without the walk, or the bytes that hold no box;
// the first and last picture times of a head or tail are read to the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvz/KvzBoxReader.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The bytes the playback walk left at the end: fewer than a header's are
// always told as a cut, and no cut is told as more than the largest box.
void CheckCutAtTheEnd(const std::uint8_t* tail, std::size_t length) {
    const kvz::CutBox cut = kvz::MissingBytesOfCutBox(tail, length);
    if (length > 0 && length < kvz::kHeaderSize) Check(cut.missing > 0);
    Check(cut.missing <= kvz::kMaxBoxSize);
    if (!cut.sizeRead) Check(cut.missing < kvz::kHeaderSize);
    Check(cut.noBoxBytes <= length && (cut.noBoxBytes == 0 || cut.missing == 0));
}

// A set's file read from its last bytes: whatever they hold, the cut told
// stays within the largest box, and without a size within a header.
void CheckCutFromTheLastBytes(const std::uint8_t* data, std::size_t size, std::size_t from) {
    const std::size_t start = std::min(from, size);
    const kvz::CutBox cut = kvz::CutAtTheEndOfFile(data + start, size - start, start == 0);
    Check(cut.missing <= kvz::kMaxBoxSize);
    if (!cut.sizeRead) Check(cut.missing < kvz::kHeaderSize);
    // Bytes that hold no box are told instead of a cut, never as more than there are.
    Check(cut.noBoxBytes <= size - start && (cut.noBoxBytes == 0 || cut.missing == 0));
}

void Stream(const std::uint8_t* data, std::size_t size, std::size_t blockSize, bool playback) {
    std::vector<std::uint8_t> block;
    std::size_t next = 0;
    for (bool endOfStream = false; !endOfStream;) {
        const std::size_t take = std::min(blockSize, size - next);
        block.insert(block.end(), data + next, data + next + take);
        next += take;
        endOfStream = next == size;
        std::size_t pos = 0;
        for (;;) {
            const std::uint8_t* at = block.data() + pos;
            const std::size_t left = block.size() - pos;
            std::size_t consumed = 0;
            bool more = false;
            if (playback) {
                const kvz::BoxRead box = kvz::ReadBox(at, left, endOfStream);
                consumed = box.consumed;
                more = box.status == kvz::ReadStatus::NeedMore;
                if (box.status == kvz::ReadStatus::Ok)
                    Check(box.payload >= at + kvz::kHeaderSize && box.payload + box.payloadSize <= at + box.consumed);
            } else {
                const kvz::FoundBox box = kvz::FindBox(at, left);
                consumed = box.consumed;
                more = !box.found;
                if (box.found) Check(box.offset + box.header.size == box.consumed && kvz::IsBoxSize(box.header.size));
            }
            Check(consumed <= left);
            if (!more) Check(consumed > 0);
            pos += consumed;
            if (more) break;
        }
        if (playback && endOfStream) CheckCutAtTheEnd(block.data() + pos, block.size() - pos);
        block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(pos));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // Blocks from one byte up, and the largest a box can need.
    const std::size_t blockSize = data[0] == 0xFF ? kvz::kMaxBoxSize + 8 : std::size_t{data[0]} * 61 + 1;
    Stream(data + 1, size - 1, blockSize, true);
    Stream(data + 1, size - 1, blockSize, false);
    CheckCutFromTheLastBytes(data + 1, size - 1, 0);
    CheckCutFromTheLastBytes(data + 1, size - 1, data[0]);
    // A set's file's first and last pictures, read from its head or tail
    // wherever the cut falls: the walk ends, and no picture box tells none.
    const kvz::PictureTimes times = kvz::PictureTimesIn(data + 1 + std::min<std::size_t>(data[0], size - 1),
                                                        size - 1 - std::min<std::size_t>(data[0], size - 1),
                                                        data[0] % 2 == 0 ? kvz::kVideo1 : kvz::kVideo2);
    if (!times.found) Check(times.first == 0 && times.last == 0);
    return 0;
}
