// Whether the entries of an "idx1" point at the chunks they name, and the
// chunks of the movi list in place of one whose entries do not. An index
// damaged on the card or in a copy (entries overwritten with other bytes)
// otherwise sends the reader to places outside the file or inside other
// chunks: the pictures from there on were lost, and an entry past the end
// of the file ended playback as if the recording ended there.
//
// The check reads nothing for an index whose entries follow one another end
// to end from the start of the movi list (what writers produce): only an
// entry after a gap, the last one, or one whose neighbours do not fit it is
// read where it points. A recording on a share is checked without reading
// each chunk's header over the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "avi/AviFormat.h"
#include "avi/MoviScan.h"
#include "avi/RiffWalker.h"

namespace avi {

// Where the chunks of a movi list may lie: from just after its "movi" code
// to the end of its data (at most the file's end).
struct MoviSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The span of the movi list whose "movi" code lies at `moviCode`; false
// when no movi list header is there.
bool ReadMoviSpan(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t moviCode, MoviSpan* span);

// The numbers of the entries (offsets counted from `base`) that do not
// point at a chunk of their id and size inside `movi`, in order. A read that
// fails counts as no match.
std::vector<std::size_t> MismatchedIdx1Entries(const AviReadAt& readAt, std::uint64_t base, const MoviSpan& movi,
                                               const std::vector<AviIdx1Entry>& entries);

// A stretch of the movi list the walk could not pass: from a header that is
// no chunk's to the next chunk the matching entries place after it (or the
// list's end), and how many chunks the matching entries place inside it.
struct LostStretch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::size_t listedChunks = 0;
};

// What the chunks in place of such an index were found by.
struct Idx1Repair {
    std::size_t walked = 0;  // chunks the walk found
    std::vector<LostStretch> lost;
};

// The chunks of the movi list, walked from its start, in file order, with
// picture key flags from the matching entries where they list the chunk.
// Where the walk meets a header that is no chunk's, it goes on from the next
// chunk a matching entry places after it: only that stretch is lost, and the
// chunks the damaged entries named after it are still found. The chunks the
// matching entries place inside the stretch are listed with the others, so
// that what comes after them keeps its time; what they hold is damaged. `mismatched`
// as given above; at most `maxChunks` chunks.
Idx1Repair ChunksInPlaceOfIdx1(const AviReadAt& readAt, std::uint64_t fileSize, std::uint64_t base,
                               const MoviSpan& movi, const std::vector<AviIdx1Entry>& entries,
                               const std::vector<std::size_t>& mismatched, std::size_t maxChunks,
                               std::vector<MoviChunk>* out);

}  // namespace avi
