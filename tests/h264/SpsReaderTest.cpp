/*
 * Tests the SPS and slice header readers on payloads built bit by bit. MakeSps turns an SpsShape
 * into bytes through BitString, so the expected values do not depend on the SPS writer. Summary
 * returns what ReadSpsSummary fills in, and ReadError turns a thrown BitstreamErr_t into a value
 * to compare. Many tests run the same bytes through the Matroska and MP4 variants, which differ in
 * cropping, frame rate and the payload length they accept.
 */
#include <gtest/gtest.h>

#include <optional>

#include "H264TestStreams.h"
#include "h264/SpsReader.h"
#include "util/BitReader.h"

namespace {

using h264test::BitString;
using h264test::Bytes;

// A hand-made SPS: the fields the tests vary, everything else minimal.
struct SpsShape {
    unsigned profile = 66;
    unsigned level = 30;
    // Sizes count macroblocks of 16 pixels, less one: (79 + 1) * 16 = 1280 wide and (44 + 1) * 16
    // = 720 high.
    unsigned widthMbsMinus1 = 79;
    unsigned heightMapUnitsMinus1 = 44;
    unsigned frameMbsOnly = 1;
    unsigned pocType = 2;
    unsigned pocCycle = 0;               // num_ref_frames_in_pic_order_cnt_cycle (type 1)
    bool cropping = false;
    unsigned cropBottom = 0;
    bool vui = false;
    std::optional<unsigned> cpbCntMinus1;  // NAL HRD block when set
    std::uint32_t numUnitsInTick = 0;     // timing when non-zero
    std::uint32_t timeScale = 0;
    unsigned fixedFrameRate = 0;
};

// Fields have no markers, so their order and conditions must follow the SPS syntax exactly: one
// bit too many or too few shifts everything after it. The result has no NAL header byte and no
// emulation prevention bytes.
Bytes MakeSps(const SpsShape& s) {
    BitString b;
    b.U(8, s.profile).U(8, 0).U(8, s.level).Ue(0);
    // Of the profiles used here only 100 has these chroma and scaling fields in its syntax;
    // another high profile would need them written too.
    if (s.profile == 100) b.Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 0);  // 4:2:0, 8 bit, no scaling matrix
    b.Ue(0).Ue(s.pocType);
    if (s.pocType == 0) b.Ue(2);
    if (s.pocType == 1) {
        b.U(1, 0).Se(-1).Se(2).Ue(s.pocCycle);
        // The offsets cycle through -1, 0, 1. The cast comes before the subtraction because 0u - 1
        // would wrap to a huge positive number.
        for (unsigned i = 0; i < s.pocCycle; ++i) b.Se(static_cast<int>(i % 3) - 1);
    }
    b.Ue(1).U(1, 0).Ue(s.widthMbsMinus1).Ue(s.heightMapUnitsMinus1).U(1, s.frameMbsOnly);
    // mb_adaptive_frame_field_flag exists only when field coding is allowed.
    if (!s.frameMbsOnly) b.U(1, 0);
    b.U(1, 1).U(1, s.cropping);
    // The order is left, right, top, bottom.
    if (s.cropping) b.Ue(0).Ue(0).Ue(0).Ue(s.cropBottom);
    b.U(1, s.vui);
    if (s.vui) {
        b.U(1, 0).U(1, 0).U(1, 0).U(1, 0);  // aspect, overscan, signal type, chroma location
        b.U(1, s.numUnitsInTick != 0);
        if (s.numUnitsInTick) b.U(32, s.numUnitsInTick).U(32, s.timeScale).U(1, s.fixedFrameRate);
        b.U(1, s.cpbCntMinus1.has_value());
        if (s.cpbCntMinus1) {
            b.Ue(*s.cpbCntMinus1).U(4, 0).U(4, 0);
            // The count is stored less one, so the loop includes its upper bound: a value of 31
            // writes 32 entries.
            for (unsigned i = 0; i <= *s.cpbCntMinus1; ++i) b.Ue(1000).Ue(2000).U(1, 0);
            b.U(5, 23).U(5, 23).U(5, 23).U(5, 24);
        }
        b.U(1, 0);                                // no VCL HRD
        if (s.cpbCntMinus1) b.U(1, 0);            // low_delay_hrd_flag
        b.U(1, 0).U(1, 0);                        // pic_struct, bitstream restriction
    }
    return b.Trailing().ToBytes();
}

SpsSummary Summary(const Bytes& sps, SpsVariant variant) {
    SpsSummary summary;
    ReadSpsSummary(sps.data(), sps.size(), summary, variant);
    return summary;
}

