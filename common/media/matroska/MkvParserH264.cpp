// H.264 video: parameter sets from the CodecPrivate and from the stream, the
// parameter sets put in front of key frames, the frame type from the NAL
// units, and the bytes handed on (start codes, length prefixes or bare).
#include <algorithm>
#include <cstring>
#include <numeric>

#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"
#include "log/FILELog.h"
#include "matroska/CMkvParser.h"
#include "util/BitReader.h"
#include "util/NalUnitIterator.h"
#include "util/StringHelpers.h"

namespace {
// Serves both ways: it is compared with the head of a frame or CodecPrivate to recognise a byte
// stream, and it is written in front of units when start codes are wanted.
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// An SPS above this size is passed over when sets are collected, not cut, because a cut parameter
// set could not be decoded.
constexpr std::uint32_t kMaxSps = 64;
constexpr std::uint32_t kMaxPps = 256;
// Bounds the avcC and Annex B blocks. The avcC form is the longer, with 11 bytes around the two
// sets, so SPS and PPS together may take at most 328 - 11 = 317 bytes.
constexpr std::uint32_t kMaxParameterBlock = 328;
// The frame type needs just the start of a slice header, so the bit reader is never given more of
// a slice than this.
constexpr std::uint32_t kSliceHeaderBytes = 500;
// NAL units looked at in one frame: far above the slices of any picture (one
// per macroblock row of an 8K picture), low enough that a hostile frame of
// tiny units cannot make the list large.
constexpr std::size_t kMaxNalUnitsPerFrame = 16384;

// The unit types ScanNalUnits keeps. Delimiters, filler and all other types are skipped and so
// never reach the output.
enum : std::uint8_t { NAL_SLICE = 1, NAL_IDR = 5, NAL_SEI = 6, NAL_SPS = 7, NAL_PPS = 8 };

// SPS NAL units of the camera's two picture sizes.
const std::uint8_t kBuiltInSps720p[] = {0x67, 0x42, 0x40, 0x1F, 0xA6, 0x80, 0x50, 0x05, 0xBA, 0x10, 0x00,
                                        0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC8, 0x40};
const std::uint8_t kBuiltInSps480p[] = {0x67, 0x42, 0x40, 0x1E, 0xA6, 0x80, 0xB4, 0x3D, 0xA1, 0x00,
                                        0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3C, 0x84};

// The size is tested first so that memcmp never reads past a short buffer. Only the four-byte form
// matches; data opening with 00 00 01 is treated as length-prefixed.
bool StartsWithStartCode(const std::uint8_t* data, std::uint32_t size) {
    return size >= 4 && std::memcmp(data, kStartCode, 4) == 0;
}

// Turns a frame duration in nanoseconds into a frame rate as a fraction. The listed durations are
// rounded forms of common rates that plain reduction would miss: 33366667 shares no factor with
// 1000000000, yet it stands for 30000/1001.
void FrameRateFromDefaultDuration(std::uint32_t duration, std::uint32_t& numerator, std::uint32_t& denominator) {
    if (duration >= 33333331 && duration <= 33333333) numerator = 30, denominator = 1;
    else if (duration == 33366666 || duration == 33366667) numerator = 30000, denominator = 1001;
    else if (duration == 40000000) numerator = 25, denominator = 1;
    else if (duration >= 41666663 && duration <= 41666667) numerator = 24, denominator = 1;
    else if (duration == 41708333) numerator = 24000, denominator = 1001;
    else if (duration == 66666666 || duration == 66666667) numerator = 15, denominator = 1;
    else if (duration == 80000000) numerator = 25, denominator = 2;
    else {
        // Any other duration is used as it is: 20000000 ns gives 1000000000/20000000, which is
        // 50/1 in lowest terms.
        numerator = 1000000000u;
        denominator = duration;
        ReduceFraction(numerator, denominator);
    }
}

// Two SPS that code the same pictures: every element outside the VUI agrees.
bool SameExceptVui(const SpsRecord& a, const SpsRecord& b) {
    // The arguments are bound as references to arrays, so sizeof gives the size of the whole array
    // and not that of a pointer.
    auto sameArray = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    if (a.profile_idc != b.profile_idc || a.constraint_set0_flag != b.constraint_set0_flag ||
        a.constraint_set1_flag != b.constraint_set1_flag || a.constraint_set2_flag != b.constraint_set2_flag ||
        a.constraint_set3_flag != b.constraint_set3_flag || a.constraint_set4_flag != b.constraint_set4_flag ||
        a.constraint_set5_flag != b.constraint_set5_flag || a.level_idc != b.level_idc ||
        a.seq_parameter_set_id != b.seq_parameter_set_id || a.chroma_format_idc != b.chroma_format_idc ||
        a.separate_colour_plane_flag != b.separate_colour_plane_flag ||
        a.bit_depth_luma_minus8 != b.bit_depth_luma_minus8 || a.bit_depth_chroma_minus8 != b.bit_depth_chroma_minus8 ||
        a.qpprime_y_zero_transform_bypass_flag != b.qpprime_y_zero_transform_bypass_flag ||
        a.seq_scaling_matrix_present_flag != b.seq_scaling_matrix_present_flag)
        return false;
    // The scaling lists mean something only when the flag is set, and the flags were found equal
    // above, so testing the one in a is enough.
    if (a.seq_scaling_matrix_present_flag &&
        (!sameArray(a.seq_scaling_list_present_flag, b.seq_scaling_list_present_flag) ||
         !sameArray(a.ScalingList4x4, b.ScalingList4x4) || !sameArray(a.ScalingList8x8, b.ScalingList8x8) ||
         !sameArray(a.UseDefaultScalingMatrix4x4Flag, b.UseDefaultScalingMatrix4x4Flag) ||
         !sameArray(a.UseDefaultScalingMatrix8x8Flag, b.UseDefaultScalingMatrix8x8Flag)))
        return false;
    if (a.log2_max_frame_num_minus4 != b.log2_max_frame_num_minus4 || a.pic_order_cnt_type != b.pic_order_cnt_type ||
        a.log2_max_pic_order_cnt_lsb_minus4 != b.log2_max_pic_order_cnt_lsb_minus4 ||
        a.delta_pic_order_always_zero_flag != b.delta_pic_order_always_zero_flag ||
        a.offset_for_non_ref_pic != b.offset_for_non_ref_pic ||
        a.offset_for_top_to_bottom_field != b.offset_for_top_to_bottom_field ||
        a.num_ref_frames_in_pic_order_cnt_cycle != b.num_ref_frames_in_pic_order_cnt_cycle)
        return false;
    // The count comes from the bitstream and is cut to the size of the array, so that the memcmp
    // stays inside both records. The counts were compared just above, so the one in a holds for b
    // too.
    std::uint32_t cycle = std::min<std::uint32_t>(a.num_ref_frames_in_pic_order_cnt_cycle, kMaxRefFramesInPocCycle);
    if (std::memcmp(a.offset_for_ref_frame, b.offset_for_ref_frame, cycle * sizeof a.offset_for_ref_frame[0]) != 0)
        return false;
    return a.max_num_ref_frames == b.max_num_ref_frames &&
           a.gaps_in_frame_num_value_allowed_flag == b.gaps_in_frame_num_value_allowed_flag &&
           a.pic_width_in_mbs_minus1 == b.pic_width_in_mbs_minus1 &&
           a.pic_height_in_map_units_minus1 == b.pic_height_in_map_units_minus1 &&
           a.frame_mbs_only_flag == b.frame_mbs_only_flag &&
           a.mb_adaptive_frame_field_flag == b.mb_adaptive_frame_field_flag &&
           a.direct_8x8_inference_flag == b.direct_8x8_inference_flag &&
           a.frame_cropping_flag == b.frame_cropping_flag && a.frame_crop_left_offset == b.frame_crop_left_offset &&
           a.frame_crop_right_offset == b.frame_crop_right_offset &&
           a.frame_crop_top_offset == b.frame_crop_top_offset &&
           a.frame_crop_bottom_offset == b.frame_crop_bottom_offset;
}

// An SPS NAL unit (header byte first) into `record`. Damaged: the SPS ran
// out or held a count larger than the record; what was read before stays.
ParseStatus ReadRecord(const std::uint8_t* nal, std::uint32_t size, SpsRecord& record) {
    // A unit of one byte is a header without a payload. Failed leaves the record untouched, unlike
    // Damaged, which may have filled part of it.
    if (size < 2) return ParseStatus::Failed;
    try {
        ReadSpsRecord(nal + 1, size - 1, record);
        return ParseStatus::Ok;
    } catch (BitstreamErr_t) {
        return ParseStatus::Damaged;
    }
}

// The summary fields of an SPS NAL unit. Damaged: the fields the reader
// reached before the damage hold what it found, the others keep their values.
ParseStatus FillSummary(const std::uint8_t* nal, std::uint32_t size, std::int32_t& profile, std::int32_t& level,
                        std::int32_t& width, std::int32_t& height, std::int32_t& interlaced, std::int32_t& fixedRate,
                        double& rate) {
    // The summary starts from the caller's values, so writing all fields back at the end keeps the
    // old value of each field that the reader did not reach.
    SpsSummary summary;
    summary.profile_idc = profile;
    summary.level_idc = level;
    summary.width = width;
    summary.height = height;
    summary.interlaced = interlaced;
    summary.fixed_frame_rate_flag = fixedRate;
    summary.frame_rate = rate;
    if (size < 2) return ParseStatus::Failed;
    ParseStatus status = ParseStatus::Ok;
    try {
        ReadSpsSummary(nal + 1, size - 1, summary);
    } catch (BitstreamErr_t) {
        status = ParseStatus::Damaged;
    }
    profile = summary.profile_idc;
    level = summary.level_idc;
    width = summary.width;
    height = summary.height;
    interlaced = summary.interlaced;
    fixedRate = summary.fixed_frame_rate_flag;
    rate = summary.frame_rate;
    return status;
}

// Copies at most `capacity` bytes and sets `length` to what was really stored, so a stored length
// never exceeds its buffer. The source must not overlap the buffer, as memcpy is used.
void Store(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& length, const std::uint8_t* bytes,
           std::uint32_t size) {
    length = std::min(size, capacity);
    std::memcpy(buffer, bytes, length);
}
}  // namespace

