// Writes an H.264 SPS from an SpsRecord, and rewrites a stream's SPS with VUI
// timing so that decoders downstream get a frame rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "h264/SpsRecord.h"

// An SPS payload written by this library: without its NAL header byte, with
// emulation prevention bytes inserted. The caller puts 0x67 in front.
struct RewrittenSps {
    std::vector<std::uint8_t> buffer;  // `length` bytes of payload
    std::uint32_t length = 0;
    std::uint8_t nal_unit_type = 7;
    std::uint8_t nal_ref_idc = 3;
};

// Largest SPS the writer produces (a written SPS of this size or more is not
// taken into a RewrittenSps).
constexpr std::size_t kMaxWrittenSps = 64000;

// Writes a complete SPS RBSP (no emulation prevention) into `output` and
// returns its length. Throws BitstreamErr_t when `capacity` is too small or
// a count exceeds what the record can hold.
std::size_t WriteSps(const SpsRecord& record, std::uint8_t* output, std::size_t capacity);

// Writes the SPS and inserts emulation prevention bytes; null when memory
// runs out.
std::unique_ptr<RewrittenSps> BuildSpsNal(const SpsRecord& record);

// Re-reads an SPS payload (without its header byte), sets VUI timing to
// time_scale / num_units_in_tick with fixed_frame_rate_flag, and, when width
// or height are given (non-zero), the picture size in macroblocks. An SPS
// without VUI takes the whole VUI of `reference` when that has one (the MP4
// form passes none and leaves the other VUI fields zero). Returns null for a
// profile it does not handle; throws BitstreamErr_t on a truncated SPS.
std::unique_ptr<RewrittenSps> RewriteSpsWithTiming(const std::uint8_t* payload, std::uint8_t length,
                                                   std::uint32_t time_scale, std::uint32_t num_units_in_tick,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const SpsRecord* reference, SpsVariant variant = SPS_FOR_MATROSKA);
