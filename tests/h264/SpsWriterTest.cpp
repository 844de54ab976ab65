/*
 * Tests the way from an SpsRecord to bytes and back. The bit writer's codes are compared with
 * BitString, and whole records go through WriteSps and return through ReadSpsRecord. BuildSpsNal
 * is checked to give the same bytes plus emulation prevention. The RewriteSpsWithTiming tests
 * build a payload from a record, rewrite it and read the result back, so they rely on the reader
 * and writer tested before them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "H264TestStreams.h"
#include "h264/EmulationPrevention.h"
#include "h264/SpsBitWriter.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"
#include "util/BitReader.h"

namespace {

using h264test::BitString;
using h264test::Bytes;

// Writes into a buffer of the maximum size and then shrinks it to the length WriteSps returns.
// These are the raw bytes, before any emulation prevention.
Bytes Written(const SpsRecord& r) {
    Bytes out(kMaxWrittenSps);
    out.resize(WriteSps(r, out.data(), out.size()));
    return out;
}

SpsRecord ReadBack(const Bytes& payload, SpsVariant variant = SPS_FOR_MP4) {
    SpsRecord r{};
    ReadSpsRecord(payload.data(), payload.size(), r, variant);
    return r;
}

// The buffer can be longer than its content; `length` marks the end of the payload, which starts
// after the NAL header byte.
Bytes Payload(const RewrittenSps& sps) {
    return Bytes(sps.buffer.begin(), sps.buffer.begin() + sps.length);
}

// A small progressive SPS of 80 x 45 macroblocks, 1280x720. The braces zero everything not set
// here, so VUI, cropping and timing are off until a test switches them on.
SpsRecord Baseline720p() {
    SpsRecord r{};
    r.profile_idc = 66;
    r.constraint_set1_flag = 1;
    r.level_idc = 31;
    r.pic_order_cnt_type = 2;
    r.max_num_ref_frames = 1;
    r.pic_width_in_mbs_minus1 = 79;
    r.pic_height_in_map_units_minus1 = 44;
    r.frame_mbs_only_flag = 1;
    r.direct_8x8_inference_flag = 1;
    return r;
}

// `count` must be 1 to 32: 0 would wrap in the subtraction, and the reader and writer refuse more
// than 32 entries. Values vary with the index, so that a shifted or swapped entry shows.
void FillHrd(SpsHrdParameters& hrd, unsigned count) {
    hrd.cpb_cnt_minus1 = count - 1;
    hrd.bit_rate_scale = 4;
    hrd.cpb_size_scale = 3;
    for (unsigned i = 0; i < count; ++i) {
        hrd.bit_rate_value_minus1[i] = i;
        hrd.cpb_size_value_minus1[i] = 2 * i;
        hrd.cbr_flag[i] = i & 1;
    }
    // The three lengths differ so that fields read in the wrong order are noticed.
    hrd.initial_cpb_removal_delay_length_minus1 = 23;
    hrd.cpb_removal_delay_length_minus1 = 22;
    hrd.dpb_output_delay_length_minus1 = 21;
    hrd.time_offset_length = 24;
}

// Every optional part of the syntax switched on.
SpsRecord EverythingSps() {
    SpsRecord r{};
    r.profile_idc = 100;
    r.constraint_set3_flag = 1;
    r.level_idc = 41;
    r.seq_parameter_set_id = 3;
    r.chroma_format_idc = 1;
    r.bit_depth_luma_minus8 = 2;
    r.seq_scaling_matrix_present_flag = 1;
    r.seq_scaling_list_present_flag[0] = 1;
    // The values run from 4 to 4 + 7 * 15 = 109. None is 0, because in the coded form a 0 ends the
    // list.
    for (int k = 0; k < 16; ++k) r.ScalingList4x4[0][k] = 4 + 7 * k;
    r.seq_scaling_list_present_flag[1] = 1;
    r.UseDefaultScalingMatrix4x4Flag[1] = 1;
    // 8 is the starting value of the list syntax, and it is what parsing leaves in a list whose
    // first step selects the default matrix.
    for (int k = 0; k < 16; ++k) r.ScalingList4x4[1][k] = 8;
    // Flag 6 belongs to the first 8x8 list, hence index 0 below.
    r.seq_scaling_list_present_flag[6] = 1;
    // The list starts at 255, so the first delta from 8 is 247, which the writer has to wrap to
    // -9.
    for (int k = 0; k < 64; ++k) r.ScalingList8x8[0][k] = 255 - k;
    r.log2_max_frame_num_minus4 = 5;
    r.pic_order_cnt_type = 1;
    r.offset_for_non_ref_pic = -7;
    r.offset_for_top_to_bottom_field = 3;
    r.num_ref_frames_in_pic_order_cnt_cycle = 5;
    for (int i = 0; i < 5; ++i) r.offset_for_ref_frame[i] = i * 100 - 200;
    r.max_num_ref_frames = 4;
    r.pic_width_in_mbs_minus1 = 119;
    // frame_mbs_only_flag stays 0, so a map unit is 32 lines and 34 of them make 1088. The
    // adaptive flag set next is part of the syntax only in this case.
    r.pic_height_in_map_units_minus1 = 33;
    r.mb_adaptive_frame_field_flag = 1;
    r.direct_8x8_inference_flag = 1;
    r.frame_cropping_flag = 1;
    r.frame_crop_bottom_offset = 4;
    r.vui_parameters_present_flag = 1;
    SpsVuiParameters& v = r.vui;
    v.aspect_ratio_info_present_flag = 1;
    // 255 means an explicit ratio; only with this value are sar_width and sar_height written.
    v.aspect_ratio_idc = 255;
    v.sar_width = 4;
    v.sar_height = 3;
    v.overscan_info_present_flag = 1;
    v.overscan_appropriate_flag = 1;
    v.video_signal_type_present_flag = 1;
    v.video_format = 5;
    v.colour_description_present_flag = 1;
    v.colour_primaries = 1;
    v.transfer_characteristics = 1;
    v.matrix_coefficients = 1;
    v.chroma_loc_info_present_flag = 1;
    v.chroma_sample_loc_type_top_field = 2;
    v.chroma_sample_loc_type_bottom_field = 3;
    v.timing_info_present_flag = 1;
    v.num_units_in_tick = 1001;
    v.time_scale = 60000;
    v.nal_hrd_parameters_present_flag = 1;
    // The two HRD blocks cover both ends of the range, 32 entries and 1. With either block
    // present, low_delay_hrd_flag is written as well.
    FillHrd(v.nal_hrd, 32);
    v.vcl_hrd_parameters_present_flag = 1;
    FillHrd(v.vcl_hrd, 1);
    v.low_delay_hrd_flag = 1;
    v.pic_struct_present_flag = 1;
    v.bitstream_restriction_flag = 1;
    v.motion_vectors_over_pic_boundaries_flag = 1;
    v.max_bytes_per_pic_denom = 2;
    v.max_bits_per_mb_denom = 1;
    v.log2_max_mv_length_horizontal = 16;
    v.log2_max_mv_length_vertical = 15;
    v.max_num_reorder_frames = 2;
    v.max_dec_frame_buffering = 4;
    return r;
}

TEST(SpsBitWriter, ExpGolombCodesMatchTheSyntax) {
    // The last value is the widest: 0xFFFFFFFF + 1 needs 33 bits, so the code is 32 zeros and 33
    // bits, more than a 64-bit word holds.
    for (std::uint64_t v : {0ull, 1ull, 2ull, 7ull, 254ull, 0xFFFFFFFFull}) {
        Bytes out(16);
        SpsBitWriter w(out.data(), out.size());
        w.WriteUnsignedExpGolomb(v);
        w.WriteTrailingBits();
        out.resize(w.Length());
        EXPECT_EQ(out, BitString().Ue(v).Trailing().ToBytes()) << v;
    }
    for (std::int64_t v : {0ll, 1ll, -1ll, 2ll, -128ll, 127ll}) {
        Bytes out(16);
        SpsBitWriter w(out.data(), out.size());
        w.WriteSignedExpGolomb(v);
        w.WriteTrailingBits();
        out.resize(w.Length());
        EXPECT_EQ(out, BitString().Se(v).Trailing().ToBytes()) << v;
    }
}

TEST(SpsBitWriter, FieldsWiderThan32BitsStartWithZeros) {
    Bytes out(16);
    SpsBitWriter w(out.data(), out.size());
    // The value is padded on the left: one zero byte, then four bytes of 0xFF.
    w.WriteBits(40, 0xFFFFFFFFull);
    EXPECT_EQ(w.Length(), 5u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
}

TEST(SpsWriter, EveryElementSurvivesWriteAndRead) {
    SpsRecord original = EverythingSps();
    Bytes written = Written(original);
    ASSERT_LE(written.size(), 256u) << "must fit the MP4 reader's limit";
    SpsRecord read = ReadBack(written);
    // Comparing the bytes of a second write covers every element the writer emits without naming
    // each one. The checks below compare single values as well, since a field the reader drops and
    // the writer then repeats as a default might go unnoticed.
    EXPECT_EQ(Written(read), written);
    EXPECT_EQ(read.ScalingList4x4[0][15], 4 + 7 * 15);
    EXPECT_EQ(read.UseDefaultScalingMatrix4x4Flag[1], 1);
    EXPECT_EQ(read.ScalingList8x8[0][63], 255 - 63);
    EXPECT_EQ(read.offset_for_ref_frame[4], 200);
    EXPECT_EQ(read.vui.nal_hrd.cpb_size_value_minus1[31], 62u);
    EXPECT_EQ(read.vui.vcl_hrd.time_offset_length, 24u);
    EXPECT_EQ(read.vui.max_dec_frame_buffering, 4u);
    EXPECT_EQ(read.vui.sar_width, 4);
}

// The counts are one past the limit: 256 offsets where 255 fit, and 32 stored for 33 HRD entries.
// BuildSpsNal lets the exception through rather than returning null.
TEST(SpsWriter, RefusesCountsBeyondTheArraysAndShortBuffers) {
    SpsRecord poc = EverythingSps();
    poc.num_ref_frames_in_pic_order_cnt_cycle = 256;
    Bytes out(kMaxWrittenSps);
    EXPECT_THROW(WriteSps(poc, out.data(), out.size()), BitstreamErr_t);
    SpsRecord hrd = EverythingSps();
    hrd.vui.vcl_hrd.cpb_cnt_minus1 = 32;
    EXPECT_THROW(WriteSps(hrd, out.data(), out.size()), BitstreamErr_t);
    EXPECT_THROW(BuildSpsNal(poc), BitstreamErr_t);
    try {
        // Ten bytes cannot hold this record, so the writer has to stop with an error instead of
        // writing past the size it was given.
        WriteSps(EverythingSps(), out.data(), 10);
        FAIL();
    } catch (BitstreamErr_t e) {
        EXPECT_EQ(e, BITSTREAM_EXHAUSTED);
    }
}

TEST(SpsWriter, BuiltNalCarriesEmulationPrevention) {
    SpsRecord r = Baseline720p();
    r.vui_parameters_present_flag = 1;
    r.vui.timing_info_present_flag = 1;  // 64 zero bits of timing
    std::unique_ptr<RewrittenSps> nal = BuildSpsNal(r);
    ASSERT_NE(nal, nullptr);
    EXPECT_EQ(nal->nal_unit_type, 7);
    EXPECT_EQ(nal->nal_ref_idc, 3);
    Bytes raw = Written(r);
    Bytes payload = Payload(*nal);
    // The 64 zero bits contain at least seven whole zero bytes however they are aligned, and a 3
    // must go in after each pair that another zero follows. The payload is therefore longer than
    // the raw bytes, and stripping it must give them back.
    EXPECT_GT(payload.size(), raw.size());
    Bytes stripped(payload.size());
    std::size_t n = 0;
    StripEmulationPrevention(payload.data(), payload.size(), stripped.data(), &n);
    stripped.resize(n);
    EXPECT_EQ(stripped, raw);
}

// With no reference and no VUI of its own, the SPS gets a new VUI that holds timing and leaves the
// aspect ratio off.
TEST(RewriteSpsWithTiming, AddsTimingToAnSpsWithoutVui) {
    Bytes payload = Payload(*BuildSpsNal(Baseline720p()));
    auto rewritten = RewriteSpsWithTiming(payload.data(), static_cast<std::uint8_t>(payload.size()), 60, 1, 0, 0,
                                          nullptr);
    ASSERT_NE(rewritten, nullptr);
    SpsRecord r = ReadBack(Payload(*rewritten), SPS_FOR_MATROSKA);
    EXPECT_EQ(r.vui_parameters_present_flag, 1);
    EXPECT_EQ(r.vui.timing_info_present_flag, 1);
    EXPECT_EQ(r.vui.num_units_in_tick, 1u);
    EXPECT_EQ(r.vui.time_scale, 60u);
    // The Matroska reader reports a rate only when this flag is set, so the 30.0 below, 60 / (2 *
    // 1), depends on it.
    EXPECT_EQ(r.vui.fixed_frame_rate_flag, 1);
    EXPECT_EQ(r.vui.aspect_ratio_info_present_flag, 0);

    SpsSummary summary;
    Bytes again = Payload(*rewritten);
    ReadSpsSummary(again.data(), again.size(), summary, SPS_FOR_MATROSKA);
    EXPECT_EQ(summary.frame_rate, 30.0);
    EXPECT_EQ(summary.width, 1280);
    EXPECT_EQ(summary.height, 720);
}

// An SPS without a VUI takes the reference's, and with no reference it gets a bare one. An SPS
// that has a VUI keeps it and ignores the reference; only its timing is replaced, here 7 and 9 by
// 2 and 48.
TEST(RewriteSpsWithTiming, VuiComesFromTheSpsOrTheReference) {
    SpsRecord reference = Baseline720p();
    reference.vui_parameters_present_flag = 1;
    reference.vui.aspect_ratio_info_present_flag = 1;
    reference.vui.aspect_ratio_idc = 1;
    reference.vui.bitstream_restriction_flag = 1;
    reference.vui.max_dec_frame_buffering = 3;

    Bytes noVui = Payload(*BuildSpsNal(Baseline720p()));
    auto copied = RewriteSpsWithTiming(noVui.data(), static_cast<std::uint8_t>(noVui.size()), 50, 1, 0, 0, &reference);
    SpsRecord r = ReadBack(Payload(*copied));
    EXPECT_EQ(r.vui.aspect_ratio_idc, 1u);
    EXPECT_EQ(r.vui.max_dec_frame_buffering, 3u);
    EXPECT_EQ(r.vui.time_scale, 50u);

    auto mp4 = RewriteSpsWithTiming(noVui.data(), static_cast<std::uint8_t>(noVui.size()), 50, 1, 0, 0, nullptr,
                                    SPS_FOR_MP4);
    EXPECT_EQ(ReadBack(Payload(*mp4)).vui.aspect_ratio_info_present_flag, 0);

    SpsRecord own = Baseline720p();
    own.vui_parameters_present_flag = 1;
    own.vui.video_signal_type_present_flag = 1;
    own.vui.video_format = 2;
    own.vui.timing_info_present_flag = 1;
    own.vui.num_units_in_tick = 7;
    own.vui.time_scale = 9;
    Bytes withVui = Payload(*BuildSpsNal(own));
    auto kept = RewriteSpsWithTiming(withVui.data(), static_cast<std::uint8_t>(withVui.size()), 48, 2, 0, 0,
                                     &reference);
    SpsRecord k = ReadBack(Payload(*kept));
    EXPECT_EQ(k.vui.video_format, 2u);
    EXPECT_EQ(k.vui.aspect_ratio_info_present_flag, 0) << "the SPS's own VUI stays";
    EXPECT_EQ(k.vui.num_units_in_tick, 2u);
    EXPECT_EQ(k.vui.time_scale, 48u);
}

// Sizes are rounded up to whole macroblocks and stored less one: 1366 / 16 gives 86, stored as 85,
// and 1080 / 16 gives 68, stored as 67. Field-coded pictures count units of 32 lines, so 480 gives
// 15, stored as 14.
TEST(RewriteSpsWithTiming, PictureSizeInMacroblocks) {
    struct Case {
        unsigned frameMbsOnly, width, height;
        unsigned widthMinus1, heightMinus1, frameMbsOnlyAfter;
        int heightMinus1Before = -1;  // -1: the 720p SPS's own
    };
    // A size after cropping still needs the whole last macroblock row or
    // column: the slices code it.
    const Case cases[] = {
        {1, 1920, 1088, 119, 67, 1},
        {1, 1920, 1080, 119, 67, 1},
        {1, 854, 480, 53, 29, 1},
        {1, 1366, 768, 85, 47, 1},
        {0, 720, 480, 44, 14, 0},
        {0, 1920, 1080, 119, 33, 0, 33},  // already field-coded at 1088: stays so
        {0, 1920, 1080, 119, 67, 1},      // not a multiple of 32: coded as frames
        {1, 0, 0, 79, 44, 1},             // no size given: unchanged
    };
    for (const Case& c : cases) {
        SpsRecord r = Baseline720p();
        r.frame_mbs_only_flag = static_cast<std::uint8_t>(c.frameMbsOnly);
        // Without this the field-coded SPS would keep 45 map units, 1440 lines, which does not
        // match a 1080 picture. With 33 it has 34 * 32 = 1088 lines, the coded size of 1080, and
        // is left alone.
        if (c.heightMinus1Before >= 0) r.pic_height_in_map_units_minus1 = static_cast<std::uint32_t>(c.heightMinus1Before);
        Bytes payload = Payload(*BuildSpsNal(r));
        auto out = RewriteSpsWithTiming(payload.data(), static_cast<std::uint8_t>(payload.size()), 60, 1, c.width,
                                        c.height, nullptr);
        SpsRecord back = ReadBack(Payload(*out));
        EXPECT_EQ(back.pic_width_in_mbs_minus1, c.widthMinus1) << c.width << "x" << c.height;
        EXPECT_EQ(back.pic_height_in_map_units_minus1, c.heightMinus1) << c.width << "x" << c.height;
        EXPECT_EQ(back.frame_mbs_only_flag, c.frameMbsOnlyAfter) << c.width << "x" << c.height;
    }
}

// The two refusals differ: a profile the rewriter does not handle gives a null pointer, while a
// payload over the variant's limit throws. Callers have to deal with both.
TEST(RewriteSpsWithTiming, RefusesOtherProfilesAndLongPayloads) {
    SpsRecord r = Baseline720p();
    r.profile_idc = 118;
    Bytes payload = Payload(*BuildSpsNal(r));
    EXPECT_EQ(RewriteSpsWithTiming(payload.data(), static_cast<std::uint8_t>(payload.size()), 60, 1, 0, 0, nullptr),
              nullptr);

    Bytes longPayload = Payload(*BuildSpsNal(Baseline720p()));
    // 65 bytes is one over the Matroska limit of 64 and well within the 256 of the MP4 form. The
    // added zeros come after the end of the SPS and do not change its fields.
    longPayload.resize(65, 0);
    EXPECT_THROW(RewriteSpsWithTiming(longPayload.data(), 65, 60, 1, 0, 0, nullptr), BitstreamErr_t);
    EXPECT_NE(RewriteSpsWithTiming(longPayload.data(), 65, 60, 1, 0, 0, nullptr, SPS_FOR_MP4), nullptr);
}

}  // namespace
