// One KVZ box payload waiting for delivery. The sample owns a copy of the
// payload, so it stays valid after the block it was read from is refilled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kvzparse {

struct CKVZSample {
    CKVZSample(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags, int streamId)
        : m_rtTime(time), m_nStreamId(streamId), m_dwFlags(flags), m_data(data, data + size) {}

    std::int64_t m_rtTime;   // 100 ns, relative to the recording start
    int m_nStreamId;         // 1 to 5
    std::uint32_t m_dwFlags;
    std::vector<std::uint8_t> m_data;
    // A picture's or sound frame's: the configuration its stream's boxes gave
    // last before it (null: none met yet, the stream's own).
    std::shared_ptr<const std::vector<std::uint8_t>> m_config;
};

}  // namespace kvzparse
