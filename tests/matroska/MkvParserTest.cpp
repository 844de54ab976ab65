// The Matroska parser on small files written in memory: element reading,
// track and segment elements, lacing, push parsing, index and trace points,
// H.264 frame handling, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "LogCapture.h"
#include "MkvBuilder.h"
#include "ParserHarness.h"
#include "h264/SpsReader.h"
#include "h264/SpsWriter.h"

using namespace mkvtest;

namespace {

const Bytes kSc("\0\0\0\1", 4);
// The camera's 1280x720 SPS and a PPS.
const Bytes kSps("\x67\x42\x40\x1F\xA6\x80\x50\x05\xBA\x10\x00\x00\x03\x00\x10\x00\x00\x03\x03\xC8\x40", 21);
const Bytes kPps("\x68\xCE\x38\x80", 4);
const Bytes kSei("\x06\x05\x02\xAA\xBB\x80", 6);
// Slices: IDR; non-IDR with slice_type 5 (P) and 7 (I); a second IDR slice (first_mb 1).
const Bytes kIdr("\x65\x88\x84\x21\xA0\xFF", 6);
const Bytes kIdr2("\x65\x40\x84\x21\xA0\xEE", 6);
const Bytes kSliceP("\x41\x98\x84\x21\xA0\x11", 6);
const Bytes kSliceI("\x41\x88\x84\x21\xA0\x22", 6);

Bytes Annex(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& u : units) out += kSc + u;
    return out;
}

Bytes File(const std::vector<TrackSpec>& tracks, const Bytes& clusters, const Bytes& extra = "") {
    return EbmlHeader() + Segment(Info() + Tracks(tracks) + clusters + extra);
}

TrackSpec AvcTrack(const Bytes& codecPrivate) {
    TrackSpec t;
    t.codecPrivate = codecPrivate;
    t.defaultDuration = 40000000;
    t.width = 1280;
    t.height = 720;
    return t;
}

TrackSpec AudioTrack(std::uint32_t number = 2, const std::string& codec = "A_MPEG/L3") {
    TrackSpec t = StereoSoundTrack(number, codec);
    t.defaultDuration = 10000000;
    return t;
}

TrackSpec Vp8Track() {
    TrackSpec t;
    t.codec = "V_VP8";
    t.width = 320;
    t.height = 240;
    return t;
}

std::vector<Frame> Playback(const Bytes& file, bool startCodes = true) {
    CMkvParser parser(PARSING_FOR_STARTUP);
    Capture capture;
    capture.Bind(parser);
    EXPECT_TRUE(RunModes(parser, file, PARSING_FOR_PLAYBACK, 0, startCodes));
    return capture.frames;
}

// A playback parse pushed from byte `start` in buffers of `chunk` bytes, as
// the splitter feeds it: the pictures it gives and the skipped frames it
// tells of, every one a picture.
struct PushedPictures {
    std::vector<std::string> pictures;
    std::vector<std::uint64_t> skipped;
};
PushedPictures PushPlayback(const MkvFileInfo& info, const Bytes& file, std::uint64_t start, std::size_t chunk) {
    CMkvParser parser(PARSING_FOR_PLAYBACK);
    parser.SetFileInfo(info);
    PushedPictures out;
    parser.SetSkippedFrameCallback([&out](bool isVideo, std::uint64_t where) {
        EXPECT_TRUE(isVideo);
        out.skipped.push_back(where);
    });
    Capture capture;
    capture.Bind(parser);
    Push(parser, file, start, chunk);
    for (const Frame& frame : capture.Of(true)) out.pictures.push_back(frame.bytes);
    return out;
}

}  // namespace

TEST(MkvReading, EbmlNumbersFifoAndFileReader) {
    EBMLDataSize size;
    const std::uint8_t bytes[] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (auto b : bytes) size.AddByte(b);
    EXPECT_EQ(size.Value(), 0x00FFFFFFFFFFFFFFull);  // no size means "unknown"
    EBMLId id;
    for (std::uint8_t b : {0x1A, 0x45, 0xDF, 0xA3}) id.AddByte(b);
    EXPECT_TRUE(id.Equals(0x1A45DFA3));

    CByteFifo fifo(8);
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(fifo.Write(data, 6), 6u);
    std::uint8_t out[10] = {};
    EXPECT_EQ(fifo.Read(out, 4), 4u);
    EXPECT_EQ(fifo.Write(data + 6, 4), 4u);  // wraps at the capacity
    EXPECT_EQ(fifo.Write(data, 5), 2u);      // only the free space is taken
    EXPECT_EQ(fifo.Read(out, 10), 8u);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 8), Bytes("\5\6\7\x8\x9\xA\1\2", 8));

    Bytes nine(9, 'x');
    auto file = MemoryFile(nine);
    EXPECT_EQ(file->Read(out, 10), S_FALSE);
    EXPECT_EQ(file->Position(), 0u);
    EXPECT_EQ(file->Read(out, 9), S_OK);
}

// A pull parse reads ahead in growing steps: the start-up parse of a
// recording takes its headers and first pictures, not the FIFO's worth of the
// clusters behind them (each of the player's parsers wrote that much fresh memory).
TEST(MkvReading, StartUpParseReadsItsHeadersAndFirstPicturesNotTheWholeReadAhead) {
    const Bytes avcC = Bytes("\x01", 1) + kSps.substr(1, 3) + "\xFF\xE1" + BigEndian(kSps.size(), 2) + kSps + "\x01" +
                       BigEndian(kPps.size(), 2) + kPps;
    Bytes first;
    for (int k = 0; k < 10; ++k)
        first += SimpleBlock(1, static_cast<std::int16_t>(40 * k), k == 0, BigEndian(kIdr.size(), 4) + kIdr);
    Bytes clusters = Cluster(0, first);
    for (int c = 1; c <= 4; ++c) clusters += Cluster(400 * c, SimpleBlock(1, 0, true, Bytes(1 << 20, 'p')));
    const Bytes file = File({AvcTrack(avcC)}, clusters);

    struct Source {
        const Bytes* bytes;
        std::size_t at = 0;
        std::size_t read = 0;
    } source{&file};
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* out, std::size_t n) -> ssize_t {
        auto* s = static_cast<Source*>(cookie);
        n = std::min(n, s->bytes->size() - std::min(s->at, s->bytes->size()));
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
        s->read += n;
        return static_cast<ssize_t>(n);
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto* s = static_cast<Source*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(s->at) : off64_t(s->bytes->size());
        s->at = static_cast<std::size_t>(base + *offset);
        *offset = off64_t(s->at);
        return 0;
    };
    FILE* stream = fopencookie(&source, "rb", io);
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);  // count what the parser asks for
    CMkvFile reader(stream);
    CMkvParser parser(PARSING_FOR_STARTUP);
    ASSERT_TRUE(parser.ProcessFile(&reader, {}));
    EXPECT_EQ(parser.GetFileInfo().m_mapTracks.at(1)->m_vecStartupFrameTimes,
              (std::vector<double>{0.0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28}));
    EXPECT_LE(source.read, std::size_t(CMkvParser::kFirstPullRead));
    EXPECT_GT(file.size(), std::size_t(CMkvParser::kBufferSize));
}

TEST(MkvParserObject, ModesDefaultsAndSeek) {
    auto playback = CreateMkvParser();
    EXPECT_TRUE(playback->GetPreviousFrameTimes().empty());
    EXPECT_TRUE(playback->GetNextFrameTimes().empty());

    CMkvParser parser(PARSING_FOR_STARTUP);
    EXPECT_EQ(parser.TimecodeScale(), 1000000u);
    Bytes file = EbmlHeader() + Segment(Info(500000) + Tracks({Vp8Track()}));
    ASSERT_TRUE(RunModes(parser, file, PARSING_FOR_STARTUP));
    EXPECT_EQ(parser.TimecodeScale(), 500000u);
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    EXPECT_EQ(parser.TimecodeScale(), 500000u);
    parser.SetParsingMode(PARSING_FOR_STARTUP);
    EXPECT_EQ(parser.TimecodeScale(), 1000000u);

    // Seek without a file: the next buffer is read in the cluster loop at that position.
    CMkvParser push(PARSING_FOR_PLAYBACK);
    push.SetFileInfo(parser.GetFileInfo());
    Capture capture;
    capture.Bind(push);
    Bytes cluster = Cluster(0, SimpleBlock(1, 0, true, "frame"));
    push.Seek(1000);
    std::uint32_t consumed = 0;
    push.ParseData(U8(cluster), static_cast<std::uint32_t>(cluster.size()), consumed, 5000,
                   {.parseAudio = true, .parseVideo = true, .continuation = true});
    ASSERT_EQ(capture.frames.size(), 1u);
    EXPECT_EQ(capture.frames[0].position, 1000u + 8);  // the block's ID, after the Cluster and Timecode headers
    EXPECT_EQ(capture.frames[0].type, UNDEF_FRAME);
}

