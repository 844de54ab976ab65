// The MP4 adapter over a recording made by ffmpeg, fed one sample per block
// as the splitter's reader does: every sample reaches its pin with the frame
// list's time, duration and sync flag, video rewritten into length-prefixed
// units with the parameter sets before each sync sample (decoding to ffmpeg's
// own pictures), audio untouched; short blocks, indexes outside the list and
// samples the track's figures understate are handled without harm.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Mp4Adapter.h"
#include "TestSupport.h"
#include "VideoMode.h"
#include "win32/Errors.h"

namespace fs = std::filesystem;
using kvzparse::CMp4Adapter;

namespace {

// Two seconds of 30 fps H.264 (a key frame every 15) with AAC-LC audio.
fs::path Recording() {
    return bptest::Fixture("splitter_mp4_aac.mp4",
                           "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -bf 0 -g 15 "
                           "-pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -f mp4 \"$OUT\"");
}

struct Packet {
    std::int64_t time;  // 100 ns
    bool key;
};

// Presentation times with the edit list applied, of one stream kind: the
// pictures' from the recording's start on (the frame list's times), the
// sound's where they fall, before the start too (an encoder's priming).
std::vector<Packet> Probe(const fs::path& file, const char* kind) {
    const std::string quoted = bptest::ShellQuote(file.string());
    const std::string base = bptest::RunOrFail("ffprobe -v error -select_streams " + std::string(kind) +
                                               " -show_entries stream=time_base -of csv=p=0 " + quoted);
    long long num = 1, den = 1;
    EXPECT_EQ(std::sscanf(base.c_str(), "%lld/%lld", &num, &den), 2);
    std::istringstream lines(bptest::RunOrFail("ffprobe -v error -select_streams " + std::string(kind) +
                                               " -show_entries packet=pts,flags -of csv=p=0 " + quoted));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%7s", &pts, flags) == 2)
            packets.push_back({std::llround(double(kind[0] == 'a' ? pts : std::max(pts, 0LL)) * 1e7 * double(num) /
                                            double(den)),
                               flags[0] == 'K'});
    }
    return packets;
}

struct Delivery {
    std::string bytes;
    std::int64_t time;
    std::uint32_t flags;
    int stream;
    std::int64_t duration;
};

class FakeHost : public kvzparse::Mp4ParserHost {
public:
    bool HasConnectedPin(int stream) override { return pins[std::size_t(stream)]; }
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override {
        delivered.push_back({std::string(reinterpret_cast<const char*>(data), size), time, flags, stream, duration});
        return result;
    }
    std::vector<Delivery> Of(int stream) const {
        std::vector<Delivery> out;
        for (const auto& d : delivered)
            if (d.stream == stream) out.push_back(d);
        return out;
    }

    bool pins[4] = {true, true, true, true};
    std::int32_t result = 0;
    std::vector<Delivery> delivered;
};

// Length-prefixed units to a start-code stream; types of the units seen.
std::string ToAnnexB(const std::string& sample, std::vector<int>* types = nullptr) {
    std::string out;
    std::size_t pos = 0;
    while (pos + 4 <= sample.size()) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(sample.data() + pos);
        const std::size_t length = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
        if (length == 0 || length > sample.size() - pos - 4) {
            ADD_FAILURE() << "bad unit length " << length << " at " << pos;
            break;
        }
        if (types) types->push_back(p[4] & 0x1F);
        out += std::string("\0\0\0\1", 4) + sample.substr(pos + 4, length);
        pos += 4 + length;
    }
    EXPECT_EQ(pos, sample.size()) << "units do not fill the sample";
    return out;
}

std::vector<std::string> Md5Column(const std::string& framemd5) {
    std::vector<std::string> out;
    std::istringstream lines(framemd5);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

class Mp4AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = Recording();
        file = bptest::ReadFile(path);
        std::unique_ptr<Mp4Parser> source;
        CreateMp4Parser(source, PARSING_FOR_INDEXING);
        ASSERT_TRUE(source->Open(path.c_str(), {.ppsOnKeyFrames = true}, 0));
        source->GetFileInfo(&info);
        source->GetFrames(&frames);
        ASSERT_FALSE(frames.empty());
        for (const auto& f : frames) ASSERT_LE(f.offset + f.size, file.size());
    }
    std::unique_ptr<CMp4Adapter> Make(bool audioOn = true) {
        auto parser = std::make_unique<CMp4Adapter>(host, &info, &frames);
        EXPECT_EQ(parser->Initialize(true, audioOn), S_OK);
        return parser;
    }
    std::string Sample(std::size_t i, std::size_t extra = 0) const {
        return file.substr(std::size_t(frames[i].offset), frames[i].size + extra);
    }
    HRESULT Feed(CMp4Adapter& parser, std::size_t i, const std::string& block, long* consumed) {
        return parser.ParseData(reinterpret_cast<const std::uint8_t*>(block.data()), long(block.size()), consumed,
                                long(i));
    }
    void FeedAll(CMp4Adapter& parser) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            long consumed = -1;
            ASSERT_EQ(Feed(parser, i, Sample(i), &consumed), S_OK) << "sample " << i;
            ASSERT_EQ(consumed, long(frames[i].size)) << "sample " << i;
        }
    }
    std::vector<MP4_FRAME> Track(MP4_TRACK_TYPE track) const {
        std::vector<MP4_FRAME> out;
        for (const auto& f : frames)
            if (f.track == track) out.push_back(f);
        return out;
    }

    fs::path path;
    std::string file;
    Mp4FileInfo info;
    std::vector<MP4_FRAME> frames;
    FakeHost host;
};

