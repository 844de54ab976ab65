// Readers of H.264 sequence parameter sets and of the start of slice headers.
// Payloads are given without their NAL header byte and may still hold
// emulation prevention bytes. The SPS readers throw BitstreamErr_t (see
// util/BitReader.h) when the data runs out or a count exceeds what the record
// holds; what was already written stays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "h264/SpsRecord.h"

// Fills the summary from an SPS and returns the number of unread bits.
// Profiles other than 44, 66, 77, 88, 100, 110, 118, 122, 128 and 244 leave
// the summary untouched.
int ReadSpsSummary(const std::uint8_t* payload, std::size_t length, SpsSummary& summary,
                   SpsVariant variant = SPS_FOR_MATROSKA);

// Clears the record and fills it with every element of the SPS; returns the
// number of unread bits.
int ReadSpsRecord(const std::uint8_t* payload, std::size_t length, SpsRecord& record,
                  SpsVariant variant = SPS_FOR_MATROSKA);

// Reads first_mb_in_slice, slice_type, pic_parameter_set_id and frame_num
// from a slice payload (at most 500 bytes). Returns the number of unread
// bits, or -1 (with the record zero) when the data ran out.
int ReadSliceHeaderStart(const std::uint8_t* payload, std::size_t length, const SpsRecord& sps,
                         SliceHeaderStart& header);

// Profiles the SPS readers handle: 44, 66, 77, 88, 100, 110, 118, 122, 128, 244.
bool IsHandledSpsProfile(std::uint32_t profile_idc);

// The picture size after the SPS's cropping window (the coded size when it
// has none). A damaged window as large as the picture or larger leaves a
// size of zero or below, which the caller must not take.
struct SpsPictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
SpsPictureSize SpsCroppedSize(const SpsRecord& record);

// Frames per second from VUI timing (time_scale / (2 x num_units_in_tick)),
// 0 when the SPS carries no usable timing.
double SpsFrameRate(const SpsRecord& record);
