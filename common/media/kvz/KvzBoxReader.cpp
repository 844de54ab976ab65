#include "kvz/KvzBoxReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kvz {

namespace {

// Where the first whole box after the header at `start` begins, among the
// `available` bytes left: a header with a box size whose box ends within
// them, and, for a media box not last, is followed by a box's magic, as
// playback takes boxes. 0 when there is none.
std::size_t WholeBoxAfterHeader(const std::uint8_t* start, std::size_t available) {
    for (std::size_t at = kHeaderSize; available - at >= kHeaderSize; ++at) {
        if (!HasMagic(start + at)) continue;
        const BoxHeader header = DecodeHeader(start + at);
        if (!IsBoxSize(header.size) || header.size > available - at) continue;
        const std::size_t end = at + header.size;
        const bool last = available - end < kSizeAndMagicSize;
        if (!(header.flags & kFlagSample) || last || HasMagic(start + end)) return at;
    }
    return 0;
}

}  // namespace

BoxRead ReadBox(const std::uint8_t* data, std::size_t length, bool endOfStream) {
    BoxRead box;
    std::size_t pos = 0;
    // Bytes whose magic position holds no "qbox" cannot start a box, so they
    // are consumed even when no box follows in this block.
    while (length - pos >= kHeaderSize && !HasMagic(data + pos)) ++pos;
    box.consumed = pos;
    if (length - pos < kHeaderSize) return box;

    const std::uint8_t* start = data + pos;
    box.header = DecodeHeader(start);
    const std::uint32_t size = box.header.size;
    // Skipping the header alone always moves the reader forward, whatever
    // the size field says.
    if (!IsBoxSize(size)) {
        box.status = ReadStatus::Damaged;
        box.consumed = pos + kHeaderSize;
        return box;
    }

    const std::size_t available = length - pos;
    if (endOfStream) {
        if (available < size) {
            // A box that runs past the end is the last one, cut with the
            // file, unless a whole box follows its header: then its size is
            // what is damaged, and the boxes after it are read.
            const std::size_t next = WholeBoxAfterHeader(start, available);
            if (next == 0) return box;  // a cut last box is dropped by the caller
            box.status = ReadStatus::Damaged;
            box.consumed = pos + next;
            return box;
        }
    } else {
        if (available < std::size_t{size} + 8) return box;
        if ((box.header.flags & kFlagSample) && !HasMagic(start + size)) {
            box.status = ReadStatus::Damaged;
            box.consumed = pos + size + kMagicOffset;
            return box;
        }
    }
    box.status = ReadStatus::Ok;
    box.payload = start + kHeaderSize;
    box.payloadSize = size - static_cast<std::uint32_t>(kHeaderSize);
    box.consumed = pos + size;
    return box;
}

CutBox MissingBytesOfCutBox(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) return {};
    // A header's size and magic are read wherever they are whole, also among
    // fewer bytes than a whole header: a cut may fall anywhere in a header.
    std::size_t pos = 0;
    while (length - pos >= kSizeAndMagicSize && !HasMagic(data + pos)) ++pos;
    const std::size_t rest = length - pos;
    const auto restOfHeader = [](std::size_t present) {
        return CutBox{static_cast<std::uint32_t>(kHeaderSize - present), false};
    };
    // A header's worth of bytes or more with no box header among them are
    // damage, not a cut: all of them.
    const CutBox noBox{0, false, static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX))};
    if (rest >= kSizeAndMagicSize) {
        const std::uint32_t size = DecodeSize(data + pos);
        if (IsBoxSize(size) && size > rest) return {size - static_cast<std::uint32_t>(rest), true};
        // A whole header with no box size is damage the walk passed over,
        // not a cut; one cut short says no more than its own length.
        if (rest < kHeaderSize) return restOfHeader(rest);
        return IsBoxSize(size) ? CutBox{} : noBox;
    }
    // No size and magic among them: fewer bytes than a header's are where
    // the next box would start, cut before its magic was whole.
    if (length < kHeaderSize) return restOfHeader(length);
    return noBox;
}

