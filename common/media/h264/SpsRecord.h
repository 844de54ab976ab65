// The H.264 sequence parameter set as the readers and the writer see it, the
// SPS summary kept in the track records, and the start of a slice header.
// Syntax elements carry their names from the H.264 syntax tables.
#pragma once

#include <cstdint>

// The library keeps the SPS code in two forms: the Matroska parser's (SPS
// payloads up to 64 bytes, frame rate only for fixed-rate streams, rounded
// through single precision) and the MP4 parser's (payloads up to 256 bytes,
// frame rate whenever timing is present, plus the cropping fields).
enum SpsVariant {
    SPS_FOR_MATROSKA = 0,
    SPS_FOR_MP4 = 1,
};

// Largest count an HRD block holds (cpb_cnt_minus1 + 1).
constexpr unsigned kMaxCpbCount = 32;
// Largest num_ref_frames_in_pic_order_cnt_cycle.
constexpr unsigned kMaxRefFramesInPocCycle = 256;

struct SpsHrdParameters {
    std::uint32_t cpb_cnt_minus1;
    std::uint32_t bit_rate_scale;
    std::uint32_t cpb_size_scale;
    std::uint32_t bit_rate_value_minus1[kMaxCpbCount];
    std::uint32_t cpb_size_value_minus1[kMaxCpbCount];
    std::uint8_t cbr_flag[kMaxCpbCount];
    std::uint32_t initial_cpb_removal_delay_length_minus1;
    std::uint32_t cpb_removal_delay_length_minus1;
    std::uint32_t dpb_output_delay_length_minus1;
    std::uint32_t time_offset_length;
};

// vui_parameters() from aspect_ratio_info_present_flag to the end: one group
// so that it can be copied as a whole from a reference SPS.
struct SpsVuiParameters {
    std::uint8_t aspect_ratio_info_present_flag;
    std::uint32_t aspect_ratio_idc;
    std::uint16_t sar_width;
    std::uint16_t sar_height;
    std::uint8_t overscan_info_present_flag;
    std::uint8_t overscan_appropriate_flag;
    std::uint8_t video_signal_type_present_flag;
    std::uint32_t video_format;
    std::uint8_t video_full_range_flag;
    std::uint8_t colour_description_present_flag;
    std::uint32_t colour_primaries;
    std::uint32_t transfer_characteristics;
    std::uint32_t matrix_coefficients;
    std::uint8_t chroma_loc_info_present_flag;
    std::uint32_t chroma_sample_loc_type_top_field;
    std::uint32_t chroma_sample_loc_type_bottom_field;
    std::uint8_t timing_info_present_flag;
    std::uint32_t num_units_in_tick;
    std::uint32_t time_scale;
    std::uint8_t fixed_frame_rate_flag;
    std::uint8_t nal_hrd_parameters_present_flag;
    SpsHrdParameters nal_hrd;
    std::uint8_t vcl_hrd_parameters_present_flag;
    SpsHrdParameters vcl_hrd;
    std::uint8_t low_delay_hrd_flag;
    std::uint8_t pic_struct_present_flag;
    std::uint8_t bitstream_restriction_flag;
    std::uint8_t motion_vectors_over_pic_boundaries_flag;
    std::uint32_t max_bytes_per_pic_denom;
    std::uint32_t max_bits_per_mb_denom;
    std::uint32_t log2_max_mv_length_horizontal;
    std::uint32_t log2_max_mv_length_vertical;
    std::uint32_t max_num_reorder_frames;
    std::uint32_t max_dec_frame_buffering;
};

// Every element of seq_parameter_set_data() and vui_parameters(). Scaling
// lists hold decoded values in raster order (the zig-zag scan is applied
// when reading and writing). A plain record: value-initialise it ({}).
struct SpsRecord {
    std::uint32_t profile_idc;
    std::uint8_t constraint_set0_flag;
    std::uint8_t constraint_set1_flag;
    std::uint8_t constraint_set2_flag;
    std::uint8_t constraint_set3_flag;
    std::uint8_t constraint_set4_flag;
    std::uint8_t constraint_set5_flag;
    std::uint32_t level_idc;
    std::uint32_t seq_parameter_set_id;

    std::uint32_t chroma_format_idc;
    std::uint8_t separate_colour_plane_flag;
    std::uint32_t bit_depth_luma_minus8;
    std::uint32_t bit_depth_chroma_minus8;
    std::uint8_t qpprime_y_zero_transform_bypass_flag;
    std::uint8_t seq_scaling_matrix_present_flag;
    std::uint8_t seq_scaling_list_present_flag[12];
    std::int32_t ScalingList4x4[6][16];
    std::int32_t ScalingList8x8[6][64];
    std::uint8_t UseDefaultScalingMatrix4x4Flag[6];
    std::uint8_t UseDefaultScalingMatrix8x8Flag[6];

    std::uint32_t log2_max_frame_num_minus4;
    std::uint32_t pic_order_cnt_type;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4;
    std::uint8_t delta_pic_order_always_zero_flag;
    std::int32_t offset_for_non_ref_pic;
    std::int32_t offset_for_top_to_bottom_field;
    std::uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    std::int32_t offset_for_ref_frame[kMaxRefFramesInPocCycle];

    std::uint32_t max_num_ref_frames;
    std::uint8_t gaps_in_frame_num_value_allowed_flag;
    std::uint32_t pic_width_in_mbs_minus1;
    std::uint32_t pic_height_in_map_units_minus1;
    std::uint8_t frame_mbs_only_flag;
    std::uint8_t mb_adaptive_frame_field_flag;
    std::uint8_t direct_8x8_inference_flag;
    std::uint8_t frame_cropping_flag;
    std::uint32_t frame_crop_left_offset;
    std::uint32_t frame_crop_right_offset;
    std::uint32_t frame_crop_top_offset;
    std::uint32_t frame_crop_bottom_offset;
    std::uint8_t vui_parameters_present_flag;

    SpsVuiParameters vui;
};

// What the parsers keep of an SPS in their track records. Fields the reader
// does not reach keep the values they had, so callers start from the
// record's current values. The cropping fields are filled by the MP4 form only.
struct SpsSummary {
    std::int32_t profile_idc = 0;
    std::int32_t level_idc = 0;
    std::int32_t width = 0;        // coded width in pixels (cropping not applied)
    std::int32_t height = 0;       // coded height in pixels (cropping not applied)
    std::int32_t interlaced = -1;  // 1 when frame_mbs_only_flag is 0
    std::int32_t fixed_frame_rate_flag = -1;
    double frame_rate = 0.0;       // frames per second
    std::int32_t cropping = -1;
    std::int32_t crop_left = -1;
    std::int32_t crop_right = -1;
    std::int32_t crop_top = -1;
    std::int32_t crop_bottom = -1;
};

struct SliceHeaderStart {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 0;
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t frame_num = 0;
};