constexpr int kNoError = -1;

// The error thrown by the record reader, or kNoError.
int ReadError(const Bytes& sps, SpsVariant variant = SPS_FOR_MATROSKA) {
    SpsRecord record{};
    try {
        ReadSpsRecord(sps.data(), sps.size(), record, variant);
    } catch (BitstreamErr_t e) {
        // The enum value is returned as an int, so kNoError must stay different from the error
        // codes compared with it.
        return e;
    }
    return kNoError;
}

TEST(SpsReader, PictureSizeAndInterlacing) {
    struct Case {
        unsigned frameMbsOnly, heightMinus1;
        int height, interlaced;
    };
    // With frame_mbs_only 0 a map unit covers two macroblock rows, so (22 + 1) * 32 = 736 lines.
    for (Case c : {Case{1, 44, 720, 0}, Case{0, 22, 736, 1}}) {
        SpsShape shape;
        shape.frameMbsOnly = c.frameMbsOnly;
        shape.heightMapUnitsMinus1 = c.heightMinus1;
        for (SpsVariant variant : {SPS_FOR_MATROSKA, SPS_FOR_MP4}) {
            SpsSummary s = Summary(MakeSps(shape), variant);
            EXPECT_EQ(s.profile_idc, 66);
            EXPECT_EQ(s.level_idc, 30);
            EXPECT_EQ(s.width, 1280);
            EXPECT_EQ(s.height, c.height);
            EXPECT_EQ(s.interlaced, c.interlaced);
            EXPECT_EQ(s.fixed_frame_rate_flag, -1) << "no VUI: left as it was";
        }
    }
}

// Both variants report the coded height, (67 + 1) * 16 = 1088, and neither subtracts the crop. The
// MP4 form passes the raw offset on: 4 units, which are 8 lines in a 4:2:0 frame picture and would
// leave 1080. A value of -1 means the field was not filled in.
TEST(SpsReader, CodedHeightWithCroppingOnlyInTheMp4Form) {
    SpsShape shape;
    shape.profile = 100;
    shape.widthMbsMinus1 = 119;
    shape.heightMapUnitsMinus1 = 67;
    shape.cropping = true;
    shape.cropBottom = 4;
    SpsSummary mkv = Summary(MakeSps(shape), SPS_FOR_MATROSKA);
    EXPECT_EQ(mkv.width, 1920);
    EXPECT_EQ(mkv.height, 1088);
    EXPECT_EQ(mkv.cropping, -1);
    SpsSummary mp4 = Summary(MakeSps(shape), SPS_FOR_MP4);
    EXPECT_EQ(mp4.height, 1088);
    EXPECT_EQ(mp4.cropping, 1);
    EXPECT_EQ(mp4.crop_left, 0);
    EXPECT_EQ(mp4.crop_bottom, 4);

    shape.cropping = false;
    SpsSummary uncropped = Summary(MakeSps(shape), SPS_FOR_MP4);
    EXPECT_EQ(uncropped.cropping, 0);
    EXPECT_EQ(uncropped.crop_bottom, -1);
}

// The time scale counts fields, two per frame, so the rate is 60000 / (2 * 1001). The MP4 form
// reports it even when the rate is not fixed; the Matroska form reports it only with
// fixed_frame_rate_flag set.
TEST(SpsReader, FrameRateDiffersBetweenTheTwoForms) {
    SpsShape shape;
    shape.vui = true;
    shape.numUnitsInTick = 1001;
    shape.timeScale = 60000;

    SpsSummary mp4 = Summary(MakeSps(shape), SPS_FOR_MP4);
    EXPECT_DOUBLE_EQ(mp4.frame_rate, 60000.0 / 2002.0);
    EXPECT_EQ(mp4.fixed_frame_rate_flag, 0);

    SpsSummary variable;
    variable.frame_rate = 12.5;
    Bytes sps = MakeSps(shape);
    ReadSpsSummary(sps.data(), sps.size(), variable, SPS_FOR_MATROSKA);
    EXPECT_EQ(variable.frame_rate, 12.5) << "not fixed: the caller's value stays";

    shape.fixedFrameRate = 1;
    SpsSummary fixed = Summary(MakeSps(shape), SPS_FOR_MATROSKA);
    // This is 30000/1001 rounded to single precision, compared exactly; the MP4 rate above is
    // checked in double precision.
    EXPECT_EQ(fixed.frame_rate, 29.970029830932617);
    EXPECT_EQ(fixed.fixed_frame_rate_flag, 1);

    shape.numUnitsInTick = 0;  // a tick of no length gives no rate
    shape.timeScale = 50;
    // With a zero tick MakeSps clears the timing flag and writes neither number, so the reader
    // meets an SPS without timing.
    EXPECT_EQ(Summary(MakeSps(shape), SPS_FOR_MP4).frame_rate, 0.0);
}