// Lists the units of one frame as offset and size, both counted from the NAL header byte and
// without the prefix or start code. The entries hold no bytes, so they are of use only together
// with the same `data`. A `prefixSize` of 0 selects start codes, any other value big-endian length
// prefixes of that many bytes.
void CMkvParser::ScanNalUnits(const std::uint8_t* data, std::uint32_t size, unsigned prefixSize, NalScan& scan) {
    scan.entries.clear();
    scan.lastSps = scan.lastPps = scan.firstSei = scan.firstIdr = scan.firstNonIdr = -1;
    scan.slices = 0;
    CNalUnitIterator it;
    it.Data = data;
    it.Size = size;
    it.PrefixSize = prefixSize;
    // A byte stream must be moved to its first start code before units can be taken. Without one
    // the scan stays empty, which HandleH264Frame treats as a frame without a picture.
    if (prefixSize == 0 && (size == 0 || !it.FindStartCode())) return;
    // Every NAL unit of the frame is looked at: SEI and delimiters before the
    // first slice must not hide it, and every slice is kept.
    while (it.NextNalUnit()) {
        // A length that runs past the frame is damage: the units before it
        // are kept, that one and what follows it are not.
        if (prefixSize != 0) {
            std::uint64_t length = 0;
            // The bytes are joined with the most significant first: 00 00 01 2C gives 300. The
            // 64-bit type leaves room for the shifts.
            for (unsigned i = 0; i < prefixSize; ++i) length = (length << 8) | data[it.UnitBegin + i];
            if (length > size - it.UnitHeader) break;
        }
        std::uint8_t type = static_cast<std::uint8_t>(it.NalUnitType);
        if (type != NAL_SLICE && type != NAL_IDR && type != NAL_SEI && type != NAL_SPS && type != NAL_PPS) continue;
        // Units without a single byte are dropped, so each entry has a size of at least 1.
        // DecideFrameType relies on this when it subtracts the header byte from an unsigned size.
        if (it.Position <= it.UnitHeader) continue;
        if (scan.entries.size() >= kMaxNalUnitsPerFrame) break;
        // The indexes kept in the scan count the entries of the list and not the units of the
        // frame, since skipped units take no number.
        int index = static_cast<int>(scan.entries.size());
        scan.entries.push_back({type, static_cast<std::uint32_t>(it.UnitHeader),
                                static_cast<std::uint32_t>(it.Position - it.UnitHeader)});
        // For parameter sets the last one of the frame is remembered, for SEI and slices the
        // first. A negative index means that the frame has none.
        switch (type) {
            case NAL_SPS: scan.lastSps = index; break;
            case NAL_PPS: scan.lastPps = index; break;
            case NAL_SEI: if (scan.firstSei < 0) scan.firstSei = index; break;
            case NAL_IDR: if (scan.firstIdr < 0) scan.firstIdr = index; ++scan.slices; break;
            case NAL_SLICE: if (scan.firstNonIdr < 0) scan.firstNonIdr = index; ++scan.slices; break;
        }
    }
}

