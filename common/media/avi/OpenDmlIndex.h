// The OpenDML indexes of an AVI file, which every writer uses past 1 GB:
// a super index ("indx", an index of indexes) in each stream's "strl" list
// names the standard indexes ("ix##", indexes of chunks) that each RIFF part
// ("RIFF AVI ", then "RIFF AVIX" parts) closes its "movi" list with. The
// first part's "idx1" lists that part's chunks only, so the recording after
// it is found through these indexes alone.
//
// The decoders read only the bytes they are given; the file reader checks
// every position they yield against the end of the file and caps what it
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "avi/RiffWalker.h"

namespace avi {

constexpr std::uint32_t kOdml = AviFourcc("odml");
constexpr std::uint8_t kIndexOfIndexes = 0x00;
constexpr std::uint8_t kIndexOfChunks = 0x01;
// Set in a standard index entry's size: the chunk is no key frame.
constexpr std::uint32_t kOpenDmlDeltaFrame = 0x80000000u;
// The header both kinds of index open with: entry size in 32-bit words,
// sub-type, type, entries in use, chunk id, then 12 bytes of their own.
constexpr std::size_t kIndexHeaderSize = 24;
// More chunks than an "idx1" of kMaxIdx1Size could list are refused.
constexpr std::uint64_t kMaxOpenDmlChunks = std::uint64_t(kMaxIdx1Size) / kIdx1EntrySize;
// What the super indexes may name, each index counted as often as it is
// named, so that entries naming one large index over and over cannot make a
// reader read it for hours. Standard indexes: one per stream and RIFF part,
// each part under 4 GB. Their bytes together: as many as an "idx1" may have.
constexpr std::size_t kMaxStandardIndexes = 64 * 1024;
constexpr std::uint64_t kMaxStandardIndexBytes = std::uint64_t(kMaxIdx1Size);

// The file positions of the chunk headers of the standard indexes a super
// index names, in its order; the entries a writer reserved and never used
// (position 0) are left out. `body` is the "indx" chunk's data. False when it
// is no index of indexes; entries past its bytes are not read.
bool DecodeSuperIndex(const std::uint8_t* body, std::size_t size, std::vector<std::uint64_t>* positions);

struct StandardIndexEntry {
    std::uint64_t dataPosition = 0;  // of the chunk's data, after its 8-byte header
    std::uint32_t size = 0;          // without the delta-frame bit
    bool deltaFrame = false;
};

struct StandardIndex {
    std::uint32_t chunkId = 0;
    std::uint64_t base = 0;  // what the entries' offsets count from
    std::vector<StandardIndexEntry> entries;
};

// A standard index from the "ix##" chunk's data. False when it is no index of
// chunks; entries past its bytes are not read. A position that overflows
// 64 bits makes it false too.
bool DecodeStandardIndex(const std::uint8_t* body, std::size_t size, StandardIndex* index);

// The file positions of the standard indexes the super indexes of the first
// RIFF part's header list name, stream after stream. Ok with none when the
// file has no OpenDML index or a stream has no super index (its "idx1" is
// then the index); damaged when the header list cannot be read or a super
// index is no index of indexes.
ParseStatus ReadStandardIndexPositions(const AviReadAt& readAt, std::uint64_t fileSize,
                                       std::vector<std::uint64_t>* positions);

// One chunk an OpenDML index lists.
struct OpenDmlChunk {
    std::uint32_t chunkId = 0;         // the standard index's, e.g. "00dc"
    std::uint64_t headerPosition = 0;  // of the chunk's 8-byte header
    std::uint32_t size = 0;
    bool key = false;  // no delta-frame bit
};

// Every chunk the OpenDML indexes of the file list, in file order. Ok with no
// chunks when the file has no OpenDML index (a stream without a super index:
// its "idx1" is the index); damaged when an index is unreadable, names a
// place outside the file, lists more than kMaxOpenDmlChunks or than the
// file could hold (each chunk takes its header and its index entry, 16 bytes),
// or the super indexes name more than kMaxStandardIndexes indexes or more than
// kMaxStandardIndexBytes of them (told before any index is read).
ParseStatus ReadOpenDmlChunks(const AviReadAt& readAt, std::uint64_t fileSize, std::vector<OpenDmlChunk>* chunks);

}  // namespace avi