// Profile 88 carries no chroma fields, yet the record must show 4:2:0, the value the standard
// infers. The width and height come later in the payload, so they match only if the reader skipped
// or read the chroma fields correctly.
TEST(SpsReader, ChromaFieldsOnlyForHighProfiles) {
    for (unsigned profile : {88u, 100u}) {
        SpsShape shape;
        shape.profile = profile;
        shape.widthMbsMinus1 = 44;
        SpsRecord record{};
        Bytes sps = MakeSps(shape);
        ReadSpsRecord(sps.data(), sps.size(), record);
        EXPECT_EQ(record.profile_idc, profile);
        EXPECT_EQ(record.chroma_format_idc, 1u);
        EXPECT_EQ(record.pic_width_in_mbs_minus1, 44u) << profile;
        EXPECT_EQ(record.pic_height_in_map_units_minus1, 44u) << profile;
    }
}

// For such a profile the reader neither throws nor writes: even profile_idc stays 0, and the
// caller's width survives.
TEST(SpsReader, UnhandledProfileLeavesTheSummary) {
    SpsShape shape;
    shape.profile = 83;
    SpsSummary s;
    s.width = 7;
    Bytes sps = MakeSps(shape);
    ReadSpsSummary(sps.data(), sps.size(), s, SPS_FOR_MP4);
    EXPECT_EQ(s.profile_idc, 0);
    EXPECT_EQ(s.width, 7);
}

// The Matroska form takes up to 64 bytes and the MP4 form up to 256. One byte more is an error,
// not a cut, even though the surplus is zero padding behind a complete SPS.
TEST(SpsReader, PayloadLengthLimits) {
    Bytes sps = MakeSps(SpsShape{});
    Bytes at64 = sps;
    at64.resize(64, 0);
    Bytes at65 = sps;
    at65.resize(65, 0);
    SpsSummary s;
    EXPECT_NO_THROW(ReadSpsSummary(at64.data(), at64.size(), s));
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(ReadError(at65, SPS_FOR_MATROSKA), BITSTREAM_EXHAUSTED);
    Bytes at256 = sps;
    at256.resize(256, 0);
    Bytes at257 = sps;
    at257.resize(257, 0);
    EXPECT_EQ(ReadError(at256, SPS_FOR_MP4), kNoError);
    EXPECT_EQ(ReadError(at257, SPS_FOR_MP4), BITSTREAM_EXHAUSTED);
}

TEST(SpsReader, TruncatedSpsKeepsWhatWasReached) {
    Bytes sps = MakeSps(SpsShape{});
    // The fourth byte holds 1, 1, 011 and 010, which are the frame number length, order count type
    // and reference frame count. The data thus ends just before the picture width, and fields from
    // there on keep their initial values.
    sps.resize(4);
    SpsSummary s;
    EXPECT_THROW(ReadSpsSummary(sps.data(), sps.size(), s), BitstreamErr_t);
    EXPECT_EQ(s.profile_idc, 66);
    EXPECT_EQ(s.level_idc, 30);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.interlaced, -1);
}

// The largest counts that fit are 32 HRD entries (stored as 31) and 255 order count offsets; one
// more must throw before anything is stored past the arrays.
TEST(SpsReader, CountsBeyondTheRecordArraysRejectTheSps) {
    SpsShape hrd;
    hrd.vui = true;
    hrd.cpbCntMinus1 = 31;
    EXPECT_EQ(ReadError(MakeSps(hrd), SPS_FOR_MP4), kNoError);
    hrd.cpbCntMinus1 = 32;
    EXPECT_EQ(ReadError(MakeSps(hrd), SPS_FOR_MP4), BITSTREAM_OUT_OF_RANGE);

    SpsShape poc;
    poc.pocType = 1;
    poc.pocCycle = 255;
    SpsRecord record{};
    Bytes sps = MakeSps(poc);
    ReadSpsRecord(sps.data(), sps.size(), record, SPS_FOR_MP4);
    // MakeSps gives index 254 the value 254 % 3 - 1 = 1. The width below comes after the offsets,
    // so it is right only if all 255 were consumed.
    EXPECT_EQ(record.offset_for_ref_frame[254], 1);
    EXPECT_EQ(record.offset_for_ref_frame[0], -1);
    EXPECT_EQ(record.pic_width_in_mbs_minus1, 79u);
    poc.pocCycle = 256;
    EXPECT_EQ(ReadError(MakeSps(poc), SPS_FOR_MP4), BITSTREAM_OUT_OF_RANGE);
}