CutBox CutAtTheEndOfFile(const std::uint8_t* tail, std::size_t length, bool startsTheFile) {
    if (tail == nullptr || length == 0 || length > kCutSearchBytes) return {};
    // Positions a chain of sizes went through before it broke: any chain
    // that meets one breaks there too, so hostile bytes full of headers that
    // lead nowhere are followed once, not once from each header.
    std::vector<bool> leadsNowhere(length, false);
    // The furthest a broken chain of whole boxes (or from the file's start)
    // reached, and whether any header among the bytes starts a box that runs
    // past them: what tells bytes that hold no box from a cut.
    std::size_t furthest = 0;
    bool chainBroke = false;
    bool boxRunsPast = false;
    for (std::size_t start = 0; length - start >= kSizeAndMagicSize; ++start) {
        const bool fileStart = startsTheFile && start == 0;
        if (!fileStart && !HasMagic(tail + start)) continue;
        std::size_t at = start;
        std::size_t wholeBoxes = 0;
        bool broken = false;
        while (length - at >= kSizeAndMagicSize) {
            const std::uint32_t size = DecodeSize(tail + at);
            if (leadsNowhere[at] || !HasMagic(tail + at) || !IsBoxSize(size)) {
                broken = true;
                break;
            }
            if (size > length - at) break;  // the box the file ends inside
            at += size;
            ++wholeBoxes;
        }
        if (broken) {
            for (std::size_t pos = start; pos < at; pos += DecodeSize(tail + pos)) leadsNowhere[pos] = true;
            leadsNowhere[at] = true;
            if (wholeBoxes > 0 || fileStart) {
                chainBroke = true;
                furthest = std::max(furthest, at);
            }
            continue;
        }
        if (wholeBoxes == 0 && !fileStart) {
            boxRunsPast = true;
            continue;
        }
        return MissingBytesOfCutBox(tail + at, length - at);
    }
    // Fewer bytes than a size and magic: the whole file is a header cut short.
    if (length < kSizeAndMagicSize) return startsTheFile ? MissingBytesOfCutBox(tail, length) : CutBox{};
    // No chain of sizes reaches the end. Bytes after whole boxes that start
    // no box, or bytes with no header at all, are damage; a lone header whose
    // box runs past the end, with no whole box before it, says nothing.
    if (chainBroke) return {0, false, static_cast<std::uint32_t>(length - furthest)};
    if (!boxRunsPast) return {0, false, static_cast<std::uint32_t>(length)};
    return {};
}

FoundBox FindBox(const std::uint8_t* data, std::size_t length) {
    FoundBox box;
    std::size_t pos = 0;
    // A size below the header's own would make a scan consume nothing and
    // loop forever, so only a plausible header stops the search.
    while (length - pos >= kHeaderSize && !(HasMagic(data + pos) && IsBoxSize(DecodeHeader(data + pos).size))) ++pos;
    box.consumed = pos;
    if (length - pos < kHeaderSize) return box;
    box.header = DecodeHeader(data + pos);
    if (length - pos < box.header.size) return box;  // incomplete: read it again with the next block
    box.found = true;
    box.offset = pos;
    box.consumed = pos + box.header.size;
    return box;
}

PictureTimes PictureTimesIn(const std::uint8_t* data, std::size_t length, std::uint16_t videoStream) {
    PictureTimes times;
    if (data == nullptr) return times;
    std::size_t pos = 0;
    while (pos < length) {
        const FoundBox box = FindBox(data + pos, length - pos);
        if (box.consumed == 0) break;  // no whole box is left
        const BoxHeader& h = box.header;
        if (box.found && h.streamId == videoStream && (h.flags & kFlagSample) != 0) {
            if (!times.found) times.first = h.time;
            times.found = true;
            times.last = h.time;
        }
        pos += box.consumed;
    }
    return times;
}

}  // namespace kvz