TEST(MkvHeader, SegmentAndTrackElements) {
    TrackSpec video = Vp8Track();
    TrackSpec audio = AudioTrack();
    TrackSpec subtitle = MakeTrack(3, 0x11, "S_TEXT/UTF8");
    TrackSpec complex = MakeTrack(4, 3, "V_MPEG4/ISO/AVCX");
    TrackSpec duplicate = AudioTrack(2, "A_AAC");
    TrackSpec stripped = AudioTrack(5, "A_AAC");
    stripped.strippedHeader = "\xFF\xF1";
    stripped.channels = 0;           // no Channels element: mono
    stripped.samplingFrequency = 0;  // nor SamplingFrequency: 8 kHz, as a mono 8 kHz body camera's remux writes it
    TrackSpec encrypted = AudioTrack(6, "A_VORBIS");
    encrypted.extra = El(0x6D80, El(0x6240, El(0x5035, UInt(0x47E1, 5))));
    Bytes seekHead = El(0x114D9B74, El(0x4DBB, El(0x53AB, Id(0x1C53BB6B)) + UInt(0x53AC, 0xFFFFFFFF, 4)) +
                                        El(0x4DBB, El(0x53AB, Id(0x1254C367)) + UInt(0x53AC, 100)));
    Bytes segmentBody = seekHead + Info(1000000, 3000.0, 0) +
                        Tracks({video, audio, subtitle, complex, duplicate, stripped, encrypted});
    Bytes file = EbmlHeader(4, 2) + Segment(segmentBody);
    const std::uint64_t segmentData = file.size() - segmentBody.size();

    for (bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        CMkvParser parser(PARSING_FOR_STARTUP);
        if (push) {
            std::uint32_t consumed = 0;
            EXPECT_TRUE(parser.ParseData(U8(file), static_cast<std::uint32_t>(file.size()), consumed, file.size(),
                                         {.parseAudio = true, .parseVideo = true}));
        } else {
            EXPECT_TRUE(RunModes(parser, file, PARSING_FOR_STARTUP));
        }
        MkvFileInfo info = parser.GetFileInfo();
        EXPECT_EQ(info.m_strDocType, "matroska");
        EXPECT_EQ(info.m_iDocTypeVersion, 4);
        EXPECT_EQ(info.m_iDocTypeReadVersion, 2);
        EXPECT_DOUBLE_EQ(info.m_dDuration, 3.0);
        EXPECT_EQ(info.m_ullCuesPosition, 0u);  // all ones: no Cues
        EXPECT_EQ(info.m_ullTagsPosition, segmentData + 100);
        EXPECT_EQ(parser.GetAnalysisResults().strDateUtc, "01/01/2001 00:00:00");
        ASSERT_EQ(info.m_mapTracks.size(), 6u);
        const auto& t = info.m_mapTracks;
        EXPECT_EQ(t.at(1)->m_strMediaType, "video/VP8");
        EXPECT_EQ(t.at(1)->m_uiPixelWidth, 320u);
        EXPECT_EQ(t.at(2)->m_strCodecID, "A_MPEG/L3");  // the duplicate number keeps the first track
        EXPECT_EQ(t.at(2)->m_strMediaType, "audio/MPEG");
        EXPECT_EQ(t.at(2)->m_uiSamplingFrequency, 44100u);
        EXPECT_EQ(t.at(2)->m_uiChannels, 2u);
        EXPECT_EQ(t.at(3)->m_ullTrackType, 4u);
        EXPECT_EQ(t.at(3)->m_strMediaType, "text/T140");
        EXPECT_EQ(t.at(4)->m_ullTrackType, 8u);
        EXPECT_EQ(t.at(4)->m_strMediaType, "");
        EXPECT_EQ(t.at(5)->m_uiStrippedHeaderLen, 2u);
        EXPECT_EQ(t.at(5)->m_uiChannels, 1u);
        EXPECT_EQ(t.at(5)->m_uiSamplingFrequency, 8000u);
        EXPECT_TRUE(t.at(5)->m_bFlagEnabled);
        EXPECT_FALSE(t.at(6)->m_bFlagEnabled);
    }
}

TEST(MkvClusters, LacingFrameTimesAndSkippedBlocks) {
    Bytes xiph520(520, 'x');
    Bytes blocks = SimpleBlock(1, -40, true, "vp8") +                           // 1000 - 40 ms
                   LacedBlock(2, 0, 2, {xiph520, "abc", "defghij"}) +          // Xiph: 255, 255, 10
                   LacedBlock(2, 100, 4, {"abc", "def", "ghi"}) +              // fixed: 9 bytes in 3
                   LacedBlock(2, 150, 4, {"abc", "def", "ghij"}) +             // 10 bytes in 3: damaged, skipped
                   LacedBlock(2, 200, 6, {Bytes(300, 'a'), Bytes(200, 'b'), Bytes(50, 'c')}) +
                   El(0xA3, BlockBody(2, 300, 6, Bytes("\x02\x81\x00\x01", 4) + "xyz")) +  // a size below zero
                   BlockGroup(2, 400, "after");
    Bytes file = File({Vp8Track(), AudioTrack()}, Cluster(1000, blocks));
    auto frames = Playback(file);
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_TRUE(frames[0].video);
    EXPECT_DOUBLE_EQ(frames[0].time, 0.96);
    EXPECT_EQ(frames[0].type, UNDEF_FRAME);  // not H.264: the key bit decides nothing

    struct Expect {
        std::size_t index;
        Bytes bytes;
        double time;
    };
    const Expect table[] = {
        {1, xiph520, 1.0},           {2, "abc", 1.01},          {3, "defghij", 1.02},
        {4, "abc", 1.1},             {5, "def", 1.11},          {6, "ghi", 1.12},
        {7, Bytes(300, 'a'), 1.2},   {8, Bytes(200, 'b'), 1.21}, {9, Bytes(50, 'c'), 1.22},
        {10, "after", 1.4},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(frames[e.index].bytes, e.bytes);
        EXPECT_NEAR(frames[e.index].time, e.time, 1e-9);
        EXPECT_EQ(frames[e.index].number, e.index);
    }

    // A track that is not asked for is skipped whole: no callback, no count.
    CMkvParser parser(PARSING_FOR_STARTUP);
    RunModes(parser, file, PARSING_FOR_STARTUP);
    CMkvParser noVideo(PARSING_FOR_PLAYBACK);
    noVideo.SetFileInfo(parser.GetFileInfo());
    Capture capture;
    capture.Bind(noVideo);
    std::uint32_t consumed = 0;
    noVideo.ParseData(U8(file), static_cast<std::uint32_t>(file.size()), consumed, file.size(), {.parseAudio = true});
    EXPECT_TRUE(capture.Of(true).empty());
    EXPECT_EQ(capture.Of(false).size(), 10u);
    EXPECT_EQ(noVideo.GetAnalysisResults().nVideoFrames, 0u);
}

