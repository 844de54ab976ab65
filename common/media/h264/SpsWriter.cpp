/*
 * Turns an SPS record into a bit stream in the order of the H.264 syntax tables and packs it as a
 * payload with emulation prevention. A rewrite reads a payload into a record, changes the picture
 * size and VUI timing there, and passes it on to be written to a scratch buffer and then escaped.
 * The helpers share one SpsBitWriter, so the order of their calls is the order of the elements in
 * the stream. The record value written as a presence flag also decides whether the fields it
 * guards follow, which keeps the two in step.
 */
#include "h264/SpsWriter.h"

#include <new>

#include "h264/EmulationPrevention.h"
#include "h264/ScanOrder.h"
#include "h264/SpsBitWriter.h"
#include "h264/SpsReader.h"
#include "util/BitReader.h"

namespace {

// Scratch room for one written SPS: the largest the writer accepts plus a
// little, so that an oversized SPS is detected rather than cut.
constexpr std::size_t kScratchSize = kMaxWrittenSps + 4;

// Brings a scaling delta into -128 to 127, the range the syntax allows; decoders add it modulo
// 256, so the resulting value is the same. A delta of 200 becomes -56, and -200 becomes 56.
std::int64_t WrapScalingDelta(std::int64_t delta) {
    std::int64_t wrapped = ((delta % 256) + 256) % 256;
    return wrapped > 127 ? wrapped - 256 : wrapped;
}

// Writes each value as its difference from the one before, starting from 8. The list is in raster
// order, so `scan` picks the values in zig-zag order.
void WriteScalingList(SpsBitWriter& w, const std::int32_t* list, const std::uint8_t* scan, unsigned size,
                      bool useDefault) {
    if (useDefault) {
        // A first value of 0 selects the default matrix.
        w.WriteSignedExpGolomb(-8);
        return;
    }
    std::int64_t last = 8;
    std::int64_t previous = 8;
    // A zero is written and then ends the list, because the decoder repeats the last non-zero
    // value for the places left. Scan values 8, 16, 0 give the deltas 0, 8, -16 and nothing more.
    // A zero in first place gives -8, the same code as the default matrix.
    for (unsigned j = 0; j < size && previous != 0; ++j) {
        std::int64_t value = list[scan[j]];
        w.WriteSignedExpGolomb(WrapScalingDelta(value - last));
        previous = value;
        if (value != 0) last = value;
    }
}

void WriteScalingMatrix(SpsBitWriter& w, const SpsRecord& r) {
    // The six 4x4 lists come first, then two 8x8 lists, or six when chroma_format_idc is 3; list 6
    // is therefore ScalingList8x8[0].
    unsigned lists = r.chroma_format_idc != 3 ? 8 : 12;
    for (unsigned i = 0; i < lists; ++i) {
        w.WriteFlag(r.seq_scaling_list_present_flag[i]);
        if (!r.seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
            WriteScalingList(w, r.ScalingList4x4[i], h264::kZigZag4x4, 16, r.UseDefaultScalingMatrix4x4Flag[i]);
        } else {
            WriteScalingList(w, r.ScalingList8x8[i - 6], h264::kZigZag8x8, 64,
                             r.UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
    }
}

void WritePicOrderCount(SpsBitWriter& w, const SpsRecord& r) {
    w.WriteUnsignedExpGolomb(r.pic_order_cnt_type);
    if (r.pic_order_cnt_type == 0) {
        w.WriteUnsignedExpGolomb(r.log2_max_pic_order_cnt_lsb_minus4);
        return;
    }
    // Types other than 0 and 1 have no elements after the type itself.
    if (r.pic_order_cnt_type != 1) return;
    if (r.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle - 1) throw BITSTREAM_OUT_OF_RANGE;
    w.WriteFlag(r.delta_pic_order_always_zero_flag);
    w.WriteSignedExpGolomb(r.offset_for_non_ref_pic);
    w.WriteSignedExpGolomb(r.offset_for_top_to_bottom_field);
    w.WriteUnsignedExpGolomb(r.num_ref_frames_in_pic_order_cnt_cycle);
    for (std::uint32_t i = 0; i < r.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        w.WriteSignedExpGolomb(r.offset_for_ref_frame[i]);
    }
}

void WriteHrd(SpsBitWriter& w, const SpsHrdParameters& hrd) {
    // The loop below includes cpb_cnt_minus1 itself, so 31 is the last value that stays inside the
    // 32-entry arrays.
    if (hrd.cpb_cnt_minus1 > kMaxCpbCount - 1) throw BITSTREAM_OUT_OF_RANGE;
    w.WriteUnsignedExpGolomb(hrd.cpb_cnt_minus1);
    w.WriteBits(4, hrd.bit_rate_scale);
    w.WriteBits(4, hrd.cpb_size_scale);
    for (std::uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
        w.WriteUnsignedExpGolomb(hrd.bit_rate_value_minus1[i]);
        w.WriteUnsignedExpGolomb(hrd.cpb_size_value_minus1[i]);
        w.WriteFlag(hrd.cbr_flag[i]);
    }
    w.WriteBits(5, hrd.initial_cpb_removal_delay_length_minus1);
    w.WriteBits(5, hrd.cpb_removal_delay_length_minus1);
    w.WriteBits(5, hrd.dpb_output_delay_length_minus1);
    w.WriteBits(5, hrd.time_offset_length);
}

void WriteVui(SpsBitWriter& w, const SpsVuiParameters& v) {
    w.WriteFlag(v.aspect_ratio_info_present_flag);
    if (v.aspect_ratio_info_present_flag) {
        w.WriteBits(8, v.aspect_ratio_idc);
        // 255 is Extended_SAR, the one value for which the stream carries an explicit width and
        // height.
        if (v.aspect_ratio_idc == 255) {
            w.WriteBits(16, v.sar_width);
            w.WriteBits(16, v.sar_height);
        }
    }
    w.WriteFlag(v.overscan_info_present_flag);
    if (v.overscan_info_present_flag) w.WriteFlag(v.overscan_appropriate_flag);
    w.WriteFlag(v.video_signal_type_present_flag);
    if (v.video_signal_type_present_flag) {
        w.WriteBits(3, v.video_format);
        w.WriteFlag(v.video_full_range_flag);
        w.WriteFlag(v.colour_description_present_flag);
        if (v.colour_description_present_flag) {
            w.WriteBits(8, v.colour_primaries);
            w.WriteBits(8, v.transfer_characteristics);
            w.WriteBits(8, v.matrix_coefficients);
        }
    }
    w.WriteFlag(v.chroma_loc_info_present_flag);
    if (v.chroma_loc_info_present_flag) {
        w.WriteUnsignedExpGolomb(v.chroma_sample_loc_type_top_field);
        w.WriteUnsignedExpGolomb(v.chroma_sample_loc_type_bottom_field);
    }
    w.WriteFlag(v.timing_info_present_flag);
    if (v.timing_info_present_flag) {
        w.WriteBits(32, v.num_units_in_tick);
        w.WriteBits(32, v.time_scale);
        w.WriteFlag(v.fixed_frame_rate_flag);
    }
    w.WriteFlag(v.nal_hrd_parameters_present_flag);
    if (v.nal_hrd_parameters_present_flag) WriteHrd(w, v.nal_hrd);
    w.WriteFlag(v.vcl_hrd_parameters_present_flag);
    if (v.vcl_hrd_parameters_present_flag) WriteHrd(w, v.vcl_hrd);
    // One flag serves both HRD blocks, and it is in the stream when either of them is.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) w.WriteFlag(v.low_delay_hrd_flag);
    w.WriteFlag(v.pic_struct_present_flag);
    w.WriteFlag(v.bitstream_restriction_flag);
    if (v.bitstream_restriction_flag) {
        w.WriteFlag(v.motion_vectors_over_pic_boundaries_flag);
        w.WriteUnsignedExpGolomb(v.max_bytes_per_pic_denom);
        w.WriteUnsignedExpGolomb(v.max_bits_per_mb_denom);
        w.WriteUnsignedExpGolomb(v.log2_max_mv_length_horizontal);
        w.WriteUnsignedExpGolomb(v.log2_max_mv_length_vertical);
        w.WriteUnsignedExpGolomb(v.max_num_reorder_frames);
        w.WriteUnsignedExpGolomb(v.max_dec_frame_buffering);
    }
}

// Narrower than the reader's list: 118 and 128 can be read, but RewriteSpsWithTiming returns null
// for them.
bool IsRewritableProfile(std::uint32_t profile_idc) {
    switch (profile_idc) {
    case 44: case 66: case 77: case 88: case 100: case 110: case 122: case 244: return true;
    default: return false;
    }
}

// Picture size in macroblocks from a size in pixels; sizes below one
// macroblock are taken as not given. A size that is not a whole number of
// macroblocks (a container names the picture after cropping: 1080 rows
// coded as 1088, 854 columns as 864) needs the partial row or column too:
// the slices code it, and the SPS's own cropping shows only the picture.
// An SPS that already codes the height in fields keeps coding fields.
void ApplyPictureSize(SpsRecord& r, std::uint32_t width, std::uint32_t height) {
    // Rounds up without adding to `pixels` first, which could overflow near 2^32.
    const auto units = [](std::uint32_t pixels, std::uint32_t unit) { return pixels / unit + (pixels % unit ? 1 : 0); };
    if (height >= 16) {
        // With frame_mbs_only_flag at 0 a map unit covers 32 rows instead of 16. 1080 rows need 34
        // such units, so an SPS that holds 33 already codes the height and keeps its fields. The
        // sum is made in 64 bits so that the largest stored value does not wrap to 0.
        const bool fieldsCodeIt = !r.frame_mbs_only_flag &&
                                  static_cast<std::uint64_t>(r.pic_height_in_map_units_minus1) + 1 == units(height, 32);
        if (r.frame_mbs_only_flag) {
            r.pic_height_in_map_units_minus1 = units(height, 16) - 1;
        } else if (height % 32 != 0 && !fieldsCodeIt) {
            // Goes over to frame coding in units of 16 rows. 720 rows are 45 macroblock rows,
            // which units of 32 cannot give exactly, so 44 is stored, unless the SPS already held
            // the 23 field units that cover them.
            r.pic_height_in_map_units_minus1 = units(height, 16) - 1;
            r.frame_mbs_only_flag = 1;
        } else {
            r.pic_height_in_map_units_minus1 = units(height, 32) - 1;
        }
    }
    if (width >= 16) r.pic_width_in_mbs_minus1 = units(width, 16) - 1;
}

}  // namespace

std::size_t WriteSps(const SpsRecord& r, std::uint8_t* output, std::size_t capacity) {
    SpsBitWriter w(output, capacity);
    w.WriteBits(8, r.profile_idc);
    w.WriteFlag(r.constraint_set0_flag);
    w.WriteFlag(r.constraint_set1_flag);
    w.WriteFlag(r.constraint_set2_flag);
    w.WriteFlag(r.constraint_set3_flag);
    w.WriteFlag(r.constraint_set4_flag);
    w.WriteFlag(r.constraint_set5_flag);
    w.WriteBits(2, 0);
    w.WriteBits(8, r.level_idc);
    w.WriteUnsignedExpGolomb(r.seq_parameter_set_id);
    // Profiles 66, 77 and 88 do not have these elements in their syntax; writing them would shift
    // everything a decoder reads afterwards.
    if (r.profile_idc > 99 || r.profile_idc == 44) {
        w.WriteUnsignedExpGolomb(r.chroma_format_idc);
        if (r.chroma_format_idc == 3) w.WriteFlag(r.separate_colour_plane_flag);
        w.WriteUnsignedExpGolomb(r.bit_depth_luma_minus8);
        w.WriteUnsignedExpGolomb(r.bit_depth_chroma_minus8);
        w.WriteFlag(r.qpprime_y_zero_transform_bypass_flag);
        w.WriteFlag(r.seq_scaling_matrix_present_flag);
        if (r.seq_scaling_matrix_present_flag) WriteScalingMatrix(w, r);
    }
    w.WriteUnsignedExpGolomb(r.log2_max_frame_num_minus4);
    WritePicOrderCount(w, r);
    w.WriteUnsignedExpGolomb(r.max_num_ref_frames);
    w.WriteFlag(r.gaps_in_frame_num_value_allowed_flag);
    w.WriteUnsignedExpGolomb(r.pic_width_in_mbs_minus1);
    w.WriteUnsignedExpGolomb(r.pic_height_in_map_units_minus1);
    w.WriteFlag(r.frame_mbs_only_flag);
    if (!r.frame_mbs_only_flag) w.WriteFlag(r.mb_adaptive_frame_field_flag);
    w.WriteFlag(r.direct_8x8_inference_flag);
    w.WriteFlag(r.frame_cropping_flag);
    if (r.frame_cropping_flag) {
        w.WriteUnsignedExpGolomb(r.frame_crop_left_offset);
        w.WriteUnsignedExpGolomb(r.frame_crop_right_offset);
        w.WriteUnsignedExpGolomb(r.frame_crop_top_offset);
        w.WriteUnsignedExpGolomb(r.frame_crop_bottom_offset);
    }
    w.WriteFlag(r.vui_parameters_present_flag);
    if (r.vui_parameters_present_flag) WriteVui(w, r.vui);
    w.WriteTrailingBits();
    return w.Length();
}

// Only a failed allocation becomes null; the BitstreamErr_t that WriteSps throws passes through to
// the caller.
std::unique_ptr<RewrittenSps> BuildSpsNal(const SpsRecord& record) {
    try {
        std::vector<std::uint8_t> scratch(kScratchSize);
        std::size_t written = WriteSps(record, scratch.data(), scratch.size());
        auto result = std::make_unique<RewrittenSps>();
        // An SPS of 64000 bytes or more gives a non-null result with an empty buffer and length 0,
        // so a caller has to look at the length as well as the pointer.
        if (written >= kMaxWrittenSps) return result;
        result->buffer.resize(EmulationPreventionBound(written));
        std::size_t length =
            InsertEmulationPrevention(result->buffer.data(), result->buffer.size(), scratch.data(), written);
        result->buffer.resize(length);
        result->length = static_cast<std::uint32_t>(length);
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<RewrittenSps> RewriteSpsWithTiming(const std::uint8_t* payload, std::uint8_t length,
                                                   std::uint32_t time_scale, std::uint32_t num_units_in_tick,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const SpsRecord* reference, SpsVariant variant) {
    SpsRecord record{};
    ReadSpsRecord(payload, length, record, variant);
    if (!IsRewritableProfile(record.profile_idc)) return nullptr;

    // Only the coded size changes here; the cropping offsets read from the SPS are written back as
    // they were.
    ApplyPictureSize(record, width, height);
    // The reference's VUI is copied before the timing is set, so its own timing never reaches the
    // result. An SPS that has a VUI keeps it, apart from the timing fields set below.
    if (!record.vui_parameters_present_flag) {
        if (reference != nullptr && reference->vui_parameters_present_flag) record.vui = reference->vui;
    }
    record.vui_parameters_present_flag = 1;
    record.vui.timing_info_present_flag = 1;
    record.vui.fixed_frame_rate_flag = 1;
    // A frame lasts two ticks, so num_units_in_tick 1 with time_scale 50 means 25 frames per
    // second.
    record.vui.num_units_in_tick = num_units_in_tick;
    record.vui.time_scale = time_scale;
    return BuildSpsNal(record);
}