// Finds the first usable SPS and PPS in the CodecPrivate, stores them in the track and settles
// whether its frames use start codes (0) or length prefixes (1). Failed leaves the format unset,
// and HandleH264Frame then judges it from the first frame.
ParseStatus CMkvParser::TakeParameterSetsFromCodecPrivate(MatroskaTrack& track) {
    std::uint8_t* cp = track.m_ucCodecPrivate;
    std::uint32_t length = track.m_uiCodecPrivateLen;
    // Byte 5 of an avcC record holds the SPS count and is read below without a further check.
    if (length <= 5) return ParseStatus::Failed;
    bool haveSps = false, havePps = false;
    int format;
    if (!StartsWithStartCode(cp, length)) {
        format = 1;  // avcC record
        // The count is in the low five bits, and the three above are reserved ones: 0xE1 means one
        // SPS. The bare count is written back, so the track's CodecPrivate itself is changed here.
        std::uint32_t spsCount = cp[5] & 0x1Fu;
        cp[5] = static_cast<std::uint8_t>(spsCount);
        std::uint32_t at = 6;
        for (std::uint32_t i = 0; i < spsCount; ++i) {
            // Both the two length bytes and the set they announce must lie inside the record
            // before they are read. An early return here leaves the two flags set further down as
            // they were.
            if (at + 2 > length) return ParseStatus::Failed;
            std::uint32_t size = (cp[at] << 8) | cp[at + 1];
            at += 2;
            if (at + size > length) return ParseStatus::Failed;
            // The first set that fits its buffer is taken. An empty or oversized one is stepped
            // over, so that a later one can still serve.
            if (!haveSps && size > 0 && size <= kMaxSps) {
                Store(track.m_ucPrivateCodecSPS, kMaxSps, track.m_uiPrivateCodecSPSLen, cp + at, size);
                haveSps = true;
            }
            at += size;
        }
        // The PPS count follows directly after the last SPS, so it can be found only by walking
        // over all of them, including those not wanted. It uses its whole byte, without a mask.
        if (at + 1 > length) return ParseStatus::Failed;
        std::uint32_t ppsCount = cp[at++];
        for (std::uint32_t i = 0; i < ppsCount; ++i) {
            if (at + 2 > length) return ParseStatus::Failed;
            std::uint32_t size = (cp[at] << 8) | cp[at + 1];
            at += 2;
            if (at + size > length) return ParseStatus::Failed;
            if (!havePps && size > 0 && size <= kMaxPps) {
                Store(track.m_ucPrivateCodecPPS, kMaxPps, track.m_uiPrivateCodecPPSLen, cp + at, size);
                havePps = true;
            }
            at += size;
        }
    } else {
        format = 0;  // Annex B byte stream
        NalScan scan;
        ScanNalUnits(cp, length, 0, scan);
        // Same choice as for the avcC record: the first SPS and the first PPS that fit, in
        // whatever order they come.
        for (const auto& unit : scan.entries) {
            if (unit.type == NAL_SPS && !haveSps && unit.size <= kMaxSps) {
                Store(track.m_ucPrivateCodecSPS, kMaxSps, track.m_uiPrivateCodecSPSLen, cp + unit.offset, unit.size);
                haveSps = true;
            }
            if (unit.type == NAL_PPS && !havePps && unit.size <= kMaxPps) {
                Store(track.m_ucPrivateCodecPPS, kMaxPps, track.m_uiPrivateCodecPPSLen, cp + unit.offset, unit.size);
                havePps = true;
            }
        }
    }
    // The flags are stored before the check, so a single set that was found is remembered even
    // when the call fails. PrepareParameterSets tests both before it uses either.
    m_bCodecPrivateSps = haveSps;
    m_bCodecPrivatePps = havePps;
    if (!haveSps || !havePps) return ParseStatus::Failed;
    // A damaged SPS is still the track's: its bytes are handed on as they
    // are, and the fields read before the damage describe it.
    const ParseStatus summary =
        FillSummary(track.m_ucPrivateCodecSPS, track.m_uiPrivateCodecSPSLen, track.m_iPrivateCodecSPSProfile,
                    track.m_iPrivateCodecSPSLevel, track.m_iPrivateCodecSPSWidth, track.m_iPrivateCodecSPSHeight,
                    track.m_iPrivateCodecSPSInterlaced, track.m_iPrivateCodecSPSFixedFrameRate,
                    track.m_dPrivateCodecSPSFrameRate);
    // This record outlives the call: DecideFrameType needs it to parse slice headers, and
    // PrepareParameterSets takes its VUI from it.
    const ParseStatus record = ReadRecord(track.m_ucPrivateCodecSPS, track.m_uiPrivateCodecSPSLen, m_codecPrivateSps);
    track.m_iNalFormat = format;
    m_analysis.nCodecPrivateForm = format;
    m_analysis.nCodecNalLengthSize = format == 1 ? static_cast<std::int32_t>(track.m_uiNalLengthSize) : 0;
    // From here on the format is settled, and HandleH264Frame no longer guesses it from a frame.
    m_bCodecPrivateParameterSets = true;
    return summary == ParseStatus::Ok && record == ParseStatus::Ok ? ParseStatus::Ok : ParseStatus::Damaged;
}