// A block whose own size fits its Cluster but whose lace sizes run past that
// size is damage, known as soon as the sizes read outgrow the block: a run of
// 255s as long as the block (hostile bytes) must not have the parse wait for
// all of it in one buffer. The block is passed over by its own size, counted
// and told as damaged, and the pictures either side of it play.
TEST(MkvClusters, LaceSizesPastTheirBlockMakeItDamagedNotShortOfData) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    const Bytes data(3000, 'd');
    struct Case {
        const char* name;
        std::uint8_t lacing;
        Bytes sizes;  // the lace count byte and the lace sizes
    };
    const Case cases[] = {
        {"Xiph: a size of 255s running on", 2, "\x01" + Bytes(2990, '\xFF') + Bytes(1, '\0')},
        {"Xiph: sizes that fit alone but not together", 2,
         "\x02" + Bytes(8, '\xFF') + Bytes(1, '\0') + Bytes(8, '\xFF') + Bytes(1, '\0')},
        {"EBML: a first size past the block", 6, Bytes("\x01\x4F\xA0", 3)},           // 4000
        {"EBML: a difference taking the sum past", 6, Bytes("\x02\x43\xE8\x69\xC3", 5)},  // 1000, then 3500
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = El(0xA3, BlockBody(1, 80, std::uint8_t(0x80 | c.lacing), c.sizes + data));
        const Bytes cluster = Cluster(0, SimpleBlock(1, 0, true, "pic0") + SimpleBlock(1, 40, false, "pic1") +
                                             damaged + SimpleBlock(1, 120, false, "pic3") +
                                             SimpleBlock(1, 160, false, "pic4"));
        const Bytes file = File({video}, cluster);
        const std::uint64_t clusterAt = file.find(cluster), damagedAt = file.find(damaged);
        CMkvParser startup(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(startup, file, PARSING_FOR_STARTUP));

        for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(97)}) {
            SCOPED_TRACE(chunk);
            const PushedPictures pushed = PushPlayback(startup.GetFileInfo(), file, clusterAt, chunk);
            EXPECT_EQ(pushed.pictures, (std::vector<std::string>{"pic0", "pic1", "pic3", "pic4"}));
            EXPECT_EQ(pushed.skipped, std::vector<std::uint64_t>{damagedAt});
        }

        // A buffer that ends 100 bytes into the block is all taken: the block
        // is being passed over, not waited for.
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        Capture capture;
        capture.Bind(parser);
        parser.Seek(clusterAt);
        const Bytes head = file.substr(clusterAt, damagedAt + 100 - clusterAt);
        std::uint32_t consumed = 0;
        EXPECT_FALSE(parser.ParseData(U8(head), std::uint32_t(head.size()), consumed, file.size(),
                                      {.parseAudio = true, .parseVideo = true}));
        EXPECT_EQ(consumed, head.size());

        // The report counts it as a damaged stretch of the block's bytes.
        CMkvParser whole(PARSING_FOR_STARTUP);
        capture.Bind(whole);
        RunModes(whole, file, PARSING_FOR_PLAYBACK);
        const MkvAnalysisResults report = whole.GetAnalysisResults();
        EXPECT_EQ(report.nDamagedRegions, 1u);
        EXPECT_EQ(report.llDamagedBytes, damaged.size());
        EXPECT_EQ(report.nVideoFrames, 4u);
    }
}

TEST(MkvClusters, HeaderStrippedFramesGetTheirBytesBack) {
    TrackSpec audio = AudioTrack();
    audio.strippedHeader = "\xFF\xFB";
    Bytes file = File({audio}, Cluster(0, SimpleBlock(2, 0, true, "abc") + LacedBlock(2, 10, 2, {"de", "f"})));
    auto frames = Playback(file);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, "\xFF\xFB" "abc");
    EXPECT_EQ(frames[1].bytes, "\xFF\xFB" "de");
    EXPECT_EQ(frames[2].bytes, "\xFF\xFB" "f");
}

TEST(MkvClusters, FramesLargerThanTheBufferAreHeldUpToTheLargestFrameAndSkippedAndToldBeyond) {
    Bytes big(CMkvParser::kBufferSize + 4000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    Bytes file = File({AudioTrack()}, Cluster(0, SimpleBlock(2, 0, true, big) + SimpleBlock(2, 10, true, "next")));

    auto pulled = Playback(file);  // a whole-file parse holds the frame whole
    ASSERT_EQ(pulled.size(), 2u);
    EXPECT_EQ(pulled[0].bytes, big);
    EXPECT_EQ(pulled[1].bytes, "next");

    // Push mode holds it too: its FIFO grows for the frame, and the frame
    // comes once whole from buffers smaller than it.
    CMkvParser startup(PARSING_FOR_STARTUP);
    RunModes(startup, file, PARSING_FOR_STARTUP);
    const auto pushed = [&](const Bytes& recording, std::vector<std::uint64_t>* skipped) {
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        parser.SetSkippedFrameCallback([skipped](bool, std::uint64_t where) { skipped->push_back(where); });
        Capture capture;
        capture.Bind(parser);
        Push(parser, recording, 0, 700000);
        return capture.frames;
    };
    std::vector<std::uint64_t> skipped;
    auto frames = pushed(file, &skipped);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, big);
    EXPECT_EQ(frames[1].bytes, "next");
    EXPECT_TRUE(skipped.empty());

    // Beyond the largest frame the player takes it is skipped and told; the
    // next frame still comes.
    Bytes huge(CMkvParser::kMaxPushedFrame + 1, 'h');
    Bytes hugeFile = File({AudioTrack()}, Cluster(0, SimpleBlock(2, 0, true, huge) + SimpleBlock(2, 10, true, "next")));
    frames = pushed(hugeFile, &skipped);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, "next");
    EXPECT_EQ(skipped.size(), 1u);
}

// Bytes that start no element in place of the last six pictures of a
// Cluster: the parse passes over them to the next Cluster, found also where
// it starts with a CRC-32 of itself before its Timecode (as ffmpeg writes
// Clusters). The stretch is told at once, and the other pictures it held (by
// the times either side) once the next picture comes; the same keys from one
// buffer, from small buffers and from a pass begun again at the damaged
// Cluster.
TEST(MkvClusters, ADamagedStretchIsToldWithThePicturesTheTimesAroundItSayItHeld) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    const auto pictures = [](int from, int to) {
        Bytes blocks;
        for (int i = from; i < to; ++i)
            blocks += SimpleBlock(1, std::int16_t(40 * (i % 10)), i % 10 == 0, "pic" + std::to_string(i)) +
                      SimpleBlock(2, std::int16_t(40 * (i % 10)), true, "snd");
        return blocks;
    };
    const Bytes garbage(200, 'G');  // an ID and a size no Cluster holds
    const Bytes damaged = Cluster(400, pictures(10, 14) + garbage);
    for (const bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "the next Cluster starts with its CRC-32" : "the next Cluster starts with its Timecode");
        const Bytes crc32 = El(0xBF, Bytes("\x12\x34\x56\x78", 4));
        const Bytes next = crc ? El(0x1F43B675, crc32 + UInt(0xE7, 800) + pictures(20, 30))
                               : Cluster(800, pictures(20, 30));
        const Bytes file = File({video, AudioTrack()}, Cluster(0, pictures(0, 10)) + damaged + next);
        const std::uint64_t damagedCluster = file.find(damaged);
        const std::uint64_t garbageAt = file.find(garbage);

        CMkvParser startup(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(startup, file, PARSING_FOR_STARTUP));
        const auto run = [&](std::uint64_t start, std::size_t chunk) {
            const PushedPictures pushed = PushPlayback(startup.GetFileInfo(), file, start, chunk);
            EXPECT_EQ(pushed.pictures.size(), start == 0 ? 24u : 14u);
            return pushed.skipped;
        };
        std::vector<std::uint64_t> expected;
        for (std::uint64_t i = 0; i < 6; ++i) expected.push_back(garbageAt + i);
        EXPECT_EQ(run(0, 1 << 20), expected);
        EXPECT_EQ(run(0, 97), expected);
        EXPECT_EQ(run(damagedCluster, 4096), expected);
    }
}

