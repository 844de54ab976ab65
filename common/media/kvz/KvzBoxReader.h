// The two walks over a block of KVZ boxes. Both are pure: the caller keeps
// the block, drops the `consumed` bytes and presents the rest again followed
// by new data, so a box is always read whole from one block.
//
// Playback (ReadBox) and index scans (FindBox) resynchronise differently on
// damage, and each keeps its own rule: playback must report every damaged
// header so that its sample count and log stay right, while an index scan
// only wants the next plausible box and steps over damage silently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvz/KvzBox.h"
#include "util/ParseStatus.h"

namespace kvz {

// Ok: a whole box was read; Damaged: a damaged box or header was consumed
// without a sample; NeedMore: no whole box in the block, and the `consumed`
// bytes start no box.
using ReadStatus = ::ParseStatus;

struct BoxRead {
    ReadStatus status = ReadStatus::NeedMore;
    std::size_t consumed = 0;  // bytes the caller may drop from the block
    BoxHeader header;
    const std::uint8_t* payload = nullptr;  // into the block
    std::uint32_t payloadSize = 0;
};

// Playback: reads the box at the start of the block, after any bytes whose
// magic position holds no "qbox". A header whose size is no box size is
// consumed as damage. Unless `endOfStream`, a media box (flag 0x2) is only
// taken once the next box's size and magic are present too, and is damage
// when that magic is not "qbox" (its size is not trusted then). At end of
// stream there is no look-ahead, and a box cut short by the end of the input
// is never read past the block.
BoxRead ReadBox(const std::uint8_t* data, std::size_t length, bool endOfStream);

// What the bytes a file ends on, that ReadBox at end of stream left unread,
// say the file lacks: a file cut short inside its last box, header included.
struct CutBox {
    // Bytes missing after the file's end, at least; 0 when the bytes are
    // none or a whole box, or are no box at all and as long as a header
    // (noBoxBytes).
    std::uint32_t missing = 0;
    // The size came from the header of the box the bytes start: `missing`
    // is what that box lacks. Otherwise fewer bytes than a header's are
    // left, with no box size among them, and `missing` is the rest of the
    // header: what followed it is unknown.
    bool sizeRead = false;
    // The bytes after the file's last whole box that start no box, where no
    // cut box follows them: damage written over or after the recording's
    // end (junk a copy appended), not a cut. 0 otherwise.
    std::uint32_t noBoxBytes = 0;
};
CutBox MissingBytesOfCutBox(const std::uint8_t* data, std::size_t length);

// How many of a file's last bytes CutAtTheEndOfFile is given: two of the
// largest boxes with their headers, so that a box whole before the last one
// starts among them whatever the boxes' sizes.
constexpr std::size_t kCutSearchBytes = 2 * (kMaxBoxSize + kHeaderSize);

// What a file's last bytes (at most kCutSearchBytes, `startsTheFile` when
// they are all of it; more are refused) say the file lacks, read without walking the file from
// its start: the boxes are followed by their sizes from the first header
// that a whole box follows (or from the file's start), and what is left
// after the last whole box is read as MissingBytesOfCutBox reads it. A
// header inside a payload seldom leads a chain of sizes to the end; one that
// breaks (a position with no header) is passed over. When none leads to the
// end, the bytes after the furthest a chain of whole boxes (or the file's
// start) reached hold no box: all of them when no header is among them.
CutBox CutAtTheEndOfFile(const std::uint8_t* tail, std::size_t length, bool startsTheFile);

struct FoundBox {
    bool found = false;
    std::size_t consumed = 0;  // skipped bytes, plus the box itself when found
    std::size_t offset = 0;    // of the box from the start of the block
    BoxHeader header;
};

// Index scans: finds the first position holding "qbox" with a box size and
// reads that box when it lies whole in the block; otherwise consumes only the
// bytes that cannot start such a header.
FoundBox FindBox(const std::uint8_t* data, std::size_t length);

// The 90 kHz times of the first and the last picture of one camera (a box of
// stream `videoStream`, kVideo1 or kVideo2, holding a sample) among the boxes
// an index scan finds in a block: a file's head and tail tell where on the
// recording clock that camera begins and ends in it. Each camera on its own:
// a writer may end one camera's part of a file a little after the other's
// next file has begun. None when the block holds no whole picture box of the
// camera. The last is the last in the order of the bytes, not the largest
// time, so that a clock that wraps inside the block still gives the end.
struct PictureTimes {
    bool found = false;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};
PictureTimes PictureTimesIn(const std::uint8_t* data, std::size_t length, std::uint16_t videoStream);

}  // namespace kvz
