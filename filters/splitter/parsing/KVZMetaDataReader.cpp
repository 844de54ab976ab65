/*
 * Lays the payload over a preset record, byte-swaps its first ten words, then has MarkShortRecord
 * mark a short one.
 */
#include "KVZMetaDataReader.h"

#include <algorithm>
#include <cstring>

namespace kvzparse {
namespace {

constexpr std::size_t kWordCount = 10;

// Reads bytes in memory order, so host endianness does not matter: 00 00 01 02 gives 258.
std::uint32_t FromBigEndian(std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

CKVZMetaData ReadKVZMetaData(const std::uint8_t* payload, std::size_t length) {
    CKVZMetaData record;
    std::memset(&record, 0, sizeof(record));
    record.ucMicrophone1Status = 2;
    record.ucMicrophone2Status = 2;
    record.ucInCarAudioStatus = 2;
    if (payload) std::memcpy(&record, payload, std::min(length, sizeof(record)));

    // A word the payload cuts short keeps its bytes as the high ones, zeros below.
    std::uint32_t words[kWordCount];
    std::memcpy(words, &record, sizeof(words));
    for (auto& word : words) word = FromBigEndian(word);
    std::memcpy(&record, words, sizeof(words));
    // A null payload counts as length 0, whatever `length` says.
    MarkShortRecord(record, payload ? length : 0);
    return record;
}

}  // namespace kvzparse
