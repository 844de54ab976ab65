// Stream formats from configuration data: the SPS of a kvzgen recording and
// of written parameter sets, bounded copies, and the AAC configuration.
#include <gtest/gtest.h>

#include "KVZFixtures.h"
#include "KVZStreamReaders.h"
#include "h264/SpsWriter.h"

using kvzparse::KVZVideoConfigResult;
using kvzparse::KVZVideoFormat;
using kvzparse::ReadKVZVideoConfig;

namespace {

// Writes one parameter set as the reader expects it: a four-byte length, high byte first, then the
// bytes of the set. A set of 300 bytes starts with 00 00 01 2C. Calls append, so the order of
// calls is the order of the sets.
void AppendSet(std::vector<std::uint8_t>& config, const std::vector<std::uint8_t>& set) {
    const auto n = std::uint32_t(set.size());
    for (int shift = 24; shift >= 0; shift -= 8) config.push_back(std::uint8_t(n >> shift));
    config.insert(config.end(), set.begin(), set.end());
}

// The buffer is larger than needed at first. WriteSps fills it from the second byte on, after the
// NAL header 0x67, and its return value cuts the vector to the header plus the bytes written.
std::vector<std::uint8_t> SpsNal(const SpsRecord& record) {
    std::vector<std::uint8_t> nal(200);
    nal[0] = 0x67;
    nal.resize(1 + WriteSps(record, nal.data() + 1, nal.size() - 1));
    return nal;
}

// Value initialization leaves the other fields zero, so a test sets only what it checks. Left
// unchanged, the two size fields describe one macroblock, 16 by 16.
SpsRecord BaseSps() {
    SpsRecord sps{};
    sps.profile_idc = 66;
    sps.level_idc = 31;
    sps.frame_mbs_only_flag = 1;
    sps.direct_8x8_inference_flag = 1;
    sps.max_num_ref_frames = 1;
    return sps;
}

TEST(KVZVideoConfig, KvzgenRecordingSequenceHeader) {
    const auto recording = splittertest::MakeRecording("parse-plain", "--two-cameras --two-audio --video2-start 0.5", "");
    const kvz::ManifestEntry* config = nullptr;
    // Keeps the first match only. The pointer refers into recording.manifest, so the recording has
    // to outlive it.
    for (const auto& e : recording.manifest)
        if (!config && e.kind == kvz::EntryKind::Box && e.streamId == 1 && e.flags == 1) config = &e;
    ASSERT_NE(config, nullptr);
    // The SPS length starts 24 bytes into the box, so the same 24 come off the size passed below.
    const std::uint8_t* payload = recording.bytes.data() + config->offset + 24;
    KVZVideoFormat format;
    ASSERT_EQ(ReadKVZVideoConfig(payload, config->size - 24, format), KVZVideoConfigResult::Parsed);
    EXPECT_EQ(format.nProfile, 100);
    EXPECT_EQ(format.nWidth, 160);
    EXPECT_EQ(format.nHeight, 128) << "coded size: cropping is not applied";
    EXPECT_EQ(format.bInterlaced, 0);
    // The 4 extra bytes are two-byte lengths, one ahead of each set, which puts the first SPS byte
    // at index 2.
    ASSERT_EQ(format.seqHeader.size(), format.sps.size() + format.pps.size() + 4);
    EXPECT_EQ(format.seqHeader[2], 0x67);
}

TEST(KVZVideoConfig, PictureSizeRateAndInterlacingFromTheSps) {
    SpsRecord hd = BaseSps();
    // (79 + 1) * 16 = 1280 wide and (44 + 1) * 16 = 720 high.
    hd.pic_width_in_mbs_minus1 = 79;
    hd.pic_height_in_map_units_minus1 = 44;
    hd.frame_cropping_flag = 1;
    // Four crop units of two rows would leave 712 rows; the expected 720 shows that the crop is
    // ignored.
    hd.frame_crop_bottom_offset = 4;
    hd.vui_parameters_present_flag = 1;
    hd.vui.timing_info_present_flag = 1;
    // A frame lasts two ticks, so the rate is 60000 / (2 * 1001) = 29.97 and the expected
    // denominator is 2002.
    hd.vui.time_scale = 60000;
    hd.vui.num_units_in_tick = 1001;
    hd.vui.fixed_frame_rate_flag = 1;
    std::vector<std::uint8_t> config;
    AppendSet(config, SpsNal(hd));
    AppendSet(config, {0x68, 0xCE, 0x38, 0x80});
    KVZVideoFormat format;
    ASSERT_EQ(ReadKVZVideoConfig(config.data(), config.size(), format), KVZVideoConfigResult::Parsed);
    EXPECT_EQ(format.nWidth, 1280);
    EXPECT_EQ(format.nHeight, 720);
    EXPECT_EQ(format.bInterlaced, 0);
    EXPECT_NEAR(format.fFrameRate, 29.97f, 0.001f);
    EXPECT_EQ(format.ulFrameRateNum, 60000u);
    EXPECT_EQ(format.ulFrameRateDen, 2002u);
    EXPECT_EQ(format.pps, (std::vector<std::uint8_t>{0x68, 0xCE, 0x38, 0x80}));

    SpsRecord fields = BaseSps();
    fields.pic_width_in_mbs_minus1 = 44;
    fields.pic_height_in_map_units_minus1 = 29;
    // Map units now cover a pair of field macroblocks, which doubles the height: (29 + 1) * 16 * 2
    // = 960.
    fields.frame_mbs_only_flag = 0;
    config.clear();
    AppendSet(config, SpsNal(fields));
    // Reuses the format filled above, so the zero rate expected below also proves that the earlier
    // 60000 does not survive a second call.
    ASSERT_EQ(ReadKVZVideoConfig(config.data(), config.size(), format), KVZVideoConfigResult::Parsed);
    EXPECT_EQ(format.nHeight, 960);
    EXPECT_EQ(format.bInterlaced, 1);
    EXPECT_EQ(format.ulFrameRateNum, 0u) << "no timing, no rate";
    // No PPS: the default payload follows the SPS in the sequence header.
    std::vector<std::uint8_t> header = {0, std::uint8_t(format.sps.size())};
    header.insert(header.end(), format.sps.begin(), format.sps.end());
    header.insert(header.end(), {0x00, 0x03, 0xCE, 0x3C, 0x80});
    EXPECT_EQ(format.seqHeader, header);
}

TEST(KVZVideoConfig, SetsThatAreMissingOrDoNotFitTakeTheDefaults) {
    const auto sps = SpsNal(BaseSps());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> config;
        KVZVideoConfigResult result;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, KVZVideoConfigResult::UseDefaults});
    cases.push_back({"length only", {0, 0, 0}, KVZVideoConfigResult::UseDefaults});
    cases.push_back({"zero length", {0, 0, 0, 0}, KVZVideoConfigResult::UseDefaults});
    cases.push_back({"length past the data", {0, 0, 0, 9, 0x67, 66}, KVZVideoConfigResult::UseDefaults});
    std::vector<std::uint8_t> notSps;
    AppendSet(notSps, {0x68, 0xCE});
    cases.push_back({"first set not an SPS", notSps, KVZVideoConfigResult::UseDefaults});
    std::vector<std::uint8_t> longSps;
    std::vector<std::uint8_t> big = sps;
    // Padding keeps 0x67 in front, so the length is what rules this set out.
    big.resize(65, 0x80);
    AppendSet(longSps, big);
    cases.push_back({"SPS of 65 bytes", longSps, KVZVideoConfigResult::UseDefaults});
    std::vector<std::uint8_t> longPps;
    AppendSet(longPps, sps);
    // A usable SPS comes first, so the oversized PPS alone sends the whole configuration to the
    // defaults.
    AppendSet(longPps, std::vector<std::uint8_t>(257, 0x68));
    cases.push_back({"PPS of 257 bytes", longPps, KVZVideoConfigResult::UseDefaults});
    std::vector<std::uint8_t> cut;
    // Ends right after the level byte, before the first coded field. The set itself fits its
    // length, hence Failed and not UseDefaults.
    AppendSet(cut, {0x67, 66, 0, 31});
    cases.push_back({"SPS cut short", cut, KVZVideoConfigResult::Failed});
    std::vector<std::uint8_t> otherProfile;
    // Differs from the previous case only in the profile byte, 200 for 66, and that is enough to
    // turn Failed into Parsed.
    AppendSet(otherProfile, {0x67, 200, 0, 31});
    cases.push_back({"profile not handled", otherProfile, KVZVideoConfigResult::Parsed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new format for each case, so the zero width checked below cannot be left over from
        // another one.
        KVZVideoFormat format;
        EXPECT_EQ(ReadKVZVideoConfig(c.config.data(), c.config.size(), format), c.result);
        EXPECT_LE(format.seqHeader.size(), kvzparse::kKVZMaxSeqHeaderSize);
        if (c.result == KVZVideoConfigResult::Parsed) {
            EXPECT_EQ(format.nWidth, 0) << "an unhandled profile leaves the picture fields alone";
        }
    }
}

