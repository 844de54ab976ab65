/*
 * Reads the fields of an H.264 SPS in bitstream order into a flat record. A field's position
 * depends on the ones before it, so a read left out, added or moved shifts everything after it.
 * ParseSps drives the helpers for scaling lists, picture order count and VUI, and sets a progress
 * flag as each group completes. When the reader runs out or a count is too large, an exception
 * leaves the record with the fields read so far, and the flags tell which groups are whole.
 */
#include "h264/SpsParser.h"

#include "h264/ScanOrder.h"
#include "h264/SpsReader.h"

namespace h264 {
namespace {

// The profiles whose SPS carries chroma format, bit depths and scaling matrix; reading these
// fields for another profile would misplace all that follows.
bool HasChromaFormatFields(std::uint32_t profile_idc) {
    switch (profile_idc) {
    case 44: case 100: case 110: case 118: case 122: case 128: case 244: return true;
    default: return false;
    }
}

std::uint8_t Flag(CBitReader& reader) {
    return static_cast<std::uint8_t>(reader.ReadBits(1));
}

std::int32_t SignedCode(CBitReader& reader) {
    return SignedExpGolomb(reader.ReadExpGolomb());
}

// scaling_list(): entries land in raster order through the zig-zag scan.
void ReadScalingList(CBitReader& reader, std::int32_t* list, const std::uint8_t* scan, unsigned size,
                     std::uint8_t& useDefault) {
    std::int32_t lastScale = 8;
    std::int32_t nextScale = 8;
    for (unsigned j = 0; j < size; ++j) {
        // Once nextScale is 0 no more codes are read and the last value fills the rest: deltas 2
        // and -10 give 10, then 0, so all 16 entries of a 4x4 list become 10.
        if (nextScale != 0) {
            std::int32_t delta = SignedCode(reader);
            // (last + delta + 256) mod 256, also for deltas far outside -128..127.
            nextScale = static_cast<std::int32_t>((static_cast<std::int64_t>(lastScale) + delta + 256) & 0xFF);
            // A delta of -8 on the first entry asks for the default matrix; the list itself is
            // then filled with 8, so users of the record must look at the flag first.
            if (j == 0 && nextScale == 0) useDefault = 1;
        }
        std::int32_t value = nextScale == 0 ? lastScale : nextScale;
        list[scan[j]] = value;
        lastScale = value;
    }
}

void ReadScalingMatrix(CBitReader& reader, SpsRecord& r) {
    // Six 4x4 lists come first, then two 8x8 lists, or six for 4:4:4.
    unsigned lists = r.chroma_format_idc != 3 ? 8 : 12;
    for (unsigned i = 0; i < lists; ++i) {
        r.seq_scaling_list_present_flag[i] = Flag(reader);
        // An absent list keeps the caller's cleared values; no fall-back list is filled in here.
        if (!r.seq_scaling_list_present_flag[i]) continue;
        if (i < 6) {
            ReadScalingList(reader, r.ScalingList4x4[i], kZigZag4x4, 16, r.UseDefaultScalingMatrix4x4Flag[i]);
        } else {
            ReadScalingList(reader, r.ScalingList8x8[i - 6], kZigZag8x8, 64, r.UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
    }
}

void ReadPicOrderCount(CBitReader& reader, SpsRecord& r) {
    r.pic_order_cnt_type = reader.ReadExpGolomb();
    if (r.pic_order_cnt_type == 0) {
        r.log2_max_pic_order_cnt_lsb_minus4 = reader.ReadExpGolomb();
        return;
    }
    // Types other than 0 and 1 add no fields.
    if (r.pic_order_cnt_type != 1) return;
    r.delta_pic_order_always_zero_flag = Flag(reader);
    r.offset_for_non_ref_pic = SignedCode(reader);
    r.offset_for_top_to_bottom_field = SignedCode(reader);
    r.num_ref_frames_in_pic_order_cnt_cycle = reader.ReadExpGolomb();
    // Checked before the loop, which uses the count to index offset_for_ref_frame.
    if (r.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle - 1) throw BITSTREAM_OUT_OF_RANGE;
    for (std::uint32_t i = 0; i < r.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
        r.offset_for_ref_frame[i] = SignedCode(reader);
    }
}

void ReadHrd(CBitReader& reader, SpsHrdParameters& hrd) {
    hrd.cpb_cnt_minus1 = reader.ReadExpGolomb();
    // The field is the count less one, so up to kMaxCpbCount entries pass, and the loop below
    // includes its upper bound.
    if (hrd.cpb_cnt_minus1 > kMaxCpbCount - 1) throw BITSTREAM_OUT_OF_RANGE;
    hrd.bit_rate_scale = reader.ReadBits(4);
    hrd.cpb_size_scale = reader.ReadBits(4);
    for (std::uint32_t i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
        hrd.bit_rate_value_minus1[i] = reader.ReadExpGolomb();
        hrd.cpb_size_value_minus1[i] = reader.ReadExpGolomb();
        hrd.cbr_flag[i] = Flag(reader);
    }
    hrd.initial_cpb_removal_delay_length_minus1 = reader.ReadBits(5);
    hrd.cpb_removal_delay_length_minus1 = reader.ReadBits(5);
    hrd.dpb_output_delay_length_minus1 = reader.ReadBits(5);
    hrd.time_offset_length = reader.ReadBits(5);
}

void ReadVui(CBitReader& reader, SpsVuiParameters& v) {
    v.aspect_ratio_info_present_flag = Flag(reader);
    if (v.aspect_ratio_info_present_flag) {
        v.aspect_ratio_idc = reader.ReadBits(8);
        if (v.aspect_ratio_idc == 255) {  // Extended_SAR
            v.sar_width = static_cast<std::uint16_t>(reader.ReadBits(16));
            v.sar_height = static_cast<std::uint16_t>(reader.ReadBits(16));
        }
    }
    v.overscan_info_present_flag = Flag(reader);
    if (v.overscan_info_present_flag) v.overscan_appropriate_flag = Flag(reader);
    v.video_signal_type_present_flag = Flag(reader);
    if (v.video_signal_type_present_flag) {
        v.video_format = reader.ReadBits(3);
        v.video_full_range_flag = Flag(reader);
        v.colour_description_present_flag = Flag(reader);
        if (v.colour_description_present_flag) {
            v.colour_primaries = reader.ReadBits(8);
            v.transfer_characteristics = reader.ReadBits(8);
            v.matrix_coefficients = reader.ReadBits(8);
        }
    }
    v.chroma_loc_info_present_flag = Flag(reader);
    if (v.chroma_loc_info_present_flag) {
        v.chroma_sample_loc_type_top_field = reader.ReadExpGolomb();
        v.chroma_sample_loc_type_bottom_field = reader.ReadExpGolomb();
    }
    v.timing_info_present_flag = Flag(reader);
    if (v.timing_info_present_flag) {
        v.num_units_in_tick = reader.ReadBits(32);
        v.time_scale = reader.ReadBits(32);
        v.fixed_frame_rate_flag = Flag(reader);
    }
    v.nal_hrd_parameters_present_flag = Flag(reader);
    if (v.nal_hrd_parameters_present_flag) ReadHrd(reader, v.nal_hrd);
    v.vcl_hrd_parameters_present_flag = Flag(reader);
    if (v.vcl_hrd_parameters_present_flag) ReadHrd(reader, v.vcl_hrd);
    // Present once when either HRD is, not once for each.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) v.low_delay_hrd_flag = Flag(reader);
    v.pic_struct_present_flag = Flag(reader);
    v.bitstream_restriction_flag = Flag(reader);
    if (v.bitstream_restriction_flag) {
        v.motion_vectors_over_pic_boundaries_flag = Flag(reader);
        v.max_bytes_per_pic_denom = reader.ReadExpGolomb();
        v.max_bits_per_mb_denom = reader.ReadExpGolomb();
        v.log2_max_mv_length_horizontal = reader.ReadExpGolomb();
        v.log2_max_mv_length_vertical = reader.ReadExpGolomb();
        v.max_num_reorder_frames = reader.ReadExpGolomb();
        v.max_dec_frame_buffering = reader.ReadExpGolomb();
    }
}

}  // namespace

bool ParseSps(CBitReader& reader, SpsRecord& r, SpsParseProgress& progress) {
    r.profile_idc = reader.ReadBits(8);
    // Leaves before any other field is read, with no progress flag set, so a summary takes nothing
    // from such an SPS.
    if (!IsHandledSpsProfile(r.profile_idc)) return false;
    r.constraint_set0_flag = Flag(reader);
    r.constraint_set1_flag = Flag(reader);
    r.constraint_set2_flag = Flag(reader);
    r.constraint_set3_flag = Flag(reader);
    r.constraint_set4_flag = Flag(reader);
    r.constraint_set5_flag = Flag(reader);
    reader.ReadBits(2);  // reserved_zero_2bits
    r.level_idc = reader.ReadBits(8);
    // Set only once both profile_idc and level_idc are in the record, as the summary publishes
    // them together.
    progress.header = true;
    r.seq_parameter_set_id = reader.ReadExpGolomb();

    // 4:2:0 unless the profile says otherwise.
    r.chroma_format_idc = 1;
    if (HasChromaFormatFields(r.profile_idc)) {
        r.chroma_format_idc = reader.ReadExpGolomb();
        // Only 4:4:4 has this flag; elsewhere it stays as the caller cleared it.
        if (r.chroma_format_idc == 3) r.separate_colour_plane_flag = Flag(reader);
        r.bit_depth_luma_minus8 = reader.ReadExpGolomb();
        r.bit_depth_chroma_minus8 = reader.ReadExpGolomb();
        r.qpprime_y_zero_transform_bypass_flag = Flag(reader);
        r.seq_scaling_matrix_present_flag = Flag(reader);
        if (r.seq_scaling_matrix_present_flag) ReadScalingMatrix(reader, r);
    }

    r.log2_max_frame_num_minus4 = reader.ReadExpGolomb();
    ReadPicOrderCount(reader, r);
    r.max_num_ref_frames = reader.ReadExpGolomb();
    r.gaps_in_frame_num_value_allowed_flag = Flag(reader);
    r.pic_width_in_mbs_minus1 = reader.ReadExpGolomb();
    r.pic_height_in_map_units_minus1 = reader.ReadExpGolomb();
    r.frame_mbs_only_flag = Flag(reader);
    // frame_mbs_only_flag belongs to this step because the height in rows depends on it.
    progress.size = true;
    if (!r.frame_mbs_only_flag) r.mb_adaptive_frame_field_flag = Flag(reader);
    r.direct_8x8_inference_flag = Flag(reader);
    r.frame_cropping_flag = Flag(reader);
    if (r.frame_cropping_flag) {
        r.frame_crop_left_offset = reader.ReadExpGolomb();
        r.frame_crop_right_offset = reader.ReadExpGolomb();
        r.frame_crop_top_offset = reader.ReadExpGolomb();
        r.frame_crop_bottom_offset = reader.ReadExpGolomb();
    }
    // Set without a cropping window too: its absence is then known.
    progress.cropping = true;
    r.vui_parameters_present_flag = Flag(reader);
    if (r.vui_parameters_present_flag) {
        ReadVui(reader, r.vui);
        // Reached only when the whole VUI was read; a VUI cut short after its timing still yields
        // no frame rate in the summary.
        progress.vui = true;
    }
    return true;
}

}  // namespace h264

// Wider than HasChromaFormatFields by 66, 77 and 88, which ParseSps reads as 4:2:0 without the
// extra fields. A profile added there must be added here too, or ParseSps turns it away first.
bool IsHandledSpsProfile(std::uint32_t profile_idc) {
    switch (profile_idc) {
    case 44: case 66: case 77: case 88: case 100: case 110: case 118: case 122: case 128: case 244: return true;
    default: return false;
    }
}
