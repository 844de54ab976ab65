// Turns the payload of a KVZ metadata box into the per-frame record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KVZMetaData.h"

namespace kvzparse {

// The payload is the record with its ten words big-endian. A recorder may
// write fewer than 57 bytes: what it does not cover stays zero, except the
// three audio-source states, which stay 2 (undetermined); a payload too
// short to reach the reserved bytes is marked with its length there
// (MarkShortRecord), so the fields it lacks read as not recorded. Bytes
// after the 57th are ignored.
CKVZMetaData ReadKVZMetaData(const std::uint8_t* payload, std::size_t length);

}  // namespace kvzparse
