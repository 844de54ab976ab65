/*
 * Turns raw SPS and slice header payloads into records, summaries and derived values. Each reading
 * function strips the emulation bytes into a stack buffer, runs a bit reader over it and returns
 * the bits left. They differ on failure: ReadSpsSummary publishes what was reached and rethrows,
 * ReadSpsRecord lets the exception pass, and ReadSliceHeaderStart returns -1. A slice header needs
 * the SPS it refers to, which gives the width of frame_num.
 */
#include "h264/SpsReader.h"

#include "h264/EmulationPrevention.h"
#include "h264/SpsParser.h"
#include "util/BitReader.h"

namespace {

constexpr std::size_t kMatroskaSpsLimit = 64;
constexpr std::size_t kMp4SpsLimit = 256;
constexpr std::size_t kSliceHeaderLimit = 500;

// The de-emulated payload, or nothing when it is longer than the reader's
// limit (the first read then throws).
template <std::size_t Capacity>
struct RbspBuffer {
    std::uint8_t bytes[Capacity];
    std::size_t length = 0;

    RbspBuffer(const std::uint8_t* payload, std::size_t payloadLength, std::size_t limit) {
        // The limit applies to the payload before stripping. Stripping never lengthens it, so
        // bytes has room for the result.
        if (payload == nullptr || payloadLength > limit || payloadLength > Capacity) return;
        StripEmulationPrevention(payload, payloadLength, bytes, &length);
    }
};

std::size_t SpsLimit(SpsVariant variant) {
    return variant == SPS_FOR_MP4 ? kMp4SpsLimit : kMatroskaSpsLimit;
}

// Leaves the caller's values in the fields whose group the parse did not complete.
void PublishSummary(const SpsRecord& r, const h264::SpsParseProgress& progress, SpsVariant variant,
                    SpsSummary& summary) {
    if (!progress.header) return;
    summary.profile_idc = static_cast<std::int32_t>(r.profile_idc);
    summary.level_idc = static_cast<std::int32_t>(r.level_idc);
    if (!progress.size) return;
    // A map unit is 16 rows for frames and 32 when fields are allowed: 34 units of 32 give 1088
    // rows.
    std::uint32_t mapUnitHeight = r.frame_mbs_only_flag ? 16u : 32u;
    summary.width = static_cast<std::int32_t>((r.pic_width_in_mbs_minus1 + 1u) * 16u);
    summary.height = static_cast<std::int32_t>((r.pic_height_in_map_units_minus1 + 1u) * mapUnitHeight);
    summary.interlaced = r.frame_mbs_only_flag ? 0 : 1;
    if (!progress.cropping) return;
    if (variant == SPS_FOR_MP4) {
        summary.cropping = r.frame_cropping_flag ? 1 : 0;
        if (r.frame_cropping_flag) {
            // The offsets go out as coded, in crop units; SpsCroppedSize is what turns them into
            // samples.
            summary.crop_left = static_cast<std::int32_t>(r.frame_crop_left_offset);
            summary.crop_right = static_cast<std::int32_t>(r.frame_crop_right_offset);
            summary.crop_top = static_cast<std::int32_t>(r.frame_crop_top_offset);
            summary.crop_bottom = static_cast<std::int32_t>(r.frame_crop_bottom_offset);
        }
    }
    if (!progress.vui) return;
    summary.fixed_frame_rate_flag = r.vui.fixed_frame_rate_flag;
    double frameRate = SpsFrameRate(r);
    if (frameRate <= 0.0) return;
    if (variant == SPS_FOR_MP4) {
        summary.frame_rate = frameRate;
    } else if (r.vui.fixed_frame_rate_flag) {
        // Outside MP4 the rate is given only when fixed, and rounded to float precision.
        summary.frame_rate = static_cast<double>(static_cast<float>(frameRate));
    }
}

}  // namespace

