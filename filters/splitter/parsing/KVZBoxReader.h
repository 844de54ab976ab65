// The parser's view of the playback box reader of common/media/kvz: the same
// reading under the splitter's names (a damaged box is "skipped", the time
// keeps its clock in its name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvz/KvzBoxReader.h"

namespace kvzparse {

constexpr std::size_t kKVZBoxHeaderSize = kvz::kHeaderSize;
constexpr std::uint32_t kKVZMaxBoxSize = kvz::kMaxBoxSize;

enum class KVZBoxStatus {
    Box,       // a box was read; payload points into the block
    Skipped,   // a damaged box or header was consumed without a sample
    NeedMore,  // no whole box in the block; `consumed` bytes start no box
};

struct KVZBox {
    KVZBoxStatus status = KVZBoxStatus::NeedMore;
    std::size_t consumed = 0;  // bytes the caller may drop from the block
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadSize = 0;
    std::uint16_t streamId = 0;
    std::uint32_t flags = 0;
    std::uint32_t time90 = 0;
};

inline KVZBox ReadKVZBox(const std::uint8_t* data, std::size_t length, bool endOfStream) {
    const kvz::BoxRead read = kvz::ReadBox(data, length, endOfStream);
    KVZBox box;
    box.consumed = read.consumed;
    if (read.status == kvz::ReadStatus::NeedMore) return box;
    if (read.status == kvz::ReadStatus::Damaged) {
        box.status = KVZBoxStatus::Skipped;
        return box;
    }
    box.status = KVZBoxStatus::Box;
    box.payload = read.payload;
    box.payloadSize = read.payloadSize;
    box.streamId = read.header.streamId;
    box.flags = read.header.flags;
    box.time90 = read.header.time;
    return box;
}

}  // namespace kvzparse
