// The Matroska adapter over recordings made by ffmpeg and mkvmerge, pushed
// block by block as the splitter's reader does: every frame reaches its pin
// once, in order, with ffprobe's time, size and key flag and with the next
// frame's start as its end; the delivered pictures decode to ffmpeg's own;
// held-back frames survive the recording's end and die with a seek; a
// pending frame step gives its durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "MkvAdapter.h"
#include "TestSupport.h"
#include "VideoMode.h"
#include "win32/Errors.h"
#include "matroska/MkvFile.h"

namespace fs = std::filesystem;
using kvzparse::CMkvAdapter;
using kvzparse::FrameDurationMap;
using kvzparse::MkvStreamTimes;

namespace {

constexpr std::int64_t kFrame25 = 400000;  // 25 fps in 100 ns

// Two seconds of 25 fps video (a key frame every 10) with MP3 audio.
fs::path Recording() {
    return bptest::Fixture(
        "splitter_mkv_25fps.mkv",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 10 -pix_fmt yuv420p -c:a libmp3lame -b:a 64k -ac 2 "
        "-f matroska \"$OUT.src.mkv\" && mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"");
}

// Lossless noise pictures: every frame is larger than 819,200 bytes.
fs::path LargeFrames() {
    return bptest::Fixture(
        "splitter_mkv_large.mkv",
        "ffmpeg -v error -y -f lavfi -i nullsrc=size=960x576:rate=25 -vf 'geq=random(1)*255:128:128' -frames:v 4 "
        "-c:v libx264 -preset ultrafast -qp 0 -bf 0 -g 2 -pix_fmt yuv420p -f matroska \"$OUT.src.mkv\" && "
        "mkvmerge -q -o \"$OUT\" \"$OUT.src.mkv\" && rm -f \"$OUT.src.mkv\"");
}

struct Packet {
    std::int64_t time;  // 100 ns
    std::uint32_t size;
    bool key;
};

struct Timing {
    std::int64_t time;
    bool key;
    bool operator==(const Timing&) const = default;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << "{" << t.time << (t.key ? ", K}" : "}"); }

std::vector<Timing> Timings(const std::vector<Packet>& packets) {
    std::vector<Timing> out;
    for (const auto& p : packets) out.push_back({p.time, p.key});
    return out;
}

// Packets of one stream kind in file order; Matroska counts milliseconds.
std::vector<Packet> Probe(const fs::path& file, const char* kind) {
    std::istringstream lines(bptest::RunOrFail("ffprobe -v error -select_streams " + std::string(kind) +
                                               " -show_entries packet=pts,size,flags -of csv=p=0 " +
                                               bptest::ShellQuote(file.string())));
    std::vector<Packet> packets;
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0;
        unsigned size = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%u,%7s", &pts, &size, flags) == 3)
            packets.push_back({pts * 10000, size, flags[0] == 'K'});
    }
    return packets;
}

MkvFileInfo StartupInfo(const fs::path& path) {
    CMkvFile file(std::fopen(path.c_str(), "rb"));
    auto parser = CreateMkvParser(PARSING_FOR_STARTUP);
    EXPECT_TRUE(parser->ProcessFile(&file, {}));
    return parser->GetFileInfo();
}

// The video frames as the library parser hands them out on its own (start
// codes in place of length prefixes, units that are not pictures dropped).
std::vector<std::string> LibraryVideoFrames(const std::string& file, const MkvFileInfo& info) {
    auto parser = CreateMkvParser(PARSING_FOR_PLAYBACK);
    parser->SetFileInfo(info);
    std::vector<std::string> frames;
    parser->SetVideoFrameCallback([&frames](const std::uint8_t* data, std::uint32_t size, std::uint64_t, double,
                                            FRAME_TYPE, KEY_FRAME_IDENT_METHOD, std::uint32_t) {
        frames.emplace_back(reinterpret_cast<const char*>(data), size);
    });
    // The parser takes at most its buffer's worth per call.
    for (std::size_t offset = 0, calls = 0; offset < file.size() && calls < 10000; ++calls) {
        std::uint32_t consumed = 0;
        parser->ParseData(reinterpret_cast<const std::uint8_t*>(file.data()) + offset,
                          std::uint32_t(file.size() - offset), consumed, file.size(),
                          {.parseVideo = true, .startCodes = true, .continuation = calls > 0});
        if (consumed == 0) break;
        offset += consumed;
    }
    return frames;
}

const MatroskaTrack& VideoTrack(const MkvFileInfo& info) {
    for (const auto& [number, track] : info.m_mapTracks)
        if (track->m_ullTrackType == MKV_TRACK_VIDEO) return *track;
    throw std::runtime_error("no video track");
}

struct Delivery {
    std::string bytes;
    std::int64_t time;
    std::uint32_t flags;
    int stream;
    std::int64_t duration;
};

class FakeHost : public kvzparse::MkvParserHost {
public:
    bool HasConnectedPin(int stream) override { return pins[std::size_t(stream)]; }
    std::int32_t DeliverData(const std::uint8_t* data, std::uint32_t size, std::int64_t time, std::uint32_t flags,
                             int stream, std::int64_t duration) override {
        // An empty held-back frame must never be handed out.
        EXPECT_TRUE(data != nullptr && size > 0) << "empty frame at " << time;
        delivered.push_back({std::string(reinterpret_cast<const char*>(data), size), time, flags, stream, duration});
        return 0;
    }
    MkvStreamTimes StreamTimes() override { return times; }
    // A seek's flush begins once this many frames went out.
    bool IsFlushing() override { return delivered.size() >= flushAfter; }
    bool TakeStepFrameDuration(std::int64_t time, std::int64_t& duration) override {
        return kvzparse::TakeStepFrameDuration({&prevPending, &prevFrames}, {&nextPending, &nextFrames}, time, duration);
    }
    void FrameSkipped(int, std::uint64_t where) override { skipped.push_back(where); }
    void DamagedToTheEnd(std::uint64_t from, std::uint64_t to, std::int64_t readTo, std::int64_t end) override {
        damagedToTheEnd.push_back({from, to, readTo, end});
    }