// Keeps the first SPS and the first PPS met in the frames; later ones are ignored. Each has its
// own flag, so the two may come from different frames. `frame` must be the buffer that m_nalScan
// was made from.
void CMkvParser::CaptureStreamParameterSets(MatroskaTrack& track, const std::uint8_t* frame) {
    for (const auto& unit : m_nalScan.entries) {
        if (unit.type == NAL_SPS && !m_bStreamSps && unit.size <= kMaxSps) {
            Store(track.m_ucH264SPS, kMaxSps, track.m_uiH264SPSLen, frame + unit.offset, unit.size);
            const ParseStatus record = ReadRecord(frame + unit.offset, unit.size, m_streamSps);
            FillSummary(frame + unit.offset, unit.size, track.m_iH264SPSProfile, track.m_iH264SPSLevel,
                        track.m_iH264SPSWidth, track.m_iH264SPSHeight, track.m_iH264SPSInterlaced,
                        track.m_iH264SPSFixedFrameRate, track.m_dH264SPSFrameRate);
            if (record != ParseStatus::Ok) {
                FILE_LOG(LOG_WARNING) << "CMkvParser: the first SPS in the frames of track " << track.m_uiTrackNumber
                                      << " is damaged; its fields read before the damage are kept";
            }
            // Set for a damaged SPS as well, so a later intact one does not replace it.
            m_bStreamSps = true;
        }
        if (unit.type == NAL_PPS && !m_bStreamPps && unit.size <= kMaxPps) {
            Store(track.m_ucH264PPS, kMaxPps, track.m_uiH264PPSLen, frame + unit.offset, unit.size);
            m_bStreamPps = true;
        }
    }
}

// The camera's built-in SPS stands in for the CodecPrivate SPS only when
// both code the same pictures; any other stream keeps its own SPS.
void CMkvParser::ChooseLengthPrefixedSps(MatroskaTrack& track, const std::uint8_t*& sps, std::uint32_t& spsLen) {
    // The track's own SPS is the answer unless every test below passes, so each early return
    // leaves a valid choice in place.
    sps = track.m_ucPrivateCodecSPS;
    spsLen = track.m_uiPrivateCodecSPSLen;
    const std::uint8_t* builtIn = nullptr;
    std::uint32_t builtInLen = 0;
    if (track.m_uiPixelWidth == 1280 && track.m_uiPixelHeight == 720) {
        builtIn = kBuiltInSps720p;
        builtInLen = sizeof kBuiltInSps720p;
    } else if (track.m_uiPixelWidth == 720 && track.m_uiPixelHeight == 480) {
        builtIn = kBuiltInSps480p;
        builtInLen = sizeof kBuiltInSps480p;
    }
    // Only the two picture sizes above have a built-in SPS.
    if (!builtIn) return;
    SpsRecord own{}, standIn{};
    if (ReadRecord(sps, spsLen, own) != ParseStatus::Ok || ReadRecord(builtIn, builtInLen, standIn) != ParseStatus::Ok)
        return;
    if (!SameExceptVui(own, standIn)) return;
    // The pointer may leave the function because the built-in bytes have static storage.
    sps = builtIn;
    spsLen = builtInLen;
}

