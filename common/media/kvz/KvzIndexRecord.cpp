#include "kvz/KvzIndexRecord.h"

namespace kvz {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

IndexRecord DecodeIndexRecord(const std::uint8_t* p) {
    return {Be32(p), Be32(p + 4), (std::uint64_t{Be32(p + 8)} << 32) | Be32(p + 12)};
}

void EncodeIndexRecord(const IndexRecord& record, std::uint8_t* p) {
    PutBe32(p, record.type);
    PutBe32(p + 4, record.time);
    PutBe32(p + 8, static_cast<std::uint32_t>(record.offset >> 32));
    PutBe32(p + 12, static_cast<std::uint32_t>(record.offset));
}

}  // namespace kvz