TEST(KVZAudioConfig, FormatsFromTheAudioSpecificConfig) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> config;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    // AAC LC with an explicit 24-bit rate (44,100) and 2 channels: 37 bits.
    const std::uint64_t bits = ((2ULL << 32) | (15ULL << 28) | (44100ULL << 4) | 2ULL) << 3;
    std::vector<std::uint8_t> explicitRate;
    // The shift by 3 pads 37 bits to 40, giving five bytes, high byte first: 17 80 56 22 10.
    for (int shift = 32; shift >= 0; shift -= 8) explicitRate.push_back(std::uint8_t(bits >> shift));
    // Fields are 5 bits of object type, 4 of rate index and 4 of channels: 12 10 reads as 2, 4, 2,
    // and index 4 means 44100. Fewer than two bytes give the default of 2 channels at 48000. Index
    // 13 has no rate but keeps its channels, while an explicit rate that is cut short loses both.
    const Case cases[] = {
        {"12 10", {0x12, 0x10}, 2, 44100},
        {"default", {}, 2, 48000},
        {"one byte", {0x12}, 2, 48000},
        {"mono 16 kHz", {0x14, 0x08}, 1, 16000},
        {"index 13", {0x16, 0x90}, 2, 0},
        {"explicit rate cut", {explicitRate[0], explicitRate[1]}, 0, 0},
        {"explicit rate", explicitRate, 2, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = kvzparse::ReadKVZAudioConfig(c.config.data(), c.config.size());
        EXPECT_EQ(format.wFormatTag, 0xFF);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        // Two bytes per 16-bit sample and channel: mono at 16000 gives a block of 2 and 32000
        // bytes per second.
        EXPECT_EQ(format.nBlockAlign, c.channels * 2);
        EXPECT_EQ(format.nAvgBytesPerSec, std::uint32_t(c.channels * 2) * c.rate);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.cbSize, 2);
    }
}

}  // namespace
