// ISO base media file format box headers: the size/type pair that starts
// every box, with the 64-bit "largesize" form (size 1) and the "to the end of
// the enclosing space" form (size 0).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "util/ParseStatus.h"

namespace mp4 {

struct BmffBoxHeader {
    std::string type;              // four-character code
    std::uint64_t size = 0;        // whole box, header included
    std::uint32_t headerSize = 0;  // 8, or 16 with a largesize
};

// Largest header a box can have (size, type, largesize).
constexpr std::uint32_t kMaxBoxHeaderSize = 16;

// Reads the header of a box from `head` (the first bytes of the box, at most
// kMaxBoxHeaderSize are looked at). `spaceLeft` is the number of bytes from
// the box start to the end of what encloses it (the file, or the parent box);
// a size of 0 takes all of it. The size is only checked for being at least
// the header; whether it fits `spaceLeft` is the caller's judgement (the last
// box of a partly downloaded file may well be cut short). Damaged: a size
// below the header's own, or a space too short for a header.
ParseStatus ParseBoxHeader(std::span<const std::uint8_t> head, std::uint64_t spaceLeft, BmffBoxHeader* out);

// Calls `visit` for every box laid end to end in `bytes` (the payload of a
// container box) with its header and its payload. A child that does not fit
// its parent throws BmffError; trailing bytes too short for a header are
// ignored, as players do.
void ForEachChildBox(std::span<const std::uint8_t> bytes,
                     const std::function<void(const BmffBoxHeader&, std::span<const std::uint8_t>)>& visit);

}  // namespace mp4
