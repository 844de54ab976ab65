// A KVZ video stream's format: its own sets when usable, else the default of
// its picture size, and no set-up at all when neither is possible.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KVZDefaultCodecHeaders.h"
#include "KVZVideoStreamSetup.h"
#include "h264/SpsWriter.h"

using namespace kvzparse;

namespace {

// Each set goes in behind its byte count as a 32-bit big-endian number, high byte first: the
// four-byte set 68 ce 3c 80 is appended as 00 00 00 04 68 ce 3c 80. Calling it again adds the next
// set directly behind.
void AppendSet(std::vector<std::uint8_t>& config, const std::vector<std::uint8_t>& set) {
    const auto n = std::uint32_t(set.size());
    for (int shift = 24; shift >= 0; shift -= 8) config.push_back(std::uint8_t(n >> shift));
    config.insert(config.end(), set.begin(), set.end());
}

// Builds a progressive 1280x720 SPS: (79 + 1) * 16 = 1280 across and (44 + 1) * 16 = 720 down, as
// a map unit is one macroblock high when frame_mbs_only_flag is 1. WriteSps fills in behind the
// 0x67 header byte, and the 200-byte scratch buffer is then cut to what was written.
std::vector<std::uint8_t> HdSpsNal() {
    SpsRecord sps{};
    sps.profile_idc = 77;
    sps.level_idc = 31;
    sps.frame_mbs_only_flag = 1;
    sps.direct_8x8_inference_flag = 1;
    sps.max_num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = 79;
    sps.pic_height_in_map_units_minus1 = 44;
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    sps.vui.num_units_in_tick = 1001;
    sps.vui.time_scale = 60000;
    sps.vui.fixed_frame_rate_flag = 1;
    std::vector<std::uint8_t> nal(200);
    nal[0] = 0x67;
    nal.resize(1 + WriteSps(sps, nal.data() + 1, nal.size() - 1));
    return nal;
}

TEST(KVZVideoStreamSetup, DefaultsByPictureSize) {
    // Holds a PPS only, so the configuration data is present but gives no picture size. That is a
    // different case from no data at all.
    std::vector<std::uint8_t> noSps;
    AppendSet(noSps, {0x68, 0xce, 0x3c, 0x80});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> config;
        int xmlWidth, xmlHeight;
        int width, height, code;
    };
    // The two 640x0 rows differ only in their data. With none, the missing height alone is filled
    // in, giving 640x480; with a PPS but no SPS, the half-known size is dropped whole and 720x480
    // is used.
    const Case cases[] = {
        {"nothing known", {}, 0, 0, 720, 480, 0},
        {"no data: each side file size on its own", {}, 640, 0, 640, 480, 3},
        {"no data, 320x240", {}, 320, 240, 320, 240, 1},
        {"no SPS: the side file size only when whole", noSps, 640, 0, 720, 480, 0},
        {"no SPS, 720x240", noSps, 720, 240, 720, 240, 4},
        {"a size of no class takes class 0", {}, 160, 128, 160, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setup = SetUpKVZVideoStream(c.config.data(), c.config.size(), c.xmlWidth, c.xmlHeight);
        ASSERT_TRUE(setup);
        EXPECT_TRUE(setup->bUsedDefaults);
        EXPECT_EQ(setup->nWidth, c.width);
        EXPECT_EQ(setup->nHeight, c.height);
        EXPECT_EQ(setup->nResolutionCode, c.code);
        EXPECT_EQ(setup->configData, LoadConfigDataResource(c.code));
        const auto record = DefaultSeqHeader(c.code);
        EXPECT_EQ(0, std::memcmp(&setup->seqHeader, &*record, sizeof(SEQ_HEADER)));
    }
}

TEST(KVZVideoStreamSetup, SizesWithoutDefaultsAndDamagedSpsFail) {
    std::vector<std::uint8_t> damaged;
    // The length prefix is right, but the SPS ends after its header and profile bytes, so it is
    // the set itself that cannot be read.
    AppendSet(damaged, {0x67, 66});
    // Unlike 160x128 above, which borrows class 0, these sizes must be refused when there is no
    // SPS.
    EXPECT_FALSE(SetUpKVZVideoStream(nullptr, 0, 1280, 720));
    EXPECT_FALSE(SetUpKVZVideoStream(nullptr, 0, 1920, 1080));
    EXPECT_FALSE(SetUpKVZVideoStream(nullptr, 0, 848, 480));
    // 720x480 has defaults, so this failure shows that an unreadable SPS is not quietly replaced
    // by them.
    EXPECT_FALSE(SetUpKVZVideoStream(damaged.data(), damaged.size(), 720, 480));
}

TEST(KVZVideoStreamSetup, OwnParameterSetsFillTheRecord) {
    const auto sps = HdSpsNal();
    for (bool withPps : {true, false}) {
        SCOPED_TRACE(withPps);
        std::vector<std::uint8_t> config;
        AppendSet(config, sps);
        // Without a PPS in the data the record must still carry one: the bytes ce 3c 80, which
        // here come without a 0x68 header byte.
        const std::vector<std::uint8_t> pps = withPps ? std::vector<std::uint8_t>{0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0}
                                                      : std::vector<std::uint8_t>{0xce, 0x3c, 0x80};
        if (withPps) AppendSet(config, pps);

        // The side file size is passed as 0x0, so the dimensions checked below can come only from
        // the SPS.
        const auto setup = SetUpKVZVideoStream(config.data(), config.size(), 0, 0);
        ASSERT_TRUE(setup);
        EXPECT_FALSE(setup->bUsedDefaults);
        EXPECT_TRUE(setup->configData.empty());
        EXPECT_EQ(setup->nWidth, 1280);
        EXPECT_EQ(setup->nHeight, 720);
        EXPECT_EQ(setup->nResolutionCode, 6);
        EXPECT_EQ(setup->ulFrameRateNum, 60000u);
        // H.264 counts two ticks to a frame, so the denominator is 2 * 1001 = 2002, and 60000 /
        // 2002 gives the 29.97003 expected below.
        EXPECT_EQ(setup->ulFrameRateDen, 2002u);

        const SEQ_HEADER& r = setup->seqHeader;
        EXPECT_EQ(r.nProfile, 77);
        EXPECT_EQ(r.nLevel, 31);
        EXPECT_EQ(r.nWidth, 1280);
        EXPECT_FLOAT_EQ(r.fFrameRate, 29.97003f);
        EXPECT_EQ(r.nAspectX, 0);
        // The size is asserted before the bytes, so that memcmp never runs over a length that
        // differs from the expected set.
        ASSERT_EQ(std::size_t(r.nSPSSize), sps.size());
        EXPECT_EQ(0, std::memcmp(r.SPS, sps.data(), sps.size()));
        ASSERT_EQ(std::size_t(r.nPPSSize), pps.size());
        EXPECT_EQ(0, std::memcmp(r.PPS, pps.data(), pps.size()));
        // SeqHeader holds both sets, each behind a two-byte big-endian length, hence the 4 extra
        // bytes. These prefixes are half as wide as the four-byte ones in the configuration data.
        // The PPS length starts at 2 + sps.size() and its bytes at 4 + sps.size().
        ASSERT_EQ(std::size_t(r.nSeqHeaderSize), sps.size() + pps.size() + 4);
        EXPECT_EQ(r.SeqHeader[0] << 8 | r.SeqHeader[1], int(sps.size()));
        EXPECT_EQ(0, std::memcmp(r.SeqHeader + 2, sps.data(), sps.size()));
        EXPECT_EQ(r.SeqHeader[2 + sps.size()] << 8 | r.SeqHeader[3 + sps.size()], int(pps.size()));
        EXPECT_EQ(0, std::memcmp(r.SeqHeader + 4 + sps.size(), pps.data(), pps.size()));
    }
}

}  // namespace