// Two files of a set joined, the first cut inside the block of its tenth
// picture (of fifteen): the block, whose declared size runs into the second
// file, is passed over from its start with the rest of the first file, so no
// frame takes the second file's bytes and the second file plays from its first
// picture. The stretch is told as the six pictures the cut took (by the times
// around it) and as passing over the first file's end; the same from one
// buffer and from small ones.
TEST(MkvClusters, ABlockCutAtAJoinedFilesEndIsPassedOverToTheNextFilesFirstCluster) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    const auto pictures = [](int from, int to) {
        Bytes blocks;
        for (int i = from; i < to; ++i)
            blocks += SimpleBlock(1, std::int16_t(40 * (i - from)), i == from, "pic" + std::to_string(i));
        return blocks;
    };
    const Bytes whole = File({video}, Cluster(0, pictures(0, 15)));
    const std::size_t cutBlock = whole.find(SimpleBlock(1, 9 * 40, false, "pic9"));
    ASSERT_NE(cutBlock, Bytes::npos);
    const Bytes first = whole.substr(0, cutBlock + 6);  // into the block's data
    const Bytes second = File({video}, Cluster(600, pictures(15, 20)));
    const Bytes set = first + second;

    CMkvParser startup(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(startup, whole, PARSING_FOR_STARTUP));
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(13)}) {
        SCOPED_TRACE(chunk);
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        parser.SetJoinedParts({{0, first.size(), 0.0}, {first.size(), set.size(), 0.0}});
        std::vector<std::uint64_t> told, endsPassedOver;
        parser.SetSkippedFrameCallback([&](bool, std::uint64_t where) { told.push_back(where); });
        parser.SetFileEndPassedOverCallback([&](std::uint64_t end) { endsPassedOver.push_back(end); });
        Capture capture;
        capture.Bind(parser);
        Push(parser, set, 0, chunk);

        std::vector<std::string> shown;
        for (const Frame& frame : capture.Of(true)) shown.push_back(frame.bytes);
        std::vector<std::string> expected;
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19}) expected.push_back("pic" + std::to_string(i));
        EXPECT_EQ(shown, expected);
        ASSERT_EQ(told.size(), 6u);
        EXPECT_EQ(told.front(), cutBlock);
        EXPECT_EQ(endsPassedOver, std::vector<std::uint64_t>{first.size()});
    }
}

// Two files of a set joined, the first ending on a whole Cluster: cut there
// (its Segment declares bytes past its end), the thirty pictures of the three
// Clusters it lost are told once the second file's first picture comes,
// although the second file's header passed over could hold no more than a
// few; whole, with the same pause in the clock before the second file,
// nothing is told.
TEST(MkvClusters, AJoinedFileCutBetweenClustersIsToldByThePicturesItLost) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    const auto cluster = [](int from, int to) {
        Bytes blocks;
        for (int i = from; i < to; ++i)
            blocks += SimpleBlock(1, std::int16_t(40 * (i - from)), i == from, "pic" + std::to_string(i));
        return Cluster(std::uint32_t(40 * from), blocks);
    };
    const Bytes first = File({video}, cluster(0, 10) + cluster(10, 20));
    const Bytes second = File({video}, cluster(50, 60));
    const Bytes set = first + second;
    CMkvParser startup(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(startup, first, PARSING_FOR_STARTUP));
    for (const std::uint64_t bytesCut : {std::uint64_t(3000), std::uint64_t(0)}) {
        SCOPED_TRACE(bytesCut);
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        parser.SetJoinedParts({{0, first.size(), 0.0, bytesCut}, {first.size(), set.size(), 0.0, 0}});
        std::vector<std::uint64_t> told, endsPassedOver;
        parser.SetSkippedFrameCallback([&](bool, std::uint64_t where) { told.push_back(where); });
        parser.SetFileEndPassedOverCallback([&](std::uint64_t end) { endsPassedOver.push_back(end); });
        Capture capture;
        capture.Bind(parser);
        Push(parser, set, 0, 4096);

        EXPECT_EQ(capture.Of(true).size(), 30u);
        EXPECT_EQ(told.size(), bytesCut > 0 ? 30u : 0u);
        if (!told.empty()) {
            EXPECT_EQ(told.front(), first.size());
        }
        EXPECT_EQ(endsPassedOver, bytesCut > 0 ? std::vector<std::uint64_t>{first.size()} : std::vector<std::uint64_t>{});
    }
}

TEST(MkvPush, AnyBufferSizeGivesTheFramesOfAWholeFileParse) {
    Bytes clusters = Cluster(0, SimpleBlock(1, 0, true, Annex({kSps, kPps, kIdr})) + SimpleBlock(2, 0, true, "a1") +
                                    SimpleBlock(1, 40, false, Annex({kSliceP})) +
                                    LacedBlock(2, 26, 2, {Bytes(300, 'q'), "a3"})) +
                     Cluster(80, BlockGroup(1, 0, Annex({kSliceP})) + SimpleBlock(2, 0, true, "a4"));
    Bytes file = File({AvcTrack(Annex({kSps, kPps})), AudioTrack()}, clusters);
    auto pulled = Playback(file);
    ASSERT_EQ(pulled.size(), 7u);

    CMkvParser startup(PARSING_FOR_STARTUP);
    RunModes(startup, file, PARSING_FOR_STARTUP);
    const std::uint64_t first = startup.GetFileInfo().m_ullFirstClusterPosition;
    for (std::size_t chunk : {1u, 5u, 64u, 333u, 100000u}) {
        SCOPED_TRACE(chunk);
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        Capture capture;
        capture.Bind(parser);
        Push(parser, file, first, chunk);
        ASSERT_EQ(capture.frames.size(), pulled.size());
        for (std::size_t i = 0; i < pulled.size(); ++i) {
            EXPECT_EQ(capture.frames[i].bytes, pulled[i].bytes);
            EXPECT_EQ(capture.frames[i].position, pulled[i].position);
            EXPECT_EQ(capture.frames[i].time, pulled[i].time);
        }
    }

    // A buffer that ends inside a SimpleBlock's data stops at that frame's
    // data; fed again from there, the frame comes once.
    Bytes cluster = Cluster(0, SimpleBlock(2, 0, true, "first") + SimpleBlock(2, 10, true, "second!"));
    CMkvParser parser(PARSING_FOR_PLAYBACK);
    parser.SetFileInfo(startup.GetFileInfo());
    Capture capture;
    capture.Bind(parser);
    std::uint32_t cut = static_cast<std::uint32_t>(cluster.size() - 3), consumed = 0;
    EXPECT_FALSE(
        parser.ParseData(U8(cluster), cut, consumed, cluster.size(), {.parseAudio = true, .parseVideo = true}));
    EXPECT_EQ(consumed, cluster.size() - 7);  // the second frame's data starts there
    ASSERT_EQ(capture.frames.size(), 1u);
    Bytes rest = cluster.substr(consumed);
    parser.ParseData(U8(rest), static_cast<std::uint32_t>(rest.size()), consumed, cluster.size(),
                     {.parseAudio = true, .parseVideo = true, .continuation = true});
    ASSERT_EQ(capture.frames.size(), 2u);
    EXPECT_EQ(capture.frames[1].bytes, "second!");
}