// Chooses the SPS and PPS for the track's format and has the blocks built from them.
// HandleH264Frame calls it for each frame until m_bParameterSetsReady is set, so an early return
// only puts the work off to a later frame.
void CMkvParser::PrepareParameterSets(MatroskaTrack& track) {
    const std::uint8_t* sps = nullptr;
    const std::uint8_t* pps = nullptr;
    std::uint32_t spsLen = 0, ppsLen = 0;
    // Declared out here because `sps` may point to it until BuildParameterSetBlocks has copied the
    // bytes.
    std::uint8_t rewritten[kMaxSps];
    if (track.m_iNalFormat == 0) {
        // The sets can arrive in separate frames; nothing is built until both have been captured.
        if (!m_bStreamSps || !m_bStreamPps) return;
        sps = track.m_ucH264SPS;
        spsLen = track.m_uiH264SPSLen;
        pps = track.m_ucH264PPS;
        ppsLen = track.m_uiH264PPSLen;
        // The SPS is read again from the stored bytes. One that cannot be read whole counts as
        // having no VUI.
        bool streamHasVui =
            ReadRecord(sps, spsLen, m_streamSps) == ParseStatus::Ok && m_streamSps.vui_parameters_present_flag;
        if (m_bCodecPrivateSps && m_bCodecPrivatePps && !streamHasVui &&
            ReadRecord(track.m_ucPrivateCodecSPS, track.m_uiPrivateCodecSPSLen, m_codecPrivateSps) ==
                ParseStatus::Ok &&
            m_codecPrivateSps.vui_parameters_present_flag) {
            // Only the CodecPrivate SPS carries VUI: give the stream's SPS its
            // timing so that decoders downstream learn the frame rate.
            std::uint32_t numerator = 0, denominator = 0;
            FrameRateFromDefaultDuration(track.m_uiDefaultDuration, numerator, denominator);
            // Without a default duration there is no rate to write. The length goes to the
            // rewriter as a single byte, hence the limit of 255.
            if (track.m_uiDefaultDuration == 0 || spsLen < 2 || spsLen - 1 > 255) return;
            std::unique_ptr<RewrittenSps> result;
            try {
                // H.264 timing counts fields, two to a frame, so the numerator is doubled: 25/1 is
                // passed as 50 and 1. Even the largest numerator, 1000000000, fits in 32 bits when
                // doubled.
                result = RewriteSpsWithTiming(sps + 1, static_cast<std::uint8_t>(spsLen - 1), 2 * numerator,
                                              denominator, track.m_uiPixelWidth, track.m_uiPixelHeight,
                                              &m_codecPrivateSps);
            } catch (BitstreamErr_t) {
                // A stream SPS that cannot be read whole is handed on as it
                // is, without timing.
                return;
            }
            // The header byte is added to the rewritten payload, so the sum of both must fit the
            // buffer. Otherwise nothing is built from this frame.
            if (!result || result->length + 1 > kMaxSps || result->buffer.size() < result->length) return;
            // The rewriter works on the payload alone, so the header byte is put back: type 7
            // (SPS) with the highest reference priority.
            rewritten[0] = 0x67;
            std::memcpy(rewritten + 1, result->buffer.data(), result->length);
            sps = rewritten;
            spsLen = result->length + 1;
        }
    } else if (track.m_iNalFormat == 1) {
        if (!m_bCodecPrivateSps || !m_bCodecPrivatePps) return;
        ChooseLengthPrefixedSps(track, sps, spsLen);
        pps = track.m_ucPrivateCodecPPS;
        ppsLen = track.m_uiPrivateCodecPPSLen;
    } else {
        return;
    }
    BuildParameterSetBlocks(track, sps, spsLen, pps, ppsLen);
}

// Stores the chosen sets and builds two blocks from them, an avcC record and an Annex B sequence.
// When it returns false, nothing has been written and m_bParameterSetsReady keeps its value.
bool CMkvParser::BuildParameterSetBlocks(MatroskaTrack& track, const std::uint8_t* sps, std::uint32_t spsLen,
                                         const std::uint8_t* pps, std::uint32_t ppsLen) {
    // At least four SPS bytes are needed because bytes 1 to 3 are copied into the avcC header. The
    // 11 is the avcC overhead: six bytes up to the SPS count, two for the SPS length, one for the
    // PPS count and two for the PPS length.
    if (track.m_ullTrackType != MKV_TRACK_VIDEO || spsLen < 4 || spsLen > kMaxSps || ppsLen == 0 || ppsLen > kMaxPps ||
        spsLen + ppsLen + 11 > kMaxParameterBlock)
        return false;
    std::uint8_t spsCopy[kMaxSps];
    std::memcpy(spsCopy, sps, spsLen);  // `sps` may be one of the buffers written below
    // The stream and CodecPrivate variants get the same bytes, so whichever pair is read later,
    // the sets agree.
    Store(track.m_ucFixedH264SPS, kMaxSps, track.m_uiFixedH264SPSLen, spsCopy, spsLen);
    Store(track.m_ucFixedPrivateCodecSPS, kMaxSps, track.m_uiFixedPrivateCodecSPSLen, spsCopy, spsLen);
    Store(track.m_ucFixedH264PPS, kMaxPps, track.m_uiFixedH264PPSLen, pps, ppsLen);
    Store(track.m_ucFixedPrivateCodecPPS, kMaxPps, track.m_uiFixedPrivateCodecPPSLen, pps, ppsLen);

    std::uint8_t* avcC = track.m_ucAvcC;
    std::uint32_t at = 0;
    // The avcC header: version 1, then profile, compatibility flags and level, which are bytes 1
    // to 3 of the SPS.
    avcC[at++] = 1;
    avcC[at++] = spsCopy[1];
    avcC[at++] = spsCopy[2];
    avcC[at++] = spsCopy[3];
    // Six reserved ones and the value 3, which announces length prefixes of four bytes. This
    // matches the prefixes Append writes, whatever length size the source track used.
    avcC[at++] = 0xFF;
    // Three reserved ones and a count of one SPS.
    avcC[at++] = 0xE1;
    avcC[at++] = static_cast<std::uint8_t>(spsLen >> 8);
    avcC[at++] = static_cast<std::uint8_t>(spsLen);
    std::memcpy(avcC + at, spsCopy, spsLen);
    at += spsLen;
    avcC[at++] = 1;
    avcC[at++] = static_cast<std::uint8_t>(ppsLen >> 8);
    avcC[at++] = static_cast<std::uint8_t>(ppsLen);
    std::memcpy(avcC + at, pps, ppsLen);
    // With an SPS of 21 bytes and a PPS of 4 this gives 21 + 4 + 11 = 36 bytes; the Annex B block
    // below takes 21 + 4 + 8 = 33.
    track.m_uiAvcCLen = at + ppsLen;

    std::uint8_t* annexB = track.m_ucAnnexB;
    std::memcpy(annexB, kStartCode, 4);
    std::memcpy(annexB + 4, spsCopy, spsLen);
    std::memcpy(annexB + 4 + spsLen, kStartCode, 4);
    std::memcpy(annexB + 8 + spsLen, track.m_ucFixedH264PPS, ppsLen);
    track.m_uiAnnexBLen = spsLen + ppsLen + 8;
    // Ends the calls to PrepareParameterSets from HandleH264Frame, so these blocks stay in use for
    // the frames that follow.
    m_fileInfo.m_bParameterSetsReady = true;
    return true;
}

