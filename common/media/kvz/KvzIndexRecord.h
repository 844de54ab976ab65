// The records of a KVZ recording's ".idx" side file: 16 bytes each,
// big-endian {type, time, offset}, no header, in file order. Pure byte code
// over memory the caller owns; the indexer and the KVZ tools both read and
// write records through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvz {

constexpr std::size_t kIndexRecordSize = 16;

struct IndexRecord {
    std::uint32_t type = 0;    // 1, 2: key box of Video 1, 2; 17, 18: trace point on Video 1, 2
    std::uint32_t time = 0;    // 90 kHz
    std::uint64_t offset = 0;  // of the box header in the media file

    bool operator==(const IndexRecord&) const = default;
};

// From and to kIndexRecordSize bytes at p.
IndexRecord DecodeIndexRecord(const std::uint8_t* p);
void EncodeIndexRecord(const IndexRecord& record, std::uint8_t* p);

}  // namespace kvz
