// The RurOv AVI reader driven through a fake host that serves an ffmpeg
// recording's bytes: each recorder generation's video and audio types, and
// what the stream records take from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AviContainerReader.h"
#include "FakeReaderHost.h"
#include "TestSupport.h"
#include "dshow/Guids.h"

using readertest::FakeReaderHost;

namespace {

// Two seconds of 30 fps 848x480 H.264 (its parameter sets in the first
// frame, none in the format) with 16-bit mono PCM.
std::string Recording() {
    return bptest::ReadFile(
        bptest::Fixture("reader_rurov.avi",
                        "ffmpeg -v error -y -f lavfi -i testsrc2=size=848x480:rate=30:duration=2 -f lavfi -i "
                        "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -bf 0 -g 15 -c:a pcm_s16le "
                        "-ac 1 -f avi \"$OUT\""));
}

bool StartsWithStartCode(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

}  // namespace

TEST(AviContainerReader, DescribesEachRecorderGenerationsTypes) {
    struct Case {
        VIDEO_MODE mode;
        GUID videoFormat;
        ULONG audioBlock;  // the declared format size of the generation
        ULONG audioSampleSize;
    } cases[] = {
        {RUROV2_VIDEO_MODE, FORMAT_VideoInfo, 0, 256000},
        {RUROV3_SD_VIDEO_MODE, FORMAT_MPEG2Video, 50, 256000},
        {RUROV4_SD_VIDEO_MODE, FORMAT_MPEG2Video, 18, 2},
    };
    const std::string bytes = Recording();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        FakeReaderHost host;
        host.mode = c.mode;
        host.bytes = bytes;
        // Without parameter sets in the format they are read from the first frame.
        host.firstVideoByte = LONGLONG(bytes.find("00dc", bytes.find("movi")));
        CAviContainerReader reader(host, host.Setup());
        StreamInfo none;
        EXPECT_EQ(E_POINTER, reader.DescribeStream(VIDEO_STREAM1, &none)) << "no types before the file is open";
        ASSERT_EQ(S_OK, reader.Initialize(TRUE, TRUE));

        StreamInfo video;
        ASSERT_EQ(S_OK, reader.DescribeStream(VIDEO_STREAM1, &video));
        const CMediaType& vt = video.mediaTypes.at(0);
        EXPECT_EQ(c.videoFormat, vt.formattype);
        const SPLITTER_STREAM record = reader.StreamRecord(VIDEO_STREAM1);
        EXPECT_EQ(848, record.nPictureWidth);
        EXPECT_EQ(480, record.nPictureHeight);
        if (c.videoFormat == FORMAT_MPEG2Video) {
            EXPECT_EQ(MEDIASUBTYPE_H264, vt.subtype);
            MPEG2VIDEOINFO header{};
            std::memcpy(&header, vt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
            EXPECT_EQ(848, header.hdr.bmiHeader.biWidth);
            // Start code, SPS, start code, PPS: as the record keeps them.
            const BYTE* seq = vt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
            ASSERT_EQ(DWORD(record.seqHeader.nSeqHeaderSize), header.cbSequenceHeader);
            EXPECT_TRUE(StartsWithStartCode(seq));
            EXPECT_EQ(7, seq[4] & 0x1F) << "an SPS first";
            EXPECT_EQ(0, std::memcmp(seq, record.seqHeader.SeqHeader, header.cbSequenceHeader));
        } else {
            EXPECT_EQ(30000u, record.ulFrameRateNum);
            EXPECT_EQ(1000u, record.ulFrameRateDen);
        }

        StreamInfo audio;
        ASSERT_EQ(S_OK, reader.DescribeStream(AUDIO_STREAM1, &audio));
        const CMediaType& at = audio.mediaTypes.at(0);
        EXPECT_EQ(FORMAT_WaveFormatEx, at.formattype);
        EXPECT_EQ(c.audioSampleSize, at.lSampleSize);
        if (c.audioBlock != 0) {
            EXPECT_EQ(c.audioBlock, at.cbFormat);
        }
        WAVEFORMATEX wave;
        std::memcpy(&wave, at.pbFormat, sizeof(WAVEFORMATEX));
        EXPECT_EQ(1, wave.nChannels);
        const SPLITTER_STREAM audioRecord = reader.StreamRecord(AUDIO_STREAM1);
        EXPECT_EQ(0, std::memcmp(&wave, &audioRecord.waveFormat, sizeof(wave)));
    }
}