    std::vector<Delivery> Of(int stream) const {
        std::vector<Delivery> out;
        for (const auto& d : delivered)
            if (d.stream == stream) out.push_back(d);
        return out;
    }
    std::vector<Timing> VideoTimings() const {
        std::vector<Timing> out;
        for (const auto& d : Of(VIDEO_STREAM1)) out.push_back({d.time, d.flags == 6});
        return out;
    }
    std::vector<std::string> VideoBytes() const {
        std::vector<std::string> out;
        for (const auto& d : Of(VIDEO_STREAM1)) out.push_back(d.bytes);
        return out;
    }

    bool pins[4] = {true, true, true, true};
    MkvStreamTimes times;
    std::int32_t prevPending = 0;
    FrameDurationMap prevFrames;
    std::int32_t nextPending = 0;
    FrameDurationMap nextFrames;
    std::vector<Delivery> delivered;
    std::size_t flushAfter = SIZE_MAX;
    std::vector<std::uint64_t> skipped;
    struct DamageToTheEnd {
        std::uint64_t from, to;
        std::int64_t readTo, end;
    };
    std::vector<DamageToTheEnd> damagedToTheEnd;
};

// The host figures of a recording whose first frame is the origin.
MkvStreamTimes KnownEnds(const std::vector<Packet>& video) {
    MkvStreamTimes t;
    t.rtOrigin = 0;
    t.rtFirstFrameStart = video.front().time;
    t.rtLastFrameStart = video.back().time;
    t.rtInitialFrameDuration = kFrame25;
    t.rtFinalFrameDuration = kFrame25;
    return t;
}

// Feeds bytes [start, stop) in blocks of `chunk`, presenting the unconsumed
// rest again in front of the next block, as the splitter's reader does. With
// `atEnd` the input's end is announced and what is left is parsed once more.
void Push(CMkvAdapter& parser, const std::string& file, std::size_t start, std::size_t chunk, bool atEnd = true,
          std::size_t stop = std::string::npos) {
    stop = std::min(stop, file.size());
    std::string pending;
    std::size_t offset = start;
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::size_t take = std::min(chunk, stop - offset);
        pending.append(file, offset, take);
        offset += take;
        long consumed = -1;
        ASSERT_EQ(parser.ParseData(reinterpret_cast<const std::uint8_t*>(pending.data()), long(pending.size()),
                                   &consumed, -1),
                  S_OK);
        ASSERT_GE(consumed, 0);
        ASSERT_LE(std::size_t(consumed), pending.size());
        pending.erase(0, std::size_t(consumed));
        if (offset == stop && (consumed == 0 || pending.empty())) break;
    }
    if (!atEnd) return;
    parser.SetEndOfStream(true);
    long consumed = 0;
    parser.ParseData(reinterpret_cast<const std::uint8_t*>(pending.data()), long(pending.size()), &consumed, -1);
}

