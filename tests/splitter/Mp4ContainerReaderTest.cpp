// The MP4 reader driven through a fake host on an ffmpeg recording: each
// stream's media type carries the track's own parameter sets and audio
// configuration, and the stream record takes the frame rate and picture
// size the type announces; a track the reader cannot type is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FakeReaderHost.h"
#include "Mp4ContainerReader.h"
#include "TestSupport.h"
#include "dshow/Guids.h"
#include "mp4/Mp4Parser.h"
#include "records/Mp4Track.h"

using readertest::FakeReaderHost;

namespace {

// One second of 30 fps 320x240 H.264 with 48 kHz stereo AAC.
Mp4FileInfo RecordingInfo() {
    const auto path = bptest::Fixture("reader_mp4.mp4",
                                      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast -bf 0 "
                                      "-g 15 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -f mp4 \"$OUT\"");
    std::unique_ptr<Mp4Parser> parser;
    CreateMp4Parser(parser, PARSING_FOR_INDEXING);
    Mp4FileInfo info;
    EXPECT_TRUE(parser->Open(path.c_str(), {.ppsOnKeyFrames = true}, 0));
    parser->GetFileInfo(&info);
    return info;
}

const Mp4Track& TrackOfKind(const Mp4FileInfo& info, std::uint64_t kind) {
    for (const auto& entry : info.m_mapTracks)
        if (entry.second && entry.second->m_ullTrackKind == kind) return *entry.second;
    throw std::runtime_error("no such track");
}

MPEG2VIDEOINFO VideoHeader(const CMediaType& mt) {
    MPEG2VIDEOINFO info{};
    std::memcpy(&info, mt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    return info;
}

}  // namespace

TEST(Mp4ContainerReader, DescribesEachTrackFromItsOwnParameterSetsAndConfiguration) {
    FakeReaderHost host;
    host.mode = MP4_SD_VIDEO_MODE;
    host.mp4 = RecordingInfo();
    CMp4ContainerReader reader(host, host.Setup());
    // The SPS gives no frame rate: the frame time is the index's first frame step.
    IndexedStreamRecord indexed = reader.IndexedStream(VIDEO_STREAM1);
    indexed.info.rtInitialFrameDuration = 333667;
    reader.SetIndexedStream(VIDEO_STREAM1, indexed);

    StreamInfo video;
    ASSERT_EQ(S_OK, reader.DescribeStream(VIDEO_STREAM1, &video));
    ASSERT_EQ(1u, video.mediaTypes.size());
    const CMediaType& vt = video.mediaTypes[0];
    EXPECT_EQ(MEDIATYPE_Video, vt.majortype);
    EXPECT_EQ(MEDIASUBTYPE_AVC1, vt.subtype);
    EXPECT_EQ(FORMAT_MPEG2Video, vt.formattype);
    const MPEG2VIDEOINFO header = VideoHeader(vt);
    EXPECT_EQ(320, header.hdr.bmiHeader.biWidth);
    EXPECT_EQ(240, header.hdr.bmiHeader.biHeight);
    EXPECT_EQ(333667, header.hdr.AvgTimePerFrame);
    // The sequence header is the track's SPS and PPS, each behind a 2-byte length.
    const Mp4Track& track = TrackOfKind(host.mp4, 0);
    const std::string sps(reinterpret_cast<const char*>(track.m_ucFixedH264SPS), track.m_uiFixedH264SPSLen);
    const std::string pps(reinterpret_cast<const char*>(track.m_ucFixedH264PPS), track.m_uiFixedH264PPSLen);
    const std::string expected = std::string{char(sps.size() >> 8), char(sps.size())} + sps +
                                 std::string{char(pps.size() >> 8), char(pps.size())} + pps;
    ASSERT_EQ(expected.size(), header.cbSequenceHeader);
    EXPECT_EQ(expected,
              std::string(reinterpret_cast<const char*>(vt.pbFormat) + offsetof(MPEG2VIDEOINFO, dwSequenceHeader),
                          expected.size()));
    const SPLITTER_STREAM videoRecord = reader.StreamRecord(VIDEO_STREAM1);
    EXPECT_EQ(320, videoRecord.nPictureWidth);
    EXPECT_EQ(240, videoRecord.nPictureHeight);
    EXPECT_EQ(expected.size(), size_t(videoRecord.seqHeader.nSeqHeaderSize));

    StreamInfo audio;
    ASSERT_EQ(S_OK, reader.DescribeStream(AUDIO_STREAM1, &audio));
    const CMediaType& at = audio.mediaTypes.at(0);
    EXPECT_EQ(MEDIATYPE_Audio, at.majortype);
    EXPECT_EQ(MEDIASUBTYPE_RAW_AAC1, at.subtype);
    ASSERT_GE(at.cbFormat, sizeof(WAVEFORMATEX));
    WAVEFORMATEX wave;
    std::memcpy(&wave, at.pbFormat, sizeof(wave));
    EXPECT_EQ(2, wave.nChannels);
    EXPECT_EQ(48000u, wave.nSamplesPerSec);
    const Mp4Track& sound = TrackOfKind(host.mp4, 1);
    ASSERT_EQ(sound.m_uiEsConfigLen, wave.cbSize);
    EXPECT_EQ(0, std::memcmp(at.pbFormat + sizeof(WAVEFORMATEX), sound.m_ucEsConfig, wave.cbSize));
    // The in-band configuration and the frame rate go to the record.
    EXPECT_EQ(INT(wave.cbSize), reader.StreamRecord(AUDIO_STREAM1).nConfigDataSize);
    EXPECT_EQ(10000000u, reader.StreamRecord(AUDIO_STREAM1).ulFrameRateNum);
}

TEST(Mp4ContainerReader, RefusesATrackItCannotType) {
    struct Case {
        const char* name;
        void (*spoil)(Mp4FileInfo&);
        int stream;
    } cases[] = {
        {"no SPS", [](Mp4FileInfo& i) { i.m_mapTracks.at(0)->m_uiFixedH264SPSLen = 0; }, VIDEO_STREAM1},
        {"SPS longer than its room",
         [](Mp4FileInfo& i) { i.m_mapTracks.at(0)->m_uiFixedH264SPSLen = sizeof(Mp4Track::m_ucFixedH264SPS) + 1; },
         VIDEO_STREAM1},
        {"SPS cut short", [](Mp4FileInfo& i) { i.m_mapTracks.at(0)->m_uiFixedH264SPSLen = 3; }, VIDEO_STREAM1},
        {"not H.264", [](Mp4FileInfo& i) { i.m_mapTracks.at(0)->m_strCodecName = "HEVC"; }, VIDEO_STREAM1},
        {"MP3 in mono",
         [](Mp4FileInfo& i) {
             for (auto& entry : i.m_mapTracks)
                 if (entry.second->m_ullTrackKind == 1) {
                     entry.second->m_strCodecName = "MP3";
                     entry.second->m_uiAudioChannels = 1;
                 }
         },
         AUDIO_STREAM1},
    };
    const Mp4FileInfo info = RecordingInfo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReaderHost host;
        host.mode = MP4_SD_VIDEO_MODE;
        host.mp4 = info;
        c.spoil(host.mp4);
        CMp4ContainerReader reader(host, host.Setup());
        StreamInfo described;
        EXPECT_EQ(E_UNEXPECTED, reader.DescribeStream(c.stream, &described));
    }
}
