// The KVZ reader driven through a fake host whose stream records hold what
// the index gives (the configuration data and first byte of each stream):
// it opens the streams, and each stream's media type carries the parameter sets it
// found, or the defaults of the picture size, which then also go in-band.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeReaderHost.h"
#include "KVZDefaultCodecHeaders.h"
#include "KvzContainerReader.h"
#include "dshow/Guids.h"
#include "h264/SpsWriter.h"

using readertest::FakeReaderHost;

namespace {

// In units of 100 ns this is 33.3667 ms a frame, about 29.97 frames a second.
constexpr REFERENCE_TIME kFrame = 333667;
// A nonzero offset, so that a start position left at 0 would not pass for the right one.
constexpr LONGLONG kFirstBoxByte = 4096;

// The length prefix is four bytes, high byte first, so the six-byte PPS used below is stored as 00
// 00 00 06 followed by its bytes.
void AppendSet(std::vector<std::uint8_t>& config, const std::vector<std::uint8_t>& set) {
    const auto n = std::uint32_t(set.size());
    for (int shift = 24; shift >= 0; shift -= 8) config.push_back(std::uint8_t(n >> shift));
    config.insert(config.end(), set.begin(), set.end());
}

// A camera's configuration data: an SPS of the size and scan given, and a PPS.
std::vector<std::uint8_t> CameraConfig(int widthMbs, int heightMapUnits, bool interlaced) {
    SpsRecord sps{};
    sps.profile_idc = 77;
    sps.level_idc = 31;
    // This flag also changes what the height counts. With interlaced coding a map unit covers 32
    // lines, so 15 units make 480; in a progressive stream it covers 16, so 45 units make 720.
    sps.frame_mbs_only_flag = interlaced ? 0 : 1;
    // H.264 requires this flag to be 1 when frame_mbs_only_flag is 0, so the interlaced case
    // depends on it.
    sps.direct_8x8_inference_flag = 1;
    sps.max_num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = std::uint32_t(widthMbs - 1);
    sps.pic_height_in_map_units_minus1 = std::uint32_t(heightMapUnits - 1);
    std::vector<std::uint8_t> nal(200);
    nal[0] = 0x67;
    // The header byte is counted apart from WriteSps's result, since the writer starts at the
    // second byte.
    nal.resize(1 + WriteSps(sps, nal.data() + 1, nal.size() - 1));
    std::vector<std::uint8_t> config;
    AppendSet(config, nal);
    AppendSet(config, {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0});
    return config;
}

// The stream's record as the index set-up leaves it.
void PresentStream(CContainerReader& reader, int stream, const std::vector<std::uint8_t>& config) {
    IndexedStreamRecord record;
    record.info.streamType = STREAM_TYPE(stream);
    record.info.rtInitialFrameDuration = kFrame;
    record.info.llStartOffset = kFirstBoxByte;
    // An empty vector may give a null data pointer, which memcpy must not be handed. The sets have
    // to fit in pConfigData, as no length is checked here.
    if (!config.empty()) std::memcpy(record.info.pConfigData, config.data(), config.size());
    record.info.nConfigDataSize = INT(config.size());
    // Both tests do this before Initialize, so the reader has the record when it opens its
    // streams.
    reader.SetIndexedStream(STREAM_TYPE(stream), record);
}

// Copies just the fixed fields in front of dwSequenceHeader. The sequence header varies in length
// and is compared straight from the format block; in the returned copy dwSequenceHeader stays
// zero.
MPEG2VIDEOINFO VideoHeader(const CMediaType& mt) {
    MPEG2VIDEOINFO info{};
    std::memcpy(&info, mt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    return info;
}

}  // namespace

TEST(KvzContainerReader, DescribesEachCameraFromItsParameterSetsOrTheDefaults) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> config;
        LONG width, height;
        DWORD interlaceFlags;
        bool defaultsInBand;
    } cases[] = {
        {"own sets, progressive 1280x720", CameraConfig(80, 45, false), 1280, 720, 0, false},
        {"own sets, interlaced 720x480", CameraConfig(45, 15, true), 720, 480, 1, false},
        {"no sets: the defaults of the picture size", {}, 720, 480, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReaderHost host;
        // The mode is set before Setup() is called and the reader is built, so both see it.
        host.mode = KVZ_VIDEO_MODE;
        CKvzContainerReader reader(host, host.Setup());
        PresentStream(reader, VIDEO_STREAM1, c.config);
        ASSERT_EQ(S_OK, reader.Initialize(TRUE, TRUE));
        // Starts at -1 so that a call which leaves the output untouched cannot match the expected
        // offset.
        LONGLONG start = -1;
        EXPECT_TRUE(reader.TimeZeroByte(&start));
        EXPECT_EQ(kFirstBoxByte, start) << "reading from the start begins at Video 1's first box";

        StreamInfo video;
        ASSERT_EQ(S_OK, reader.DescribeStream(VIDEO_STREAM1, &video));
        const CMediaType& vt = video.mediaTypes.at(0);
        EXPECT_EQ(MEDIASUBTYPE_AVC1, vt.subtype);
        EXPECT_EQ(FORMAT_MPEG2Video, vt.formattype);
        const MPEG2VIDEOINFO header = VideoHeader(vt);
        EXPECT_EQ(c.width, header.hdr.bmiHeader.biWidth);
        EXPECT_EQ(c.height, header.hdr.bmiHeader.biHeight);
        EXPECT_EQ(c.interlaceFlags, header.hdr.dwInterlaceFlags);
        // CameraConfig writes no timing into its SPS, so the duration expected here is the one
        // PresentStream put in the index record.
        EXPECT_EQ(kFrame, header.hdr.AvgTimePerFrame);
        const SPLITTER_STREAM record = reader.StreamRecord(VIDEO_STREAM1);
        // The media type and the reader's own record must agree on the sequence header, first in
        // length and then byte for byte.
        ASSERT_EQ(DWORD(record.seqHeader.nSeqHeaderSize), header.cbSequenceHeader);
        EXPECT_EQ(0, std::memcmp(vt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), record.seqHeader.SeqHeader,
                                 header.cbSequenceHeader));
        if (c.defaultsInBand) {
            // Class 0 is the 720x480 default. The stream was presented with no configuration data,
            // so finding these bytes in the record shows that the reader put them there.
            const auto defaults = kvzparse::LoadConfigDataResource(0);
            ASSERT_EQ(INT(defaults.size()), record.nConfigDataSize);
            EXPECT_EQ(0, std::memcmp(record.pConfigData, defaults.data(), defaults.size()));
        }
    }
}