// Settles m_frameType and m_identMethod from the scan. An IDR slice decides first, then the header
// of the first other slice, then the presence of SEI; a frame with none of them becomes a delta
// frame.
void CMkvParser::DecideFrameType(const std::uint8_t* frame) {
    // A type already known is kept, except one taken from the SimpleBlock flag, which is judged
    // anew from the NAL units.
    if (m_frameType != UNDEF_FRAME && m_identMethod != SIMPLE_BLOCK_FLAG) return;
    if (m_nalScan.firstIdr >= 0) {
        m_frameType = KEY_FRAME;
        m_identMethod = IDR_NAL_UNIT;
    } else if (m_nalScan.firstNonIdr >= 0) {
        const NalEntry& slice = m_nalScan.entries[static_cast<std::size_t>(m_nalScan.firstNonIdr)];
        SliceHeaderStart header;
        // The header byte is left out. The scan keeps no empty units, so the subtraction cannot
        // wrap.
        std::uint32_t length = std::min(slice.size - 1, kSliceHeaderBytes);
        // A negative result means the header could not be read; the half-filled one is then
        // replaced by a default one.
        if (ReadSliceHeaderStart(frame + slice.offset + 1, length, m_codecPrivateSps, header) < 0) header = {};
        // Slice types 5 to 9 repeat 0 to 4 and add that all slices of the picture share the type,
        // so 7 and 2 both mean I.
        std::uint32_t sliceType = header.slice_type % 5;
        // For these frames the number of the slice type itself is stored as the identification
        // method.
        m_identMethod = static_cast<KEY_FRAME_IDENT_METHOD>(sliceType);
        m_frameType = sliceType == I_SLICE_TYPE ? KEY_FRAME : DELTA_FRAME;
        if (sliceType == I_SLICE_TYPE) ++m_analysis.nNonIdrIFrames;
        if (sliceType == P_SLICE_TYPE) ++m_analysis.nPFrames;
        if (sliceType == B_SLICE_TYPE) ++m_analysis.nBFrames;
    } else if (m_nalScan.firstSei >= 0) {
        m_frameType = KEY_FRAME;
        m_identMethod = SEI_NAL_UNIT;
    } else {
        m_frameType = DELTA_FRAME;
    }
}

// Counts of what key frames carry, for the validation report.
void CMkvParser::CountKeyFrame(MatroskaTrack& track, bool startCodes) {
    (void)track;
    // These flags tell only that a unit is somewhere in the frame. That is enough for the start
    // code branch; the other branch also looks at the order.
    bool sps = m_nalScan.lastSps >= 0, pps = m_nalScan.lastPps >= 0;
    bool idr = m_nalScan.firstIdr >= 0, nonIdr = m_nalScan.firstNonIdr >= 0;
    bool counted = false;
    if (startCodes) {
        if (m_frameType != KEY_FRAME || m_uiVideoFrames == 0) return;
        counted = true;
        if (sps && pps && idr) ++m_analysis.nKeyFramesSpsPpsIdr;
        else if (sps && pps && nonIdr) ++m_analysis.nKeyFramesSpsPpsNonIdr;
        else if (pps && idr) ++m_analysis.nKeyFramesPpsIdr;
        else if (idr && !pps) ++m_analysis.nKeyFramesIdrNoPps;
    } else {
        // What length-prefixed key frames carry in front of them is told by
        // the order of the NAL units: the parameter sets met since the last
        // picture (in this frame or in frames of their own), then the
        // picture's first slice. The later slices of a picture add nothing.
        for (const auto& unit : m_nalScan.entries) {
            if (unit.type == NAL_SLICE || unit.type == NAL_IDR) break;
            // The list outlives the call, so sets sent in a frame of their own are still there
            // when the picture they belong to arrives.
            if (unit.type == NAL_SPS) m_vecNalSummary.emplace_back(7, DELTA_FRAME);
            if (unit.type == NAL_PPS) m_vecNalSummary.emplace_back(8, DELTA_FRAME);
        }
        // No picture yet: the collected sets wait for the next frame.
        if (m_nalScan.slices == 0) return;
        int kind = nonIdr ? 1 : 5;
        m_vecNalSummary.emplace_back(kind, m_frameType);
        if (m_frameType != KEY_FRAME) {
            // Sets in front of a delta picture must not be credited to a later key frame.
            m_vecNalSummary.clear();
            return;
        }
        counted = true;
        auto& list = m_vecNalSummary;
        bool matched = true;
        // The list ends with the picture itself, so its length shows what came before it: 7, 8, 5
        // is an IDR picture with SPS and PPS, a lone 5 one with neither. PPS and a picture is a
        // known pattern too, but raises no counter.
        if (list.size() == 1 && kind == 5) ++m_analysis.nKeyFramesIdrNoPps;
        else if (list.size() == 1 && kind == 1) ++m_analysis.nNonIdrIFrames;
        else if (list.size() == 2 && list[0].first == 8) {
        } else if (list.size() == 3 && list[0].first == 7 && list[1].first == 8 && kind == 5) ++m_analysis.nKeyFramesSpsPpsIdr;
        else if (list.size() == 3 && list[0].first == 7 && list[1].first == 8 && kind == 1) ++m_analysis.nKeyFramesSpsPpsNonIdr;
        else matched = false;
        if (matched) list.clear();
    }
    if (!counted) return;
    // Keyed by time, so a second key frame at the same time replaces the entry of the first.
    m_mapKeyFrames[m_dFrameTime] = m_identMethod;
    std::int32_t number = static_cast<std::int32_t>(m_uiVideoFrames);
    // A negative number means there was no key frame before, so there is no distance to measure.
    // Key frames at pictures 30 and 60 give a distance of 30.
    if (m_iLastKeyFrameNumber >= 0) {
        m_iLastKeyDistance = number - m_iLastKeyFrameNumber;
        m_iMinKeyDistance = std::min(m_iMinKeyDistance, m_iLastKeyDistance);
        m_iMaxKeyDistance = std::max(m_iMaxKeyDistance, m_iLastKeyDistance);
    }
    m_iLastKeyFrameNumber = number;
}