TEST_F(Mp4AdapterTest, EverySampleReachesItsPinWithTheListsTimeDurationAndSyncFlag) {
    auto parser = Make();
    FeedAll(*parser);
    const auto probedVideo = Probe(path, "v");
    const auto probedAudio = Probe(path, "a");
    const auto video = host.Of(VIDEO_STREAM1);
    const auto audio = host.Of(AUDIO_STREAM1);
    const auto videoList = Track(MP4_VIDEO_TRACK);
    const auto audioList = Track(MP4_AUDIO_TRACK);
    ASSERT_EQ(video.size(), videoList.size());
    ASSERT_EQ(video.size(), probedVideo.size());
    ASSERT_EQ(audio.size(), audioList.size());
    ASSERT_EQ(audio.size(), probedAudio.size());
    for (std::size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "video sample " << i);
        EXPECT_EQ(video[i].time, videoList[i].time);
        EXPECT_NEAR(video[i].time, probedVideo[i].time, 1);
        EXPECT_EQ(video[i].flags, probedVideo[i].key ? 6u : 2u);
        EXPECT_EQ(video[i].duration, videoList[i].duration);
        if (i + 1 < video.size()) {
            EXPECT_EQ(video[i].duration, video[i + 1].time - video[i].time);
        }
    }
    for (std::size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "audio sample " << i);
        // Sound before the start goes out at its own time, for the renderer to leave out.
        EXPECT_EQ(audio[i].time, audioList[i].time - audioList[i].lead);
        EXPECT_NEAR(audio[i].time, probedAudio[i].time, 1);
        EXPECT_EQ(audio[i].duration, audioList[i].duration);
        EXPECT_EQ(audio[i].flags, 6u);
        EXPECT_EQ(audio[i].bytes, file.substr(std::size_t(audioList[i].offset), audioList[i].size));
    }
}

TEST_F(Mp4AdapterTest, VideoIsLengthPrefixedWithParameterSetsBeforeSyncSamplesAndDecodesLikeFfmpeg) {
    auto parser = Make(false);
    FeedAll(*parser);
    const auto video = host.Of(VIDEO_STREAM1);
    ASSERT_FALSE(video.empty());
    std::string stream;
    for (std::size_t i = 0; i < video.size(); ++i) {
        std::vector<int> types;
        stream += ToAnnexB(video[i].bytes, &types);
        ASSERT_FALSE(types.empty());
        if (video[i].flags == 6) {
            ASSERT_GE(types.size(), 3u) << "sample " << i;
            EXPECT_EQ(types[0], 7) << "sample " << i;
            EXPECT_EQ(types[1], 8) << "sample " << i;
        }
    }
    EXPECT_TRUE(host.Of(AUDIO_STREAM1).empty());
    bptest::TempDir dir;
    bptest::WriteFile(dir / "out.h264", stream);
    auto ours = Md5Column(
        bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote((dir / "out.h264").string()) + " -f framemd5 -"));
    auto theirs = Md5Column(
        bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote(path.string()) + " -map 0:v -f framemd5 -"));
    EXPECT_EQ(ours.size(), video.size());
    EXPECT_EQ(ours, theirs);
}

TEST_F(Mp4AdapterTest, BlocksThatDoNotMatchTheirSampleAreHandledWithoutDelivering) {
    std::size_t key = 0;  // the first video sync sample
    while (key < frames.size() && !(frames[key].track == MP4_VIDEO_TRACK && frames[key].frameType == MP4_KEY_FRAME))
        ++key;
    ASSERT_LT(key, frames.size());
    struct Case {
        const char* name;
        long index;
        std::size_t bytes;  // of the sample at `index` (or of the key sample)
        HRESULT result;
    };
    const std::size_t size = frames[key].size;
    for (Case c : {Case{"one byte short", long(key), size - 1, S_FALSE}, Case{"empty block", long(key), 0, S_FALSE},
                   Case{"negative index", -1, size, S_OK}, Case{"index past the list", long(frames.size()), size, S_OK}}) {
        SCOPED_TRACE(c.name);
        host.delivered.clear();
        auto parser = Make();
        const std::string block = file.substr(std::size_t(frames[key].offset), c.bytes);
        long consumed = -1;
        EXPECT_EQ(parser->ParseData(reinterpret_cast<const std::uint8_t*>(block.data()), long(block.size()), &consumed,
                                    c.index),
                  c.result);
        EXPECT_EQ(consumed, 0);
        EXPECT_TRUE(host.delivered.empty());
    }
    {
        SCOPED_TRACE("empty frame list");
        const std::vector<MP4_FRAME> none;
        CMp4Adapter parser(host, &info, &none);
        ASSERT_EQ(parser.Initialize(true, true), S_OK);
        const std::string block = Sample(key);
        long consumed = -1;
        EXPECT_EQ(parser.ParseData(reinterpret_cast<const std::uint8_t*>(block.data()), long(block.size()), &consumed, 0),
                  S_OK);
        EXPECT_EQ(consumed, 0);
        EXPECT_TRUE(host.delivered.empty());
    }
}