TEST(KvzContainerReader, TypesAudioAsRawAacOnlyInAKvzMode) {
    // Outside the KVZ mode Initialize still succeeds; it is DescribeStream that refuses the audio,
    // with E_NOTIMPL. No media type exists then, so the round ends there.
    for (VIDEO_MODE mode : {KVZ_VIDEO_MODE, UNDEF_VIDEO_MODE}) {
        SCOPED_TRACE(int(mode));
        FakeReaderHost host;
        host.mode = mode;
        CKvzContainerReader reader(host, host.Setup());
        PresentStream(reader, AUDIO_STREAM1, {});
        ASSERT_EQ(S_OK, reader.Initialize(TRUE, TRUE));
        StreamInfo audio;
        const HRESULT hr = reader.DescribeStream(AUDIO_STREAM1, &audio);
        if (mode != KVZ_VIDEO_MODE) {
            EXPECT_EQ(E_NOTIMPL, hr);
            continue;
        }
        ASSERT_EQ(S_OK, hr);
        const CMediaType& at = audio.mediaTypes.at(0);
        EXPECT_EQ(MEDIASUBTYPE_RAW_AAC1, at.subtype);
        // The two configuration bytes of a recording that gives none (AAC LC, 48 kHz, stereo).
        ASSERT_EQ(sizeof(WAVEFORMATEX) + 2, at.cbFormat);
        // As bits, 0x11 0x90 reads 00010 0011 0010 000: object type 2 (AAC LC), rate index 3 (48
        // kHz) and two channels.
        EXPECT_EQ(0x11, at.pbFormat[sizeof(WAVEFORMATEX)]);
        EXPECT_EQ(0x90, at.pbFormat[sizeof(WAVEFORMATEX) + 1]);
        // 90000 / 1920 = 46.875 frames a second, the same as 48000 samples a second in AAC frames
        // of 1024.
        EXPECT_EQ(90000u, reader.StreamRecord(AUDIO_STREAM1).ulFrameRateNum);
        EXPECT_EQ(1920u, reader.StreamRecord(AUDIO_STREAM1).ulFrameRateDen);
    }
}