std::vector<std::string> Md5Column(const std::string& framemd5) {
    std::vector<std::string> out;
    std::istringstream lines(framemd5);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

// The delivered frames behind the track's parameter sets decode to the
// same pictures as the recording itself.
void ExpectDecodesLikeFfmpeg(const fs::path& recording, const MkvFileInfo& info, const FakeHost& host) {
    const MatroskaTrack& video = VideoTrack(info);
    ASSERT_GT(video.m_uiAnnexBLen, 0u);
    std::string stream(reinterpret_cast<const char*>(video.m_ucAnnexB), video.m_uiAnnexBLen);
    for (const auto& d : host.Of(VIDEO_STREAM1)) stream += d.bytes;
    bptest::TempDir dir;
    bptest::WriteFile(dir / "out.h264", stream);
    auto ours = Md5Column(bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote((dir / "out.h264").string()) +
                                            " -f framemd5 -"));
    auto theirs = Md5Column(bptest::RunOrFail("ffmpeg -v error -i " + bptest::ShellQuote(recording.string()) +
                                              " -map 0:v -f framemd5 -"));
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

// Every frame once, in order, with ffprobe's time and key flag and the
// library's bytes, each lasting until the next one starts.
void ExpectEveryFrameOnce(const FakeHost& host, const std::vector<Packet>& expected,
                          const std::vector<std::string>& bytes, std::int64_t finalDuration) {
    const auto video = host.Of(VIDEO_STREAM1);
    EXPECT_EQ(host.VideoTimings(), Timings(expected));
    EXPECT_TRUE(host.VideoBytes() == bytes) << "delivered bytes differ from the library's frames";
    for (std::size_t i = 0; i < std::min(bytes.size(), video.size()); ++i)
        EXPECT_EQ(video[i].bytes.size(), bytes[i].size()) << "frame " << i;
    for (std::size_t i = 0; i + 1 < video.size(); ++i)
        EXPECT_EQ(video[i].duration, video[i + 1].time - video[i].time) << "frame " << i;
    if (!video.empty()) {
        EXPECT_EQ(video.back().duration, finalDuration);
    }
}

class MkvAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = Recording();
        file = bptest::ReadFile(path);
        info = StartupInfo(path);
        video = Probe(path, "v");
        audio = Probe(path, "a");
        frames = LibraryVideoFrames(file, info);
        ASSERT_EQ(video.size(), 50u);
        ASSERT_FALSE(audio.empty());
        host.times = KnownEnds(video);
    }
    std::unique_ptr<CMkvAdapter> Make(bool audioOn = true) {
        auto parser = std::make_unique<CMkvAdapter>(host, &info);
        parser->SetInputLength(std::int64_t(file.size()));
        EXPECT_EQ(parser->Initialize(true, audioOn), S_OK);
        return parser;
    }

    fs::path path;
    std::string file;
    MkvFileInfo info;
    std::vector<Packet> video, audio;
    std::vector<std::string> frames;
    FakeHost host;
};

TEST_F(MkvAdapterTest, EveryFrameReachesItsPinOnceWithTheNextFramesStartAsItsEnd) {
    struct Case {
        std::size_t chunk;
        bool fromFirstCluster;
    };
    for (Case c : {Case{65536, false}, Case{4093, true}, Case{1 << 20, false}}) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " first cluster " << c.fromFirstCluster);
        host.delivered.clear();
        auto parser = Make();
        const std::size_t start = c.fromFirstCluster ? std::size_t(info.m_ullFirstClusterPosition) : 0;
        if (c.fromFirstCluster) parser->Reset(std::int64_t(start));
        Push(*parser, file, start, c.chunk);
        ExpectEveryFrameOnce(host, video, frames, kFrame25);
        EXPECT_FALSE(parser->HasHeldFrame());
        // The recording's first frame goes out at once with the initial duration.
        ASSERT_FALSE(host.delivered.empty());
        const auto firstVideo = host.Of(VIDEO_STREAM1).front();
        EXPECT_EQ(firstVideo.duration, kFrame25);

        const auto sound = host.Of(AUDIO_STREAM1);
        ASSERT_EQ(sound.size(), audio.size());
        for (std::size_t i = 0; i < sound.size(); ++i) {
            EXPECT_NEAR(sound[i].time, audio[i].time, 10000) << "audio frame " << i;
            EXPECT_EQ(sound[i].bytes.size(), audio[i].size) << "audio frame " << i;
            EXPECT_EQ(sound[i].flags, 6u);
            EXPECT_EQ(sound[i].duration, 0);
        }
        if (c.chunk == 65536) ExpectDecodesLikeFfmpeg(path, info, host);
    }
}