TEST(MkvH264, StartCodeFramesTypesAndOutput) {
    Bytes blocks = SimpleBlock(1, 0, true, Annex({kSps, kPps, kSei, kIdr})) +  // SEI before the slice
                   SimpleBlock(1, 40, false, Annex({kSliceP})) +
                   BlockGroup(1, 80, Annex({kSliceI})) +
                   SimpleBlock(1, 120, false, Annex({kSei})) +                // no slice: not a picture
                   SimpleBlock(1, 160, true, Annex({kIdr, kIdr2}));           // two slices
    Bytes file = File({AvcTrack(Annex({kSps, kPps}))}, Cluster(0, blocks));
    auto frames = Playback(file);
    ASSERT_EQ(frames.size(), 4u);

    struct Expect {
        Bytes bytes;
        FRAME_TYPE type;
        KEY_FRAME_IDENT_METHOD method;
        std::uint32_t number;
    };
    const Expect table[] = {
        {Annex({kSps, kPps, kIdr}), KEY_FRAME, IDR_NAL_UNIT, 1},  // parameter sets pending at the start
        {Annex({kSliceP}), DELTA_FRAME, P_SLICE_TYPE, 2},
        {Annex({kSliceI}), KEY_FRAME, I_SLICE_TYPE, 3},           // no SPS or PPS unless asked for
        {Annex({kIdr, kIdr2}), KEY_FRAME, IDR_NAL_UNIT, 4},       // every slice
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].bytes, table[i].bytes);
        EXPECT_EQ(frames[i].type, table[i].type);
        EXPECT_EQ(frames[i].method, table[i].method);
        EXPECT_EQ(frames[i].number, table[i].number);
    }

    // Length-prefixed output of the same frames: 4-byte lengths, no start codes.
    CMkvParser startup(PARSING_FOR_STARTUP);
    RunModes(startup, file, PARSING_FOR_STARTUP);
    CMkvParser parser(PARSING_FOR_PLAYBACK);
    parser.SetFileInfo(startup.GetFileInfo());
    Capture capture;
    capture.Bind(parser);
    std::uint32_t consumed = 0;
    parser.ParseData(U8(file), static_cast<std::uint32_t>(file.size()), consumed, file.size(),
                     {.parseAudio = true, .parseVideo = true, .lengthPrefixes = true});
    ASSERT_EQ(capture.frames.size(), 4u);
    EXPECT_EQ(capture.frames[1].bytes, BigEndian(kSliceP.size(), 4) + kSliceP);
    EXPECT_EQ(capture.frames[0].bytes.substr(0, 4 + kSps.size()), BigEndian(kSps.size(), 4) + kSps);
}