TEST(SpsReader, ScalingListsDecodeIntoRasterOrder) {
    BitString b;
    b.U(8, 100).U(8, 0).U(8, 40).Ue(0).Ue(1).Ue(0).Ue(0).U(1, 0).U(1, 1);
    // List 0: 8+2=10, 10-1=9, then 0 ends the list: the rest repeat 9.
    b.U(1, 1).Se(2).Se(-1).Se(-9);
    // List 1: a first value of 0 selects the default matrix.
    b.U(1, 1).Se(-8);
    for (int i = 2; i < 6; ++i) b.U(1, 0);
    // List 6 (8x8): 16 + j, wrapping through 256 on the way.
    b.U(1, 1);
    // Each list is coded as differences from the previous value, starting from 8, so the first
    // delta here is 16 - 8 = 8.
    int last = 8;
    for (int j = 0; j < 64; ++j) {
        // The values are 16 + 4 * j modulo 256. At j = 60 that gives 0, which would end the list,
        // so 1 is sent instead.
        int value = (16 + 4 * j) % 256 == 0 ? 1 : (16 + 4 * j) % 256;
        int delta = value - last;
        // Deltas must lie in -128..127 and are added modulo 256. At j = 60 the step from 252 to 1
        // is -251, sent as 5.
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        b.Se(delta);
        last = value;
    }
    // List 7, the second 8x8 list, is absent.
    b.U(1, 0);
    b.Ue(0).Ue(2).Ue(1).U(1, 0).Ue(10).Ue(10).U(1, 1).U(1, 1).U(1, 0).U(1, 0);
    Bytes sps = b.Trailing().ToBytes();

    SpsRecord r{};
    ReadSpsRecord(sps.data(), sps.size(), r, SPS_FOR_MP4);
    EXPECT_EQ(r.seq_scaling_matrix_present_flag, 1);
    EXPECT_EQ(r.ScalingList4x4[0][0], 10);
    EXPECT_EQ(r.ScalingList4x4[0][1], 9);   // scan position 1
    EXPECT_EQ(r.ScalingList4x4[0][4], 9);   // scan position 2: the list ended, last repeats
    EXPECT_EQ(r.ScalingList4x4[0][15], 9);
    EXPECT_EQ(r.UseDefaultScalingMatrix4x4Flag[0], 0);
    EXPECT_EQ(r.UseDefaultScalingMatrix4x4Flag[1], 1);
    EXPECT_EQ(r.ScalingList8x8[0][0], 16);
    EXPECT_EQ(r.ScalingList8x8[0][8], 24);  // scan position 2 is raster 8
    EXPECT_EQ(r.ScalingList8x8[0][63], (16 + 4 * 63) % 256);
    EXPECT_EQ(r.pic_width_in_mbs_minus1, 10u);
    EXPECT_EQ(r.frame_mbs_only_flag, 1);
}

TEST(SliceHeaderStart, ReadsTheFirstFourFieldsOrFails) {
    SpsRecord sps{};
    sps.log2_max_frame_num_minus4 = 2;
    // frame_num takes log2_max_frame_num_minus4 + 4 = 6 bits, enough for 37. The reader gets that
    // width from the SPS, so the matching SPS must be read first.
    Bytes slice = BitString().Ue(0).Ue(7).Ue(0).U(6, 37).U(1, 1).ToBytes();
    SliceHeaderStart header;
    EXPECT_EQ(ReadSliceHeaderStart(slice.data(), slice.size(), sps, header), 1);
    EXPECT_EQ(header.slice_type, 7u);
    EXPECT_EQ(header.frame_num, 37u);

    // 00100 and 011 fill exactly one byte, so the third field is missing. The failed read must
    // leave neither the new values 3 and 2 nor the 7 of the call before.
    Bytes truncated = BitString().Ue(3).Ue(2).ToBytes();
    EXPECT_EQ(ReadSliceHeaderStart(truncated.data(), truncated.size(), sps, header), -1);
    EXPECT_EQ(header.slice_type, 0u);
    EXPECT_EQ(header.first_mb_in_slice, 0u);

    // Bytes of ones would parse as valid fields, so only the length of 501 can cause this failure.
    Bytes tooLong(501, 0xFF);
    EXPECT_EQ(ReadSliceHeaderStart(tooLong.data(), tooLong.size(), sps, header), -1);
}

}  // namespace