TEST_F(MkvAdapterTest, UnknownEndsHoldTheLastFrameUntilTheInputEnds) {
    host.times.rtFirstFrameStart = -1;
    host.times.rtLastFrameStart = -1;
    host.times.rtFinalFrameDuration = 123456;
    {
        auto parser = Make();
        Push(*parser, file, 0, 65536, /*atEnd=*/false);
        EXPECT_TRUE(parser->HasHeldFrame());
        std::vector<Packet> allButLast(video.begin(), video.end() - 1);
        EXPECT_EQ(host.VideoTimings(), Timings(allButLast));
        parser->SetEndOfStream(true);
        long consumed = 0;
        parser->ParseData(nullptr, 0, &consumed, -1);
        ExpectEveryFrameOnce(host, video, frames, 123456);
        // A second call at the end hands out nothing more.
        parser->ParseData(nullptr, 0, &consumed, -1);
        EXPECT_EQ(host.Of(VIDEO_STREAM1).size(), video.size());
    }
}

TEST_F(MkvAdapterTest, LastFrameArrivingFlushesTheHeldFrameFirst) {
    // A last-frame start short of the true end: the frame at that time goes
    // out with the final duration, after the frame held before it, and the
    // frames after it are held and ended as usual.
    host.times.rtLastFrameStart = video[20].time;
    auto parser = Make();
    Push(*parser, file, 0, 65536);
    const auto sent = host.Of(VIDEO_STREAM1);
    EXPECT_EQ(host.VideoTimings(), Timings(video));
    ASSERT_EQ(sent.size(), video.size());
    EXPECT_EQ(sent[19].duration, kFrame25);
    EXPECT_EQ(sent[20].duration, kFrame25);
}

TEST_F(MkvAdapterTest, SeekDropsTheHeldFrameAndRestartsWhereAsked) {
    auto parser = Make();
    Push(*parser, file, 0, 65536, /*atEnd=*/false, file.size() / 2);
    ASSERT_TRUE(parser->HasHeldFrame());
    const std::size_t before = host.delivered.size();
    ASSERT_GT(host.Of(VIDEO_STREAM1).size(), 5u);
    EXPECT_EQ(parser->Reset(std::int64_t(info.m_ullFirstClusterPosition)), S_OK);
    EXPECT_FALSE(parser->HasHeldFrame());
    EXPECT_EQ(host.delivered.size(), before);

    host.delivered.clear();
    Push(*parser, file, std::size_t(info.m_ullFirstClusterPosition), 65536);
    ExpectEveryFrameOnce(host, video, frames, kFrame25);
}

// A seek that comes while a block is parsed: the rest of the block is not
// parsed into the flushing pins, and the reset plays on from the new place.
TEST_F(MkvAdapterTest, FlushStopsTheBlockBeingParsed) {
    auto parser = Make();
    host.flushAfter = 5;
    long consumed = -1;
    ASSERT_EQ(parser->ParseData(reinterpret_cast<const std::uint8_t*>(file.data()), long(file.size()), &consumed, -1),
              S_OK);
    EXPECT_EQ(host.delivered.size(), 5u);
    EXPECT_EQ(consumed, long(file.size()));

    host.flushAfter = SIZE_MAX;
    host.delivered.clear();
    EXPECT_EQ(parser->Reset(std::int64_t(info.m_ullFirstClusterPosition)), S_OK);
    Push(*parser, file, std::size_t(info.m_ullFirstClusterPosition), 65536);
    ExpectEveryFrameOnce(host, video, frames, kFrame25);
}