// Two files of a set joined, the second coded with other parameter sets (a
// camera's 720x480 SPS and another PPS, as after its encoder settings
// changed): its first key frame carries its own, sought into and played into
// from the first file, and a seek back into the first file gives the first
// file's again. The decoder keeps the sets given last, so its pictures were
// decoded with the first file's.
TEST(MkvH264, AJoinedFileCodedWithOtherParameterSetsGivesItsOwnBeforeItsFirstKeyFrame) {
    const Bytes otherSps("\x67\x42\x40\x1E\xA6\x80\xB4\x3D\xA1\x00\x00\x03\x00\x01\x00\x00\x03\x00\x3C\x84", 20);
    const Bytes otherPps("\x68\xCE\x3C\x80", 4);
    const auto file = [](const Bytes& sps, const Bytes& pps, std::uint32_t at) {
        return File({AvcTrack(Annex({sps, pps}))},
                    Cluster(at, SimpleBlock(1, 0, true, Annex({kIdr})) + SimpleBlock(1, 40, false, Annex({kSliceP}))));
    };
    const Bytes first = file(kSps, kPps, 0), second = file(otherSps, otherPps, 80), set = first + second;
    const auto startup = [](const Bytes& f) {
        CMkvParser parser(PARSING_FOR_STARTUP);
        EXPECT_TRUE(RunModes(parser, f, PARSING_FOR_STARTUP));
        return parser.GetFileInfo();
    };
    const MkvFileInfo info = startup(first);
    const auto bytes = [](const Bytes& b) { return std::vector<std::uint8_t>(b.begin(), b.end()); };

    CMkvParser parser(PARSING_FOR_PLAYBACK);
    parser.SetFileInfo(info);
    parser.SetJoinedParts({{0, first.size(), 0.0, 0, bytes(kSps), bytes(kPps)},
                           {first.size(), set.size(), 0.0, 0, bytes(otherSps), bytes(otherPps)}});
    const std::vector<Bytes> secondFile = {Annex({otherSps, otherPps, kIdr}), Annex({kSliceP})};
    std::vector<Bytes> whole = {Annex({kSps, kPps, kIdr}), Annex({kSliceP})};
    whole.insert(whole.end(), secondFile.begin(), secondFile.end());
    struct Case {
        const char* name;
        std::uint64_t start;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"sought into the second file", first.size() + startup(second).m_ullFirstClusterPosition, secondFile},
        {"sought back into the first and played across", info.m_ullFirstClusterPosition, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        capture.Bind(parser);
        Push(parser, set, c.start, 4096);
        std::vector<Bytes> shown;
        for (const Frame& frame : capture.Of(true)) shown.push_back(frame.bytes);
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(MkvH264, LengthPrefixedTracksKeepTheirOwnParameterSets) {
    // The camera's SPS without its VUI: it codes the same pictures as the built-in one.
    SpsRecord record{};
    ReadSpsRecord(U8(kSps) + 1, kSps.size() - 1, record);
    record.vui_parameters_present_flag = 0;
    auto written = BuildSpsNal(record);
    ASSERT_TRUE(written);
    Bytes noVui = "\x67" + Bytes(reinterpret_cast<const char*>(written->buffer.data()), written->length);
    // Another stream's SPS: High profile.
    const Bytes other("\x67\x64\x00\x1F\xAC\xD9\x40\x50\x05\xBB\x01\x10\x00\x00\x03\x00\x10\x00\x00\x03\x03\x20\xF1\x83\x19\x60", 26);

    struct Case {
        const char* name;
        Bytes sps;
        std::uint32_t width, height;
        Bytes expected;
    };
    const Case cases[] = {
        {"camera stream", noVui, 1280, 720, kSps},
        {"other stream", other, 1280, 720, other},
        {"size without built-in SPS", noVui, 640, 368, noVui},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes avcC = Bytes("\x01", 1) + c.sps.substr(1, 3) + "\xFF\xE1" + BigEndian(c.sps.size(), 2) + c.sps + "\x01" +
                     BigEndian(kPps.size(), 2) + kPps;
        TrackSpec track = AvcTrack(avcC);
        track.width = c.width;
        track.height = c.height;
        Bytes frame = BigEndian(kIdr.size(), 4) + kIdr;
        Bytes file = File({track}, Cluster(0, SimpleBlock(1, 0, true, frame)));
        auto frames = Playback(file);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes, Annex({c.expected, kPps, kIdr}));
    }
}

// A damaged SPS, in the CodecPrivate or in the frames, is stepped over and
// said once in the log: the track keeps the fields read before the damage,
// and its frames play with that SPS in front as it came.
TEST(MkvH264, ADamagedSpsIsLoggedAndTheTrackStillPlays) {
    // Runs out after the picture order count type; a count of reference
    // frames in the order count cycle (1000) larger than any record holds.
    const Bytes cut = kSps.substr(0, 5);
    const Bytes countTooLarge("\x67\x42\x00\x1F\xD3\x00\x7D\x30", 8);
    struct Case {
        const char* name;
        Bytes sps;
        bool inCodecPrivate;  // otherwise in the frame, with start codes
        const char* logged;   // null: nothing logged
    };
    const Case cases[] = {
        {"whole, CodecPrivate", kSps, true, nullptr},
        {"cut, CodecPrivate", cut, true, "SPS in the CodecPrivate of track 1 is damaged"},
        {"count too large, CodecPrivate", countTooLarge, true, "SPS in the CodecPrivate of track 1 is damaged"},
        {"whole, frames", kSps, false, nullptr},
        {"cut, frames", cut, false, "first SPS in the frames of track 1 is damaged"},
        {"count too large, frames", countTooLarge, false, "first SPS in the frames of track 1 is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes avcC = Bytes("\x01", 1) + c.sps.substr(1, 3) + "\xFF\xE1" + BigEndian(c.sps.size(), 2) + c.sps +
                           "\x01" + BigEndian(kPps.size(), 2) + kPps;
        const Bytes file = c.inCodecPrivate
                               ? File({AvcTrack(avcC)}, Cluster(0, SimpleBlock(1, 0, true, BigEndian(kIdr.size(), 4) + kIdr)))
                               : File({AvcTrack(Annex({kSps, kPps}))},
                                      Cluster(0, SimpleBlock(1, 0, true, Annex({c.sps, kPps, kIdr}))));
        bptest::LogCapture log;
        CMkvParser parser(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(parser, file, PARSING_FOR_STARTUP));
        const auto track = parser.GetFileInfo().m_mapTracks.at(1);
        EXPECT_EQ(track->m_iPrivateCodecSPSProfile, 66);
        EXPECT_EQ(track->m_iPrivateCodecSPSLevel, 31);

        const auto frames = Playback(file);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes, Annex({c.sps, kPps, kIdr}));
        if (c.logged) EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        else EXPECT_EQ(log.Text().find("damaged"), std::string::npos) << log.Text();
    }
}

// A length-prefixed picture of several slices is one frame, as in the
// start-code form: one callback with every slice, one count, one time, in
// every mode. Key frames carry the parameter sets once, in front of the
// first slice.
TEST(MkvH264, APictureOfSeveralLengthPrefixedSlicesIsOneFrameInEveryMode) {
    const Bytes kSliceP2("\x41\x98\x84\x21\xA0\x33", 6);
    auto prefixed = [](const std::vector<Bytes>& units) {
        Bytes out;
        for (const auto& u : units) out += BigEndian(u.size(), 4) + u;
        return out;
    };
    const Bytes avcC = Bytes("\x01", 1) + kSps.substr(1, 3) + "\xFF\xE1" + BigEndian(kSps.size(), 2) + kSps + "\x01" +
                       BigEndian(kPps.size(), 2) + kPps;
    // Five pictures of two slices, 40 ms apart; key frames at 0 (after an
    // SEI) and 120 ms (after in-band parameter sets).
    const std::vector<std::vector<Bytes>> pictures = {{kSei, kIdr, kIdr2},
                                                      {kSliceP, kSliceP2},
                                                      {kSliceP, kSliceP2},
                                                      {kSps, kPps, kIdr, kIdr2},
                                                      {kSliceP, kSliceP2}};
    Bytes blocks;
    for (std::size_t k = 0; k < pictures.size(); ++k)
        blocks += SimpleBlock(1, static_cast<std::int16_t>(40 * k), k % 3 == 0, prefixed(pictures[k]));
    const Bytes file = File({AvcTrack(avcC)}, Cluster(0, blocks));
    const std::vector<double> times = {0.0, 0.04, 0.08, 0.12, 0.16};

    CMkvParser startup(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(startup, file, PARSING_FOR_STARTUP));
    const MkvFileInfo info = startup.GetFileInfo();
    EXPECT_EQ(info.m_mapTracks.at(1)->m_vecStartupFrameTimes, times);

    // Playback, pulled and pushed in small buffers, in both output forms.
    const std::vector<Bytes> annexB = {Annex({kSps, kPps, kIdr, kIdr2}), Annex({kSliceP, kSliceP2}),
                                       Annex({kSliceP, kSliceP2}), Annex({kIdr, kIdr2}), Annex({kSliceP, kSliceP2})};
    const std::vector<Bytes> lengths = {prefixed({kSps, kPps, kIdr, kIdr2}), prefixed({kSliceP, kSliceP2}),
                                        prefixed({kSliceP, kSliceP2}), prefixed({kSps, kPps, kIdr, kIdr2}),
                                        prefixed({kSliceP, kSliceP2})};
    auto expectPictures = [&](const std::vector<Frame>& frames, const std::vector<Bytes>& bytes) {
        ASSERT_EQ(frames.size(), pictures.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(frames[k].bytes, bytes[k]);
            EXPECT_NEAR(frames[k].time, times[k], 1e-9);
            EXPECT_EQ(frames[k].number, k + 1);
            EXPECT_EQ(frames[k].type, k % 3 == 0 ? KEY_FRAME : DELTA_FRAME);
        }
    };
    expectPictures(Playback(file), annexB);
    for (bool startCodes : {true, false}) {
        SCOPED_TRACE(startCodes ? "pushed, start codes" : "pushed, length prefixes");
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(info);
        Capture capture;
        capture.Bind(parser);
        parser.SetReportCallback([](std::string) {});
        parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
        parser.Seek(info.m_ullFirstClusterPosition);
        Bytes rest = file.substr(info.m_ullFirstClusterPosition);
        std::uint32_t consumed = 0;
        parser.ParseData(U8(rest), static_cast<std::uint32_t>(rest.size()), consumed, file.size(),
                         {.parseAudio = true,
                          .parseVideo = true,
                          .startCodes = startCodes,
                          .lengthPrefixes = !startCodes,
                          .analyze = true});
        expectPictures(capture.frames, startCodes ? annexB : lengths);
        const MkvAnalysisResults r = parser.GetAnalysisResults();
        EXPECT_EQ(r.nVideoFrames, 5u);
        EXPECT_EQ(r.nKeyFrames, 2u);
        EXPECT_EQ(r.nNonKeyFrames, 3u);
        EXPECT_EQ(r.nMinGop, 3);
        EXPECT_EQ(r.nKeyFramesIdrNoPps, 1u);   // the first: an SEI, then the slices
        EXPECT_EQ(r.nKeyFramesSpsPpsIdr, 1u);  // the second: SPS and PPS in front
    }
    CMkvParser small(PARSING_FOR_PLAYBACK);
    small.SetFileInfo(info);
    Capture pushed;
    pushed.Bind(small);
    Push(small, file, info.m_ullFirstClusterPosition, 7);
    expectPictures(pushed.frames, annexB);

    // Frame times, duration and index generation see one frame per picture.
    MkvFileInfo timed = info;
    timed.m_dFrameTimeBase = 0.0;
    timed.m_llTargetTime = 90000 * 10;
    CMkvParser frameTimes(PARSING_FOR_STARTUP);
    frameTimes.SetFileInfo(timed);
    RunModes(frameTimes, file, PARSING_FOR_FRAME_TIMES);
    EXPECT_EQ(frameTimes.GetNextFrameTimes(), times);
    CMkvParser duration(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(duration, file, PARSING_FOR_DURATION));
    const MkvFileInfo scanned = duration.GetFileInfo();
    const MatroskaTrack& last = *scanned.m_mapTracks.at(1);
    EXPECT_DOUBLE_EQ(last.m_dLastFrameTime, 0.16);
    EXPECT_DOUBLE_EQ(last.m_dPreviousFrameTime, 0.12);
    EXPECT_DOUBLE_EQ(last.m_dLastKeyFrameTime, 0.12);
    CMkvParser cues(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(cues, file, PARSING_FOR_INDEX_GENERATION));
    MkvIndexData index;
    cues.GetIndexData(index);
    ASSERT_EQ(index.m_mapCuePoints.size(), 2u);
    EXPECT_EQ(index.m_mapCuePoints.begin()->first, 0.0);
    EXPECT_DOUBLE_EQ(index.m_mapCuePoints.rbegin()->first, 0.12);
}

// A length that runs past its picture keeps the slices before it and drops
// the rest; the next picture comes whole.
TEST(MkvH264, ASliceLengthPastThePictureDropsOnlyWhatFollows) {
    const Bytes avcC = Bytes("\x01", 1) + kSps.substr(1, 3) + "\xFF\xE1" + BigEndian(kSps.size(), 2) + kSps + "\x01" +
                       BigEndian(kPps.size(), 2) + kPps;
    const Bytes damaged = BigEndian(kIdr.size(), 4) + kIdr + BigEndian(1000, 4) + kIdr2;
    const Bytes file = File({AvcTrack(avcC)}, Cluster(0, SimpleBlock(1, 0, true, damaged) +
                                                             SimpleBlock(1, 40, false, BigEndian(kSliceP.size(), 4) + kSliceP)));
    auto frames = Playback(file);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, Annex({kSps, kPps, kIdr}));
    EXPECT_EQ(frames[1].bytes, Annex({kSliceP}));
}