// Takes one frame from raw bytes to delivery: scan the units, capture and prepare parameter sets,
// decide the type, count, and pass the frame on. The order matters, since each step reads what the
// ones before it left in m_nalScan, m_frameType and the track. False means the frame held no
// picture.
bool CMkvParser::HandleH264Frame(MatroskaTrack& track) {
    const std::uint8_t* frame = m_rawFrame.data();
    const std::uint32_t size = m_uiFrameSize;
    // Reached when the CodecPrivate did not settle the format. The first frame decides it for the
    // whole track; the flag set here means only that the format is known, not that sets were
    // found.
    if (!m_bCodecPrivateParameterSets) {
        track.m_iNalFormat = StartsWithStartCode(frame, size) ? 0 : 1;
        m_bCodecPrivateParameterSets = true;
        m_analysis.nCodecPrivateForm = track.m_iNalFormat;
        m_analysis.nCodecNalLengthSize =
            track.m_iNalFormat == 0 ? 0 : static_cast<std::int32_t>(track.m_uiNalLengthSize);
    }
    // A length-prefixed track's frame may still hold start codes.
    bool startCodes = track.m_iNalFormat == 0 || StartsWithStartCode(frame, size);
    // Zero tells ScanNalUnits to look for start codes. A track that gives no length size is read
    // with prefixes of four bytes.
    unsigned prefix = startCodes ? 0 : (track.m_uiNalLengthSize ? track.m_uiNalLengthSize : 4);
    ScanNalUnits(frame, size, prefix, m_nalScan);
    if (m_nalScan.entries.empty()) {
        // The frame is taken out of the picture count, which also numbers the key frames.
        --m_uiVideoFrames;
        return false;
    }
    // Must come before PrepareParameterSets, which for a start code track builds from the sets
    // captured here.
    if (startCodes) CaptureStreamParameterSets(track, frame);
    if (!m_fileInfo.m_bParameterSetsReady) PrepareParameterSets(track);
    DecideFrameType(frame);
    // Runs before the check for slices below, because parameter sets in a frame of their own have
    // to be noted for the next picture.
    CountKeyFrame(track, startCodes);

    // A frame without a slice (parameter sets, SEI) is not a picture: it is
    // neither delivered nor counted.
    if (m_nalScan.slices == 0) {
        --m_uiVideoFrames;
        // DecideFrameType may have marked a frame with SEI alone as a key frame. Back at
        // undefined, the type no longer stops DecideFrameType from judging.
        if (m_nalScan.firstSei >= 0) m_frameType = UNDEF_FRAME;
        return false;
    }
    bool isKey = m_frameType == KEY_FRAME;
    // Only slice units are summed, without their prefixes, so the sizes in the report leave out
    // parameter sets and SEI.
    std::uint32_t sliceBytes = 0;
    for (const auto& unit : m_nalScan.entries)
        if (unit.type == NAL_SLICE || unit.type == NAL_IDR) sliceBytes += unit.size;
    if (isKey) ++m_analysis.nKeyFrames;
    else ++m_analysis.nNonKeyFrames;
    m_analysis.llVideoBytes += sliceBytes;
    m_analysis.nLargestVideoFrame = std::max(m_analysis.nLargestVideoFrame, sliceBytes);

    // Outside playback the frame is passed on with its bytes as read; only playback pays for
    // building a new one.
    if (m_mode != PARSING_FOR_PLAYBACK) return UseVideoFrame(track, frame, size, isKey);
    FormOutput(track, frame);
    return UseVideoFrame(track, m_outputFrame.data(), m_uiOutputLength, isKey);
}