TEST_F(Mp4AdapterTest, OnlyTheSamplesOwnBytesAreRewrittenWhenTheBlockRunsOn) {
    for (std::size_t i = 0; i + 1 < frames.size() && i < 20; ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        host.delivered.clear();
        auto exact = Make();
        long consumed = 0;
        ASSERT_EQ(Feed(*exact, i, Sample(i), &consumed), S_OK);
        auto longer = Make();
        ASSERT_EQ(Feed(*longer, i, Sample(i, 200), &consumed), S_OK);
        EXPECT_EQ(consumed, long(frames[i].size));
        ASSERT_EQ(host.delivered.size(), 2u);
        EXPECT_EQ(host.delivered[0].bytes, host.delivered[1].bytes);
    }
}

TEST_F(Mp4AdapterTest, UnderstatedLargestSampleGrowsTheRewriteBuffer) {
    Mp4FileInfo understated(info);
    ASSERT_TRUE(understated.m_mapTracks.count(MP4_VIDEO_TRACK));
    understated.m_mapTracks[MP4_VIDEO_TRACK]->m_uiMaxSampleSize = 1;
    CMp4Adapter parser(host, &understated, &frames);
    ASSERT_EQ(parser.Initialize(true, false), S_OK);
    FeedAll(parser);
    const auto small = host.Of(VIDEO_STREAM1);
    host.delivered.clear();
    auto normal = Make(false);
    FeedAll(*normal);
    const auto reference = host.Of(VIDEO_STREAM1);
    ASSERT_EQ(small.size(), reference.size());
    for (std::size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i].bytes, reference[i].bytes) << "sample " << i;
}

TEST_F(Mp4AdapterTest, PinResultsAndMissingPinsReachTheCaller) {
    struct Case {
        const char* name;
        bool audioOn;
        bool videoPin;
        bool audioPin;
        std::int32_t pinResult;
        std::size_t videoCount;  // 0 none, 1 all
        std::size_t audioCount;
    };
    for (Case c : {Case{"audio off", false, true, true, 0, 1, 0}, Case{"no audio pin", true, true, false, 0, 1, 0},
                   Case{"no video pin", true, false, true, 0, 0, 1},
                   Case{"pin refuses", true, true, true, std::int32_t(0x80004005), 1, 1}}) {
        SCOPED_TRACE(c.name);
        host.delivered.clear();
        host.pins[VIDEO_STREAM1] = c.videoPin;
        host.pins[AUDIO_STREAM1] = c.audioPin;
        host.result = c.pinResult;
        auto parser = Make(c.audioOn);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            long consumed = 0;
            const bool reachesPin = frames[i].track == MP4_VIDEO_TRACK ? c.videoPin : c.audioOn && c.audioPin;
            EXPECT_EQ(Feed(*parser, i, Sample(i), &consumed), reachesPin ? c.pinResult : S_OK) << "sample " << i;
            EXPECT_EQ(consumed, long(frames[i].size));
        }
        EXPECT_EQ(host.Of(VIDEO_STREAM1).size(), c.videoCount ? Track(MP4_VIDEO_TRACK).size() : 0u);
        EXPECT_EQ(host.Of(AUDIO_STREAM1).size(), c.audioCount ? Track(MP4_AUDIO_TRACK).size() : 0u);
    }
}

// Garbage in place of every sample (a list that does not belong to the
// bytes read): the rewrite refuses or bounds it, nothing is written past the
// rewrite buffer and every sample is still consumed.
TEST_F(Mp4AdapterTest, GarbageSamplesAreConsumedWithoutWritingOutOfBounds) {
    auto parser = Make();
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string block(frames[i].size, '\0');
        for (char& c : block) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        // Some blocks start like a start code or a small length prefix.
        if (i % 3 == 0 && block.size() >= 4) block.replace(0, 4, std::string("\0\0\0\1", 4));
        if (i % 3 == 1 && block.size() >= 5) block.replace(0, 4, std::string("\0\0\0\x10", 4));
        long consumed = -1;
        Feed(*parser, i, block, &consumed);
        EXPECT_EQ(consumed, long(frames[i].size));
    }
    for (const auto& d : host.Of(VIDEO_STREAM1)) EXPECT_FALSE(d.bytes.empty());
}

}  // namespace