TEST(MkvIndex, CuesTagsAndTracePoints) {
    Bytes cues = El(0x1C53BB6B, CueEntry(0, 1, 10) + CueEntry(500, 1, 20) + CueEntry(500, 2, 30) +
                                    El(0xBB, UInt(0xB3, 1000) + El(0xB7, UInt(0xF7, 2) + UInt(0xF1, 40) +
                                                                       UInt(0xF0, 7) + UInt(0x5378, 0))));
    Bytes tags = El(0x1254C367, El(0x7373, El(0x63C0, UInt(0x68CA, 50)) + TraceTag("TRACEPOINT", "10.0") +
                                               TraceTag("TRACEPOINT", "10.5") + TraceTag("TRACEPOINT", "12.0") +
                                               TraceTag("tracepoint", "20.0") + TraceTag("TRACEPOINT", "30a") +
                                               // Out of time order: within a second of the later point, then
                                               // of neither (exactly a second before the earlier one).
                                               TraceTag("TRACEPOINT", "11.5") + TraceTag("TRACEPOINT", "9.0")));
    Bytes head = EbmlHeader();
    Bytes info = Info();
    Bytes tracks = Tracks({Vp8Track(), AudioTrack()});
    Bytes cluster = Cluster(0, SimpleBlock(1, 0, true, "v"));
    // Positions in the SeekHead are relative to the Segment's data; the
    // SeekHead itself has a fixed size, so it can name what follows it.
    auto seekHead = [](std::uint64_t cuesAt, std::uint64_t tagsAt) {
        return El(0x114D9B74, El(0x4DBB, El(0x53AB, Id(0x1C53BB6B)) + UInt(0x53AC, cuesAt, 4)) +
                                  El(0x4DBB, El(0x53AB, Id(0x1254C367)) + UInt(0x53AC, tagsAt, 4)));
    };
    std::uint64_t prefix = seekHead(0, 0).size() + info.size() + tracks.size() + cluster.size();
    Bytes body = seekHead(prefix, prefix + cues.size() + 2) + info + tracks + cluster + cues + El(0xEC, "") + tags;
    Bytes file = head + Segment(body);
    const std::uint64_t segmentData = file.size() - body.size();

    CMkvParser parser(PARSING_FOR_STARTUP);
    ASSERT_TRUE(RunModes(parser, file, PARSING_FOR_STARTUP));
    const std::uint64_t cuesAt = parser.GetFileInfo().m_ullCuesPosition;
    EXPECT_EQ(cuesAt, segmentData + prefix);
    {
        auto f = MemoryFile(file);
        parser.SetParsingMode(PARSING_FOR_INDEXING);
        f->Seek(static_cast<LONGLONG>(cuesAt));
        ASSERT_TRUE(parser.ProcessFile(f.get(), {.reportAudioFrames = true, .reportVideoFrames = true}));
    }
    MkvIndexData index;
    parser.GetIndexData(index);
    ASSERT_EQ(index.m_vecAllCuePoints.size(), 4u);
    ASSERT_EQ(index.m_mapCuePoints.size(), 3u);
    EXPECT_EQ(index.m_mapCuePoints.at(0.5)->track, 1);  // the first of two at one time
    EXPECT_EQ(index.m_mapCuePoints.at(0.5)->clusterPosition, static_cast<std::int64_t>(segmentData + 20));
    EXPECT_EQ(index.m_mapCuePoints.at(1.0)->relativePosition, 7u);
    EXPECT_EQ(index.m_mapCuePoints.at(1.0)->blockNumber, 0);
    EXPECT_TRUE(index.m_bHasAudioCues);
    EXPECT_EQ(parser.GetAnalysisResults().nDuplicateCues, 1u);

    ASSERT_EQ(index.m_vecAllTracePoints.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(index.m_vecAllTracePoints[i]->index, i + 1);
    ASSERT_EQ(index.m_vecTracePoints.size(), 3u);
    EXPECT_EQ(index.m_vecTracePoints[0]->time, 10.0);
    EXPECT_EQ(index.m_vecTracePoints[1]->time, 12.0);
    EXPECT_EQ(index.m_vecTracePoints[1]->index, 1);
    EXPECT_EQ(index.m_vecTracePoints[2]->time, 9.0);
    EXPECT_EQ(parser.GetAnalysisResults().nDuplicateTracePoints, 2u);

    // No Cues in the first chunk: nothing to index.
    CMkvParser noCues(PARSING_FOR_STARTUP);
    EXPECT_FALSE(RunModes(noCues, File({Vp8Track()}, cluster), PARSING_FOR_INDEXING));
}

TEST(MkvFrameTimes, GatheredUntilTheTargetIsPassed) {
    Bytes blocks;
    for (int ms : {0, 500, 1000, 1040, 1500}) blocks += SimpleBlock(1, static_cast<std::int16_t>(ms), ms == 0, Annex({ms ? kSliceP : kIdr}));
    Bytes file = File({AvcTrack(Annex({kSps, kPps}))}, Cluster(0, blocks));
    CMkvParser parser(PARSING_FOR_STARTUP);
    RunModes(parser, file, PARSING_FOR_STARTUP);
    MkvFileInfo info = parser.GetFileInfo();
    info.m_dFrameTimeBase = 0.0;
    info.m_llTargetTime = 0;
    parser.SetFileInfo(info);
    EXPECT_FALSE(RunModes(parser, file, PARSING_FOR_FRAME_TIMES));  // no target

    info.m_llTargetTime = 90000;  // 1 s: 1.0 s is not past it, 1.04 s is
    CMkvParser timed(PARSING_FOR_STARTUP);
    timed.SetFileInfo(info);
    ASSERT_TRUE(RunModes(timed, file, PARSING_FOR_FRAME_TIMES));
    EXPECT_EQ(timed.GetNextFrameTimes(), (std::vector<double>{0.0, 0.5, 1.0, 1.04}));
}

// The duration scan: block times are presentation times, so the last two
// pictures are the two latest, not the file's last two blocks; and a
// duration is never negative: from the frames, else the Info element's,
// else unknown (0), as when no frame of the tracks can be read.
TEST(MkvDuration, LatestPicturesAndNeverNegative) {
    Bytes reordered;  // I P B B: shown at 0, 40, 80 and 120 ms
    for (auto [ms, key] : std::vector<std::pair<int, bool>>{{0, true}, {120, false}, {40, false}, {80, false}})
        reordered += SimpleBlock(1, static_cast<std::int16_t>(ms), key, Annex({key ? kIdr : kSliceP}));
    {
        CMkvParser parser(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(parser, File({AvcTrack(Annex({kSps, kPps}))}, Cluster(0, reordered)), PARSING_FOR_DURATION));
        const MkvFileInfo info = parser.GetFileInfo();
        const MatroskaTrack& video = *info.m_mapTracks.at(1);
        EXPECT_DOUBLE_EQ(video.m_dLastFrameTime, 0.12);
        EXPECT_DOUBLE_EQ(video.m_dPreviousFrameTime, 0.08);
        EXPECT_NEAR(info.m_dDuration, 0.16, 1e-9);
    }
    {
        // The start-up scan's second picture is the second shown.
        CMkvParser parser(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(parser, File({AvcTrack(Annex({kSps, kPps}))}, Cluster(0, reordered)), PARSING_FOR_STARTUP));
        EXPECT_DOUBLE_EQ(parser.GetFileInfo().m_mapTracks.at(1)->m_dSecondFrameTime, 0.04);
    }
    // Blocks of no track: the scan meets no frame of either track.
    const Bytes unreadable = Cluster(0, SimpleBlock(9, 0, true, "x") + SimpleBlock(9, 500, true, "y"));
    const Bytes tracks[] = {Tracks({AvcTrack(Annex({kSps, kPps})), AudioTrack()})};
    struct Case {
        const char* name;
        double infoMs;
        double expected;
    } cases[] = {{"the Info element's", 10000, 10.0}, {"unknown without one", 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMkvParser parser(PARSING_FOR_STARTUP);
        const Bytes file = EbmlHeader() + Segment(Info(1000000, c.infoMs) + tracks[0] + unreadable);
        ASSERT_TRUE(RunModes(parser, file, PARSING_FOR_DURATION));
        EXPECT_DOUBLE_EQ(parser.GetFileInfo().m_dDuration, c.expected);
    }
}

TEST(MkvOptions, RefusedCombinationsInPlayback) {
    struct Case {
        bool audio, video, startCodes, lengthPrefixes, sps, pps;
    };
    const Case refused[] = {
        {true, true, true, true, false, false},    // both output forms
        {false, false, true, false, false, false}, // nothing to deliver
        {true, true, true, false, true, false},    // SPS without PPS
    };
    Bytes file = File({Vp8Track()}, Cluster(0, SimpleBlock(1, 0, true, "v")));
    for (const auto& c : refused) {
        CMkvParser parser(PARSING_FOR_STARTUP);
        RunModes(parser, file, PARSING_FOR_STARTUP);
        parser.SetParsingMode(PARSING_FOR_PLAYBACK);
        Capture capture;
        capture.Bind(parser);
        std::uint32_t consumed = 0;
        EXPECT_FALSE(parser.ParseData(U8(file), static_cast<std::uint32_t>(file.size()), consumed, file.size(),
                                      {.parseAudio = c.audio,
                                       .parseVideo = c.video,
                                       .startCodes = c.startCodes,
                                       .lengthPrefixes = c.lengthPrefixes,
                                       .spsOnKeyFrames = c.sps,
                                       .ppsOnKeyFrames = c.pps}));
        auto f = MemoryFile(file);
        EXPECT_FALSE(parser.ProcessFile(f.get(), {.parseAudio = c.audio,
                                                  .parseVideo = c.video,
                                                  .startCodes = c.startCodes,
                                                  .lengthPrefixes = c.lengthPrefixes,
                                                  .spsOnKeyFrames = c.sps,
                                                  .ppsOnKeyFrames = c.pps}));
        EXPECT_TRUE(capture.frames.empty());
    }
}

// Truncated and garbage input ends every mode promptly, with no access
// outside the bytes held (the tests run under AddressSanitizer).
TEST(MkvRobustness, TruncatedAndGarbageInputEndsEveryMode) {
    Bytes cues = El(0x1C53BB6B, CueEntry(0, 1, 10));
    Bytes file = File({AvcTrack(Annex({kSps, kPps})), AudioTrack()},
                      Cluster(0, SimpleBlock(1, 0, true, Annex({kSps, kPps, kIdr})) +
                                     LacedBlock(2, 0, 6, {"ab", "cde", "f"}) + SimpleBlock(1, 40, false, Annex({kSliceP}))),
                      cues);
    std::mt19937 random(7);
    Bytes garbage(4000, '\0');
    for (auto& c : garbage) c = static_cast<char>(random());
    std::vector<Bytes> inputs = {garbage, EbmlHeader() + garbage};
    for (std::size_t cut = 0; cut < file.size(); cut += 5) inputs.push_back(file.substr(0, cut));
    // A Tracks element whose size runs far past the end of the data.
    inputs.push_back(EbmlHeader() + Segment(Info() + Id(0x1654AE6B) + Vint(1ull << 40) + TrackEntry(Vp8Track())));

    // A parser that loops on hostile input is caught by the test's time-out;
    // a wall-clock limit here failed on a loaded machine.
    for (const auto& input : inputs) {
        for (PARSING_MODE mode : {PARSING_FOR_STARTUP, PARSING_FOR_PLAYBACK, PARSING_FOR_INDEXING,
                                  PARSING_FOR_INDEX_GENERATION, PARSING_FOR_DURATION}) {
            CMkvParser parser(PARSING_FOR_STARTUP);
            Capture capture;
            capture.Bind(parser);
            RunModes(parser, input, mode);
            CMkvParser pushed(PARSING_FOR_PLAYBACK);
            pushed.SetFileInfo(parser.GetFileInfo());
            capture.Bind(pushed);
            Push(pushed, input, 0, 17);
        }
    }
}

// A piece that buffers end inside (a picture larger than a read, a stretch of
// zero bytes where the file was never written) is taken up where the last
// buffer left it: pushed in small buffers, the parse takes in each byte about
// once, not once for every buffer until the piece ends. The zeros are damage,
// told where they begin; the Cluster after them plays (read as an element's
// ID, the run was followed by that Cluster's header being passed over).
TEST(MkvPush, APieceLongerThanABufferIsNotTakenInAgainWithEveryBuffer) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    const auto picture = [](int n) { return SimpleBlock(1, std::int16_t(40 * (n % 2)), n % 2 == 0, "pic" + std::to_string(n)); };
    const Bytes large(1 << 20, 'L');
    const Bytes zeros(1 << 20, '\0');
    struct Case {
        const char* name;
        Bytes clusters;
        std::vector<std::string> shown;
        bool toldAtZeros;
    };
    const Case cases[] = {
        {"a picture of 1 MB", Cluster(0, picture(0) + SimpleBlock(1, 40, false, large)) + Cluster(80, picture(2)),
         {"pic0", large, "pic2"}, false},
        {"1 MB of zeros between Clusters", Cluster(0, picture(0) + picture(1)) + zeros + Cluster(80, picture(2) + picture(3)),
         {"pic0", "pic1", "pic2", "pic3"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = File({video}, c.clusters);
        CMkvParser startup(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(startup, file, PARSING_FOR_STARTUP));
        const std::uint64_t first = startup.GetFileInfo().m_ullFirstClusterPosition;
        CMkvParser parser(PARSING_FOR_PLAYBACK);
        parser.SetFileInfo(startup.GetFileInfo());
        std::vector<std::uint64_t> told;
        parser.SetSkippedFrameCallback([&](bool, std::uint64_t where) { told.push_back(where); });
        Capture capture;
        capture.Bind(parser);
        Push(parser, file, first, 16384);
        std::vector<std::string> shown;
        for (const Frame& frame : capture.Of(true)) shown.push_back(frame.bytes);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(told, c.toldAtZeros ? std::vector<std::uint64_t>{file.find(zeros)} : std::vector<std::uint64_t>{});
        EXPECT_LT(parser.BytesTakenIn(), 2 * file.size());
    }
}

// A block too short for its own header (its track number, timecode and
// flags, and with lacing its lace count) is damage like a block whose lace
// sizes do not fit: passed over by its own size, counted and told, and never
// read into the element after it. A block of a track the file does not have
// is passed over without a word, short or not.
TEST(MkvClusters, ABlockShorterThanItsHeaderIsCountedAndToldAsDamage) {
    TrackSpec video = Vp8Track();
    video.defaultDuration = 40000000;
    struct Case {
        const char* name;
        Bytes body;  // of the SimpleBlock
        bool damage;
    };
    const Case cases[] = {
        {"no byte at all", "", true},
        {"a track number running past the block", "\x40", true},
        {"a track number and half a timecode", "\x81\x00", true},
        {"lacing without its lace count", Bytes("\x81\x00\x50\x82", 4), true},
        {"a short block of a track the file does not have", "\x83\x00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = El(0xA3, c.body);
        const Bytes cluster = Cluster(0, SimpleBlock(1, 0, true, "pic0") + SimpleBlock(1, 40, false, "pic1") +
                                             damaged + SimpleBlock(1, 80, false, "pic2"));
        const Bytes file = File({video, AudioTrack()}, cluster);
        CMkvParser startup(PARSING_FOR_STARTUP);
        ASSERT_TRUE(RunModes(startup, file, PARSING_FOR_STARTUP));
        for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(5)}) {
            SCOPED_TRACE(chunk);
            CMkvParser parser(PARSING_FOR_PLAYBACK);
            parser.SetFileInfo(startup.GetFileInfo());
            std::vector<std::uint64_t> told;
            parser.SetSkippedFrameCallback([&](bool isVideo, std::uint64_t where) {
                EXPECT_TRUE(isVideo);
                told.push_back(where);
            });
            Capture capture;
            capture.Bind(parser);
            Push(parser, file, file.find(cluster), chunk);
            std::vector<std::string> shown;
            for (const Frame& frame : capture.Of(true)) shown.push_back(frame.bytes);
            EXPECT_EQ(shown, (std::vector<std::string>{"pic0", "pic1", "pic2"}));
            EXPECT_EQ(told, c.damage ? std::vector<std::uint64_t>{file.find(damaged, file.find(cluster))}
                                     : std::vector<std::uint64_t>{});
        }
        CMkvParser whole(PARSING_FOR_STARTUP);
        Capture capture;
        capture.Bind(whole);
        RunModes(whole, file, PARSING_FOR_PLAYBACK);
        const MkvAnalysisResults report = whole.GetAnalysisResults();
        EXPECT_EQ(report.nDamagedRegions, c.damage ? 1u : 0u);
        EXPECT_EQ(report.llDamagedBytes, c.damage ? damaged.size() : 0u);
        EXPECT_EQ(report.nVideoFrames, 3u);
    }
}
