// The Matroska reader driven through a fake host on mkvmerge recordings:
// the video type announces the cropped picture with the track's start-code
// parameter sets; AAC and stereo MP3 audio are typed with their frame
// durations going to the record; other audio is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeReaderHost.h"
#include "MkvContainerReader.h"
#include "TestSupport.h"
#include "dshow/Guids.h"
#include "matroska/MkvFile.h"
#include "matroska/MkvParser.h"
#include "records/MatroskaTrack.h"

using readertest::FakeReaderHost;

namespace {

// One second of 30 fps 1920x1080 H.264 (coded as 1088 rows) with the audio given.
MkvFileInfo RecordingInfo(const std::string& name, const std::string& audio) {
    const auto path = bptest::Fixture(
        name,
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -bf 0 " +
            audio +
            " -shortest -f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && "
            "rm -f \"$OUT.src.mkv\"");
    CMkvFile file(std::fopen(path.c_str(), "rb"));
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    EXPECT_TRUE(parser->ProcessFile(&file, {}));
    return parser->GetFileInfo();
}

const MatroskaTrack& TrackOfType(const MkvFileInfo& info, std::uint64_t type) {
    for (const auto& entry : info.m_mapTracks)
        if (entry.second && entry.second->m_ullTrackType == type) return *entry.second;
    throw std::runtime_error("no such track");
}

}  // namespace

TEST(MkvContainerReader, DescribesTheCroppedPictureWithTheTracksParameterSets) {
    FakeReaderHost host;
    host.mode = ZRT3_HD_VIDEO_MODE;
    host.mkv = RecordingInfo("reader_mkv_mp3.mkv", "-c:a libmp3lame -ac 2 -b:a 128k");
    CMkvContainerReader reader(host, host.Setup());

    StreamInfo video;
    ASSERT_EQ(S_OK, reader.DescribeStream(VIDEO_STREAM1, &video));
    const CMediaType& vt = video.mediaTypes.at(0);
    EXPECT_EQ(MEDIASUBTYPE_H264, vt.subtype);
    EXPECT_EQ(FORMAT_MPEG2Video, vt.formattype);
    MPEG2VIDEOINFO header{};
    std::memcpy(&header, vt.pbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    EXPECT_EQ(1920, header.hdr.bmiHeader.biWidth);
    EXPECT_EQ(1080, header.hdr.bmiHeader.biHeight) << "the decoder gives out the cropped picture";
    const MatroskaTrack& track = TrackOfType(host.mkv, MKV_TRACK_VIDEO);
    ASSERT_EQ(track.m_uiAnnexBLen, header.cbSequenceHeader);
    EXPECT_EQ(0, std::memcmp(vt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), track.m_ucAnnexB,
                             track.m_uiAnnexBLen));
    EXPECT_EQ(1080, reader.StreamRecord(VIDEO_STREAM1).nPictureHeight);

    StreamInfo audio;
    ASSERT_EQ(S_OK, reader.DescribeStream(AUDIO_STREAM1, &audio));
    const CMediaType& at = audio.mediaTypes.at(0);
    EXPECT_EQ(MEDIASUBTYPE_MP3, at.subtype);
    WAVEFORMATEX wave;
    ASSERT_EQ(sizeof(wave), at.cbFormat);
    std::memcpy(&wave, at.pbFormat, sizeof(wave));
    EXPECT_EQ(44100u, wave.nSamplesPerSec);
    EXPECT_EQ(2, wave.nChannels);
    EXPECT_EQ(1000000000u, reader.StreamRecord(AUDIO_STREAM1).ulFrameRateNum);
    EXPECT_EQ(TrackOfType(host.mkv, MKV_TRACK_AUDIO).m_uiDefaultDuration, reader.StreamRecord(AUDIO_STREAM1).ulFrameRateDen);
}

TEST(MkvContainerReader, TypesAacWithItsConfigurationAndRefusesOtherAudio) {
    struct Case {
        const char* fixture;
        const char* audio;
        HRESULT status;
    } cases[] = {
        {"reader_mkv_aac.mkv", "-c:a aac -ac 2 -b:a 64k", S_OK},
        {"reader_mkv_pcm.mkv", "-c:a pcm_s16le -ac 2", E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        FakeReaderHost host;
        host.mode = ZRT3_HD_VIDEO_MODE;
        host.mkv = RecordingInfo(c.fixture, c.audio);
        CMkvContainerReader reader(host, host.Setup());
        StreamInfo audio;
        ASSERT_EQ(c.status, reader.DescribeStream(AUDIO_STREAM1, &audio));
        if (c.status != S_OK) continue;
        const CMediaType& at = audio.mediaTypes.at(0);
        EXPECT_EQ(MEDIASUBTYPE_RAW_AAC1, at.subtype);
        const MatroskaTrack& track = TrackOfType(host.mkv, MKV_TRACK_AUDIO);
        ASSERT_EQ(sizeof(WAVEFORMATEX) + track.m_uiCodecPrivateLen, at.cbFormat);
        EXPECT_EQ(0,
                  std::memcmp(at.pbFormat + sizeof(WAVEFORMATEX), track.m_ucCodecPrivate, track.m_uiCodecPrivateLen));
        // 1024 samples a frame when the track gives no frame duration.
        if (track.m_uiDefaultDuration == 0) {
            EXPECT_EQ(ULONG(1024ULL * 1000000000ULL / track.m_uiSamplingFrequency),
                      reader.StreamRecord(AUDIO_STREAM1).ulFrameRateDen);
        }
    }
}