TEST_F(MkvAdapterTest, PendingFrameStepGivesItsDurationsUntilItsFrameArrives) {
    struct Case {
        const char* name;
        bool backward;
        bool listHoldsFrame;
    };
    for (Case c : {Case{"backward", true, true}, Case{"forward", false, true}, Case{"frame not listed", true, false}}) {
        SCOPED_TRACE(c.name);
        host.delivered.clear();
        auto parser = Make(false);
        parser->Reset(std::int64_t(info.m_ullFirstClusterPosition));
        const std::int64_t target = video[5].time;
        // Half a millisecond off every frame: a list the recording's frames miss.
        const FrameDurationMap list = {{c.listHoldsFrame ? target : target + 5000, 222222}};
        host.prevPending = host.nextPending = 0;
        host.prevFrames.clear();
        host.nextFrames.clear();
        (c.backward ? host.prevFrames : host.nextFrames) = list;
        (c.backward ? host.prevPending : host.nextPending) = 1;
        Push(*parser, file, std::size_t(info.m_ullFirstClusterPosition), 65536);
        const auto sent = host.Of(VIDEO_STREAM1);
        EXPECT_EQ(host.VideoTimings(), Timings(video));
        ASSERT_EQ(sent.size(), video.size());
        EXPECT_EQ(sent[0].duration, kFrame25);  // the recording's first frame
        if (c.listHoldsFrame) {
            EXPECT_EQ(sent[4].duration, -1);
            EXPECT_EQ(sent[5].duration, 222222);
            EXPECT_EQ(sent[6].duration, kFrame25);  // held again after the step
            EXPECT_EQ(c.backward ? host.prevPending : host.nextPending, 0);
        } else {
            for (std::size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].duration, -1) << "frame " << i;
            EXPECT_EQ(host.prevPending, 1);
        }
        EXPECT_TRUE(host.Of(AUDIO_STREAM1).empty());
    }
}

TEST_F(MkvAdapterTest, StreamsWithoutPinOrSwitchedOffAreDropped) {
    struct Case {
        const char* name;
        bool audioOn;
        bool videoPin;
        bool audioPin;
        bool expectVideo;
        bool expectAudio;
    };
    for (Case c : {Case{"audio off", false, true, true, true, false}, Case{"no audio pin", true, true, false, true, false},
                   Case{"no video pin", true, false, true, false, true}}) {
        SCOPED_TRACE(c.name);
        host.delivered.clear();
        host.pins[VIDEO_STREAM1] = c.videoPin;
        host.pins[AUDIO_STREAM1] = c.audioPin;
        auto parser = Make(c.audioOn);
        Push(*parser, file, 0, 65536);
        EXPECT_EQ(host.Of(VIDEO_STREAM1).size(), c.expectVideo ? video.size() : 0u);
        EXPECT_EQ(host.Of(AUDIO_STREAM1).size(), c.expectAudio ? audio.size() : 0u);
    }
}

TEST(MkvAdapterLargeFrames, FramesAboveTheHeldFrameBufferArriveWhole) {
    const fs::path path = LargeFrames();
    const std::string file = bptest::ReadFile(path);
    const MkvFileInfo info = StartupInfo(path);
    const auto video = Probe(path, "v");
    ASSERT_EQ(video.size(), 4u);
    for (const auto& p : video) ASSERT_GT(p.size, 819200u);
    FakeHost host;
    host.times = KnownEnds(video);
    host.times.rtFirstFrameStart = -1;  // every frame passes through the held-back buffer
    CMkvAdapter parser(host, &info);
    parser.SetInputLength(std::int64_t(file.size()));
    ASSERT_EQ(parser.Initialize(true, false), S_OK);
    Push(parser, file, 0, 1 << 20);
    ExpectEveryFrameOnce(host, video, LibraryVideoFrames(file, info), kFrame25);
    ExpectDecodesLikeFfmpeg(path, info, host);
}

TEST(MkvAdapterInput, HostileOrEmptyBlocksConsumeNothingAndDeliverNothing) {
    FakeHost host;
    MkvFileInfo info;
    CMkvAdapter parser(host, &info);
    ASSERT_EQ(parser.Initialize(true, true), S_OK);
    const std::string junk(4096, '\xff');
    long consumed = -1;
    EXPECT_EQ(parser.ParseData(nullptr, 100, &consumed, -1), S_OK);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(parser.ParseData(reinterpret_cast<const std::uint8_t*>(junk.data()), -5, &consumed, -1), S_OK);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(parser.ParseData(reinterpret_cast<const std::uint8_t*>(junk.data()), long(junk.size()), &consumed, -1),
              S_OK);
    EXPECT_LE(consumed, long(junk.size()));
    parser.SetEndOfStream(true);
    parser.ParseData(nullptr, 0, &consumed, -1);
    EXPECT_TRUE(host.delivered.empty());
}