SpsPictureSize SpsCroppedSize(const SpsRecord& r) {
    const std::int64_t frameHeightFactor = r.frame_mbs_only_flag ? 1 : 2;
    SpsPictureSize size;
    size.width = (static_cast<std::int64_t>(r.pic_width_in_mbs_minus1) + 1) * 16;
    size.height = (static_cast<std::int64_t>(r.pic_height_in_map_units_minus1) + 1) * 16 * frameHeightFactor;
    if (!r.frame_cropping_flag) return size;
    // The window counts in chroma samples (in luma samples without chroma)
    // and, for field pictures, in field rows.
    const std::uint32_t chromaArrayType = r.separate_colour_plane_flag ? 0 : r.chroma_format_idc;
    std::int64_t cropUnitX = 1;
    std::int64_t cropUnitY = frameHeightFactor;
    if (chromaArrayType != 0) {
        // With 4:2:0 frames both units are 2: 1920x1088 with a bottom offset of 4 loses 4 * 2 rows
        // and becomes 1920x1080.
        cropUnitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
        cropUnitY = (chromaArrayType == 1 ? 2 : 1) * frameHeightFactor;
    }
    size.width -= cropUnitX * (static_cast<std::int64_t>(r.frame_crop_left_offset) + r.frame_crop_right_offset);
    size.height -= cropUnitY * (static_cast<std::int64_t>(r.frame_crop_top_offset) + r.frame_crop_bottom_offset);
    return size;
}

double SpsFrameRate(const SpsRecord& record) {
    if (!record.vui_parameters_present_flag || !record.vui.timing_info_present_flag) return 0.0;
    // A tick of zero length gives no frame rate rather than an infinite one.
    if (record.vui.num_units_in_tick == 0) return 0.0;
    // Two ticks make a frame: a time_scale of 50 with num_units_in_tick 1 gives 25.
    return static_cast<double>(record.vui.time_scale) / (2.0 * static_cast<double>(record.vui.num_units_in_tick));
}

int ReadSpsSummary(const std::uint8_t* payload, std::size_t length, SpsSummary& summary, SpsVariant variant) {
    // The buffer has the MP4 size for both variants; SpsLimit holds Matroska to 64 bytes.
    RbspBuffer<kMp4SpsLimit> rbsp(payload, length, SpsLimit(variant));
    CBitReader reader(rbsp.bytes, rbsp.length);
    SpsRecord record{};
    h264::SpsParseProgress progress;
    try {
        h264::ParseSps(reader, record, progress);
    } catch (BitstreamErr_t) {
        // Publishing before the rethrow lets a caller that catches still use the size of an SPS
        // whose later fields are cut off.
        PublishSummary(record, progress, variant, summary);
        throw;
    }
    PublishSummary(record, progress, variant, summary);
    return static_cast<int>(reader.BitsLeft());
}

int ReadSpsRecord(const std::uint8_t* payload, std::size_t length, SpsRecord& record, SpsVariant variant) {
    // Cleared first because ParseSps leaves absent fields untouched. An unhandled profile throws
    // nothing here and sets only profile_idc.
    record = SpsRecord{};
    RbspBuffer<kMp4SpsLimit> rbsp(payload, length, SpsLimit(variant));
    CBitReader reader(rbsp.bytes, rbsp.length);
    h264::SpsParseProgress progress;
    h264::ParseSps(reader, record, progress);
    return static_cast<int>(reader.BitsLeft());
}

int ReadSliceHeaderStart(const std::uint8_t* payload, std::size_t length, const SpsRecord& sps,
                         SliceHeaderStart& header) {
    header = SliceHeaderStart{};
    // A longer payload leaves the buffer empty and ends in -1, so callers must pass no more than
    // the first 500 bytes of a slice.
    RbspBuffer<kSliceHeaderLimit> rbsp(payload, length, kSliceHeaderLimit);
    CBitReader reader(rbsp.bytes, rbsp.length);
    try {
        SliceHeaderStart read;
        read.first_mb_in_slice = reader.ReadExpGolomb();
        read.slice_type = reader.ReadExpGolomb();
        read.pic_parameter_set_id = reader.ReadExpGolomb();
        // Widened before the addition, so a huge coded value cannot wrap round to a small width.
        std::uint64_t frameNumBits = static_cast<std::uint64_t>(sps.log2_max_frame_num_minus4) + 4;
        if (frameNumBits > 32) throw BITSTREAM_TOO_MANY_BITS;
        read.frame_num = reader.ReadBits(static_cast<unsigned>(frameNumBits));
        // Copied only when every field was read; on -1 the header stays reset.
        header = read;
    } catch (BitstreamErr_t) {
        return -1;
    }
    return static_cast<int>(reader.BitsLeft());
}
