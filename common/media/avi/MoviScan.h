// The chunks of a "movi" list found by walking it, for the part of a
// recording its "idx1" does not list: a camera that lost power while it
// wrote the index (written last, after every picture and its sound) leaves
// the movi list whole and the index cut, so the chunks after the last one
// the index lists whole are read from the list itself; one that lost power
// before it wrote the index leaves no index and the list cut, so every
// chunk it holds whole is. Each chunk header is checked against the list
// and the file; the walk stops at the first that does not fit, and never
// holds more than the caller's cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "avi/AviFormat.h"
#include "avi/RiffWalker.h"

namespace avi {

// A walk finds no more chunks than the largest idx1 lists (some 16 million:
// days of pictures and sound); a list holding more is refused past them.
constexpr std::size_t kMaxMoviScanChunks = static_cast<std::size_t>(kMaxIdx1Size) / kIdx1EntrySize;

// Bytes of a picture chunk read to tell a key picture from the others:
// parameter sets, a camera's SEI and the first slice header fit in them.
constexpr std::uint32_t kKeyProbeBytes = 1024;

struct MoviChunk {
    std::uint32_t id = 0;
    std::uint64_t headerPosition = 0;
    std::uint32_t size = 0;
    bool key = false;  // sound chunks always; a picture as its coding says
};

// Whether the first bytes of a picture chunk begin a picture a decoder can
// start from: an H.264 IDR slice (parameter sets before it, or none read
// before the probe ends), an MPEG-4 Part 2 intra VOP. Pictures of other
// codings, and any whose slice the probe does not reach without parameter
// sets, are not: a seek into them starts at an earlier listed key picture,
// which is slower but shows the right pictures.
bool StartsKeyPicture(const std::uint8_t* data, std::size_t size);

// The "NNdc", "NNdb" and "NNwb" chunks from `from` (a chunk header's place
// inside the list) up to `end` (the list's data end) of a file of
// `fileSize` bytes, "rec " lists entered, other chunks (JUNK, OpenDML
// standard indexes) passed over. Ok: walked to `end`; NeedMore: a chunk
// runs past the end of the file; Damaged: a header that is no chunk's (the
// walk stops before it, keeping what it found), a read failed, or more
// than `maxChunks` chunks. *stoppedAt (when given): where the walk stopped,
// past the last chunk it walked or at the header of the one it stopped before.
ParseStatus ScanMoviChunks(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t from, std::uint64_t end,
                           std::size_t maxChunks, std::vector<MoviChunk>* out, std::uint64_t* stoppedAt = nullptr);

}  // namespace avi
