// Default H.264 headers for the five standard-definition picture sizes of KVZ
// recordings, used when a video stream carries no usable SPS or PPS of its
// own. The library holds them as built-in data in two forms: the SeqHeader
// blob (4144 bytes: record fields, then 1024-byte PPS and SPS areas and a
// 2048-byte sequence-header area, parameter sets without their NAL header
// byte) and the ConfigData blob the video pin sends in-band (BE32 length +
// SPS NAL unit, BE32 length + PPS NAL unit).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "SeqHeader.h"

namespace kvzparse {

// Resolution codes 0 to 4 have defaults; 5 to 7 (848x480, 1280x720,
// 1920x1080) have none.
constexpr int kKVZDefaultHeaderCount = 5;
constexpr std::size_t kKVZSeqHeaderResourceSize = 4144;

// The stream's resolution code from its picture size; any size not in the
// table is code 0.
int ResolutionCode(int width, int height);

// Copies of the built-in blobs; empty for a code without a default.
std::vector<std::uint8_t> LoadSeqHeaderResource(int code);
std::vector<std::uint8_t> LoadConfigDataResource(int code);

// The sequence-header record a stream of resolution `code` takes when its own
// parameter sets are unusable. The header fields come from the SeqHeader
// blob; SPS, PPS and the sequence header are built from the ConfigData blob,
// whose parameter sets are whole NAL units, so the sizes always describe
// bytes that are really there. A code without a default gives nothing: the
// stream's set-up must fail rather than present another size's picture.
std::optional<SEQ_HEADER> DefaultSeqHeader(int code);

}  // namespace kvzparse