// Bytes overwritten across the clusters: whatever the library still makes
// of them goes out whole, never empty, and nothing is read out of bounds.
TEST_F(MkvAdapterTest, DamagedClustersNeverYieldEmptyOrOutOfBoundsFrames) {
    std::string damaged = file;
    std::uint32_t seed = 12345;
    const std::size_t first = std::size_t(info.m_ullFirstClusterPosition);
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        damaged[first + (seed >> 8) % (damaged.size() - first)] = char(seed & 0xFF);
    }
    host.times.rtFirstFrameStart = -1;
    auto parser = Make();
    Push(*parser, damaged, 0, 4096);
    EXPECT_FALSE(parser->HasHeldFrame());
    for (const auto& d : host.delivered) EXPECT_FALSE(d.bytes.empty());
}

// Random bytes over the last Cluster from its third picture on, pushed in
// small blocks: no Cluster after the damage says how many pictures it held.
// The end of the input tells the scan over it that nothing readable
// follows: told once, from the block where it began to the input's end, with
// where what was read before it ends and the recording's end by its header,
// in place of one skipped frame. Before, a scan under way when the input
// ended was never told at all.
TEST_F(MkvAdapterTest, DamageRunningToTheEndIsToldOnceAsTheRestOfTheRecordingLost) {
    ASSERT_TRUE(video[40].key);
    // ffprobe gives where each picture's data lies, not its block: the damage
    // starts a little before the third picture's data, in the block before.
    const auto packets = bptest::RunOrFail("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 " +
                                           bptest::ShellQuote(path.string()));
    std::istringstream lines(packets);
    std::vector<std::size_t> positions;
    for (std::string line; std::getline(lines, line);) positions.push_back(std::stoul(line));
    ASSERT_EQ(positions.size(), video.size());
    const std::size_t from = positions[42] - 32;
    std::string damaged = file;
    std::uint32_t seed = 7;
    const std::size_t cues = std::size_t(info.m_ullCuesPosition);
    ASSERT_GT(cues, positions.back());
    for (std::size_t i = from; i < cues; ++i) {
        seed = seed * 1664525u + 1013904223u;
        damaged[i] = char(seed >> 24);
    }
    host.times.rtLastFrameStart = -1;
    auto parser = Make();
    Push(*parser, damaged, 0, 4096);

    const auto shown = host.VideoTimings();
    ASSERT_GE(shown.size(), 41u);
    ASSERT_LT(shown.size(), 43u);
    const std::vector<Timing> all = Timings(video);
    EXPECT_EQ(shown, std::vector<Timing>(all.begin(), all.begin() + std::ptrdiff_t(shown.size())));
    ASSERT_EQ(host.damagedToTheEnd.size(), 1u);
    const auto& told = host.damagedToTheEnd.front();
    EXPECT_GT(told.from, positions[41]);
    EXPECT_LT(told.from, positions[42]);
    EXPECT_EQ(told.to, damaged.size());
    // What was read ends with the later of the last picture and the last sound frame.
    std::uint32_t soundFrame = 0;
    for (const auto& [number, track] : info.m_mapTracks)
        if (track->m_ullTrackType == MKV_TRACK_AUDIO) soundFrame = track->m_uiDefaultDuration;
    ASSERT_GT(soundFrame, 0u);
    std::int64_t readTo = shown.back().time + kFrame25;
    for (const auto& d : host.Of(AUDIO_STREAM1)) readTo = std::max(readTo, d.time + std::int64_t(soundFrame / 100));
    EXPECT_NEAR(double(told.readTo), double(readTo), 2.0);
    EXPECT_EQ(told.end, std::int64_t(info.m_dDeclaredDuration * 1e7 + 0.5));
    EXPECT_GT(info.m_dDeclaredDuration, 1.9);
    for (std::uint64_t where : host.skipped) EXPECT_LT(where, told.from) << "the stretch to the end is no skipped frame";
}

}  // namespace