// Adds one unit to the output frame, with a start code, a four-byte length or nothing in front, as
// the output flags say. `bytes` must not point into m_outputFrame, which may grow here.
void CMkvParser::Append(const std::uint8_t* bytes, std::uint32_t length, bool withPrefix) {
    // An empty unit gets no prefix either, so an absent parameter set leaves no trace in the
    // output.
    if (length == 0) return;
    // Room for a prefix is reserved even if none is written.
    std::size_t need = m_uiOutputLength + length + 4;
    // At least doubling the buffer keeps the number of reallocations small over many units. The
    // write pointer is taken only afterwards, because growing may move the buffer.
    if (m_outputFrame.size() < need) m_outputFrame.Grow(std::max(need, m_outputFrame.size() * 2));
    std::uint8_t* out = m_outputFrame.data() + m_uiOutputLength;
    if (withPrefix && m_bStartCodes) {
        std::memcpy(out, kStartCode, 4);
        out += 4;
        m_uiOutputLength += 4;
    } else if (withPrefix && m_bLengthPrefixes) {
        // Big-endian, as in avcC streams: a length of 300 is written as 00 00 01 2C.
        out[0] = static_cast<std::uint8_t>(length >> 24);
        out[1] = static_cast<std::uint8_t>(length >> 16);
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        out += 4;
        m_uiOutputLength += 4;
    }
    std::memcpy(out, bytes, length);
    m_uiOutputLength += length;
}

// Builds the playback frame from the slices in m_nalScan, in their order, with parameter sets in
// front of key frames. Sets and SEI found in the frame itself are not copied. Bare output, with
// neither start codes nor lengths, gets slices alone.
void CMkvParser::FormOutput(MatroskaTrack& track, const std::uint8_t* frame) {
    m_uiOutputLength = 0;
    if (m_frameType == KEY_FRAME && (m_bStartCodes || m_bLengthPrefixes)) {
        // The parameter sets in use; where none were prepared, the track's
        // own. A joined file coded with other sets than the track's gives its
        // own. An empty set is never written.
        const MkvJoinedPart* part = PartHolding(m_ullBlockPosition);
        const bool partSets = part != nullptr && !part->sps.empty() && !part->pps.empty();
        const MkvParameterSets sets = partSets ? MkvParameterSets{part->sps, part->pps} : MkvParameterSetsOf(track);
        if (m_bStartCodes) {
            // The decoder keeps the sets it was given last: the first key
            // frame of a joined file coded with others gives it that file's.
            const bool other = !std::ranges::equal(sets.sps, m_givenSps) || !std::ranges::equal(sets.pps, m_givenPps);
            // Each set has its own switch, but a pending request or a change in either set writes
            // both. `other` is worked out beforehand because AppendParameterSet updates
            // m_givenSps, which would hide the change from the PPS line.
            if (m_bSpsOnKeyFrames || m_bParameterSetsPending || other) AppendParameterSet(sets.sps, m_givenSps);
            if (m_bPpsOnKeyFrames || m_bParameterSetsPending || other) AppendParameterSet(sets.pps, m_givenPps);
        } else if (track.m_uiAvcCLen > 0 && !partSets) {
            // Length-prefixed output carries the sets on each key frame, without asking the
            // switches. The prepared sets are used once an avcC record exists and no joined part
            // brings its own.
            Append(track.m_ucFixedPrivateCodecSPS, track.m_uiFixedPrivateCodecSPSLen, true);
            Append(track.m_ucFixedPrivateCodecPPS, track.m_uiFixedPrivateCodecPPSLen, true);
        } else {
            Append(sets.sps.data(), std::uint32_t(sets.sps.size()), true);
            Append(sets.pps.data(), std::uint32_t(sets.pps.size()), true);
        }
        m_bParameterSetsPending = false;
    } else if (m_frameType == KEY_FRAME) {
        m_bParameterSetsPending = false;
    }
    for (const auto& unit : m_nalScan.entries) {
        if (unit.type == NAL_SLICE || unit.type == NAL_IDR) Append(frame + unit.offset, unit.size, true);
    }
}

// Writes a set and remembers it as the last one given, for the comparison in FormOutput. `set`
// must not be a view of `given`, which is overwritten.
void CMkvParser::AppendParameterSet(std::span<const std::uint8_t> set, std::vector<std::uint8_t>& given) {
    Append(set.data(), std::uint32_t(set.size()), true);
    given.assign(set.begin(), set.end());
}

// Picks the best sets the track has: the prepared ones, then those met in the stream, then those
// of the CodecPrivate. The result only views the track's buffers, so it must not outlive the track
// or be kept while they are rewritten.
MkvParameterSets MkvParameterSetsOf(const MatroskaTrack& track) {
    // A length beyond its buffer (a record filled elsewhere) is cut to it.
    const auto set = [](const auto& buffer, std::uint32_t length) {
        // `buffer` is a reference to an array, so sizeof is its full capacity.
        return std::span<const std::uint8_t>(buffer, std::min<std::size_t>(length, sizeof buffer));
    };
    MkvParameterSets sets{set(track.m_ucFixedH264SPS, track.m_uiFixedH264SPSLen),
                          set(track.m_ucFixedH264PPS, track.m_uiFixedH264PPSLen)};
    // SPS and PPS fall back separately, so the two may come from different sources. If all sources
    // are empty, the span stays empty and Append writes nothing for it.
    if (sets.sps.empty()) sets.sps = set(track.m_ucH264SPS, track.m_uiH264SPSLen);
    if (sets.sps.empty()) sets.sps = set(track.m_ucPrivateCodecSPS, track.m_uiPrivateCodecSPSLen);
    if (sets.pps.empty()) sets.pps = set(track.m_ucH264PPS, track.m_uiH264PPSLen);
    if (sets.pps.empty()) sets.pps = set(track.m_ucPrivateCodecPPS, track.m_uiPrivateCodecPPSLen);
    return sets;
}
