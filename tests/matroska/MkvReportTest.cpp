// The validation report on a small camera-profile file written in memory.
#include <gtest/gtest.h>

#include "MkvBuilder.h"
#include "ParserHarness.h"
#include "TestSupport.h"

using namespace mkvtest;

namespace {

// The explicit lengths matter: built from the literal alone, the string would stop at its first
// zero byte, and this one would be empty. Change a literal and its count has to change with it.
const Bytes kSc("\0\0\0\1", 4);
const Bytes kSps("\x67\x42\x40\x1F\xA6\x80\x50\x05\xBA\x10\x00\x00\x03\x00\x10\x00\x00\x03\x03\xC8\x40", 21);
const Bytes kPps("\x68\xCE\x38\x80", 4);
const Bytes kIdr("\x65\x88\x84\x21\xA0\xFF", 6);
const Bytes kSliceP("\x41\x98\x84\x21\xA0\x11", 6);

// A 128 kbit/s 44.1 kHz joint-stereo MPEG 1 Layer III frame of 417 or 418 bytes.
Bytes Mp3Frame(bool padded) {
    // 144 * 128000 / 44100 is about 417.96, so a frame has 417 bytes plus one when padded. The two
    // values of the third byte differ only in bit 0x02, the padding bit, which has to agree with
    // the length chosen below.
    Bytes frame("\xFF\xFB", 2);
    frame += static_cast<char>(padded ? 0x92 : 0x90);
    frame += '\x40';
    // The filler holds no 0xFF, so nothing inside the frame can pass for the start of another one.
    frame.resize(padded ? 418 : 417, '\x55');
    return frame;
}

struct Report {
    std::vector<std::string> lines;
    std::vector<std::string> status;
};

// Runs three passes with one parser over the same file: startup, indexing, then playback with the
// analysis on. The file is rewritten on each call, so a path may be reused, and the results are
// returned by value, so they outlive the parser.
MkvAnalysisResults Analyze(const Bytes& file, const std::string& path, bool reportVideo, bool checkMp3,
                           Report& report, bool indexFromCues = false) {
    bptest::WriteFile(path, file);
    FILE* stream = std::fopen(path.c_str(), "rb");
    CMkvFile reader(stream);
    CMkvParser parser(PARSING_FOR_STARTUP);
    parser.ProcessFile(&reader, {});
    // The cues come from an indexing pass, as a diagnostic caller runs it
    // (from where the SeekHead puts the Cues, when asked, as the player does).
    parser.SetParsingMode(PARSING_FOR_INDEXING);
    // Starting at the Cues means this pass does not walk through the elements before them. The
    // position is known only because the startup pass has already run.
    reader.Seek(indexFromCues ? static_cast<LONGLONG>(parser.GetFileInfo().m_ullCuesPosition) : 0);
    parser.ProcessFile(&reader, {.reportAudioFrames = true, .reportVideoFrames = true});
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    // The reader was given just an open stream, so the results about the file name and the XML
    // beside it depend on this path.
    parser.SetFilePath(path);
    Capture capture;
    capture.Bind(parser);
    parser.SetReportCallback([&report](std::string text) { report.lines.push_back(text); });
    parser.SetStatusCallback([&report](std::string text, std::uint64_t, std::int64_t) { report.status.push_back(text); });
    // The indexing pass has moved the reader on; the analysis has to start from the first byte
    // again to see the EBML header and the tracks.
    reader.Seek(0);
    // A failed parse marks the test as failed but still returns the results, so the caller's own
    // checks run too. The named options must stay in the order in which their struct declares
    // them, or this does not compile.
    EXPECT_TRUE(parser.ProcessFile(&reader, {.parseAudio = true,
                                             .parseVideo = true,
                                             .startCodes = true,
                                             .analyze = true,
                                             .checkMp3Frames = checkMp3,
                                             .reportVideoFrames = reportVideo}));
    return parser.GetAnalysisResults();
}

}  // namespace

TEST(MkvReport, CameraProfileChecks) {
    // 60 frames at 30 fps (one 300 ms late), a key frame every 15; MP3 frames
    // every 26 ms whose sizes follow the padding cycle that starts at its position 1.
    TrackSpec video;
    video.codecPrivate = kSc + kSps + kSc + kPps;
    video.defaultDuration = 33333333;
    video.width = 1280;
    video.height = 720;
    TrackSpec audio = StereoSoundTrack();
    audio.defaultDuration = 26122449;
    Bytes blocks;
    int audioFrame = 0;
    for (int k = 0; k < 60; ++k) {
        // Frame 20 gets 666 + 300 = 966 ms, while frame 21 follows in the file at 700 ms, so block
        // times step backwards once. Frame 20 is not a key frame, which keeps the key frame times
        // equal to the cue times.
        int ms = k * 1000 / 30 + (k == 20 ? 300 : 0);
        bool key = k % 15 == 0;
        blocks += SimpleBlock(1, static_cast<std::int16_t>(ms), key, key ? kSc + kSps + kSc + kPps + kSc + kIdr : kSc + kSliceP);
        // Interleaves the sound by adding the frames that start no later than the end of picture
        // k. For k = 0 that end is 33.3 ms, so frames at 0 and 26.1 ms go in and the one at 52.2
        // ms waits. The last picture ends at 2000 ms, which gives 77 sound frames, more than one
        // full cycle of 49 and well under the cap of 200.
        while (audioFrame * 1152.0 / 44.1 <= (k + 1) * 1000.0 / 30 && audioFrame < 200) {
            // Over 49 frames, 47 * 418 + 2 * 417 = 20480 bytes, exactly 49 times the average of
            // 144 * 128000 / 44100. The two unpadded frames sit at positions 25 and 49, counted
            // from 1.
            int position = audioFrame % 49 + 1;
            blocks += SimpleBlock(2, static_cast<std::int16_t>(audioFrame * 1152 / 44.1), true,
                                  Mp3Frame(position != 25 && position != 49));
            ++audioFrame;
        }
    }
    Bytes cues;
    // Gives 0, 500, 1000 and 1500 ms, the same integer arithmetic as the key frame times above, so
    // that each cue lands on a key frame.
    for (int k = 0; k < 60; k += 15) cues += CueEntry(static_cast<std::uint64_t>(k * 1000 / 30), 1, 0);
    Bytes file = EbmlHeader(4, 2) +
                 Segment(Info(1000000, 2000.0, 0) + Tracks({video, audio}) + Cluster(0, blocks) + El(0x1C53BB6B, cues));

    bptest::TempDir dir;
    std::string path = (dir / "0123456789_010101_000000.mkv").string();
    // The XML shares the recording's stem and directory and has to exist before Analyze runs,
    // since it is read during the analysis.
    bptest::WriteFile(dir / "0123456789_010101_000000.xml",
                      "<header-metadata><header><start>20010101000000</start><stop>20010101000002</stop>"
                      "<sequence>1</sequence><continuation>TRUE</continuation></header></header-metadata>");
    Report report;
    MkvAnalysisResults r = Analyze(file, path, true, true, report);

    EXPECT_EQ(std::count(report.status.begin(), report.status.end(), "Validating Results..."), 1);
    EXPECT_EQ(report.status.back(), "Analyzing XML...");
    EXPECT_EQ(std::count(report.lines.begin(), report.lines.end(), "VIDEO FRAME DURATIONS AND TIMESTAMP SKEW"), 1);
    EXPECT_EQ(std::count(report.lines.begin(), report.lines.end(), "MP3 FRAMES"), 1);

    EXPECT_EQ(r.nVideoFrames, 60u);
    EXPECT_EQ(r.nKeyFrames, 4u);
    EXPECT_EQ(r.nMinGop, 15);
    EXPECT_EQ(r.nMaxGop, 15);
    EXPECT_EQ(r.nKeyFramesSpsPpsIdr, 4u);
    EXPECT_EQ(r.nVideoSkewsOver, 1u);  // only the late frame: the next ones are on time again
    // The tolerance covers block times in whole milliseconds: 666.67 is stored as 666, so the skew
    // comes out slightly under 0.3 s.
    EXPECT_NEAR(r.dVideoMaxSkew, 0.3, 0.002);
    // Counted from 1, so this is k = 20.
    EXPECT_EQ(r.nVideoMaxSkewFrame, 21u);
    EXPECT_FALSE(r.bVideoMaxSkew);
    EXPECT_FALSE(r.bVideoSkewCount);

    // Each sound block carries exactly one MP3 frame, so the frames cut from the stream must equal
    // the blocks counted.
    EXPECT_EQ(r.nMp3Frames, r.nAudioFrames);
    EXPECT_GT(r.nMp3Frames, 49u);
    EXPECT_TRUE(r.bMp3PatternFound);
    EXPECT_TRUE(r.bMp3Padding);
    EXPECT_TRUE(r.bMp3Headers);
    EXPECT_EQ(r.nAudioSyncErrors, 0u);

    EXPECT_EQ(r.nCuePoints, 4u);
    EXPECT_EQ(r.nCuesOnKeyFrames, 4u);
    EXPECT_EQ(r.nStrayCues, 0u);
    EXPECT_TRUE(r.bTracePointsValid);  // no trace points
    EXPECT_TRUE(r.bSeekTagsValid);

    EXPECT_TRUE(r.bEbmlHeaderValid);
    EXPECT_EQ(r.strDateUtc, "01/01/2001 00:00:00");
    EXPECT_TRUE(r.bNamePrefixNumeric);
    EXPECT_TRUE(r.bXmlRead);
    EXPECT_TRUE(r.bXmlContinuation);
    EXPECT_FALSE(r.bXmlSequence);  // a continuation must have a sequence above 1
    EXPECT_FALSE(r.bXmlValid);

    // Without the report options only the MP3 section is written; without
    // them and the MP3 check, nothing.
    Report quiet;
    Analyze(file, path, false, true, quiet);
    EXPECT_EQ(std::count(quiet.lines.begin(), quiet.lines.end(), "VIDEO FRAME DURATIONS AND TIMESTAMP SKEW"), 0);
    EXPECT_EQ(std::count(quiet.lines.begin(), quiet.lines.end(), "MP3 FRAMES"), 1);
    Report silent;
    Analyze(file, path, false, false, silent);
    EXPECT_TRUE(silent.lines.empty());
}

// A recording without sound, or without pictures, lacks what the profile
// asks for: the stream it lacks is not valid.
TEST(MkvReport, AMissingStreamIsNotValid) {
    TrackSpec video;
    video.codecPrivate = kSc + kSps + kSc + kPps;
    video.defaultDuration = 33333333;
    TrackSpec audio = StereoSoundTrack();
    Bytes pictures, sound;
    for (int k = 0; k < 30; ++k) {
        pictures += SimpleBlock(1, static_cast<std::int16_t>(k * 1000 / 30), k % 15 == 0,
                                k % 15 == 0 ? kSc + kSps + kSc + kPps + kSc + kIdr : kSc + kSliceP);
        // The same padding cycle counted from 0: index 24 is position 25. The other unpadded
        // frame, index 48, is not reached in 30 frames.
        sound += SimpleBlock(2, static_cast<std::int16_t>(k * 1152 / 44.1), true, Mp3Frame(k % 49 != 24));
    }
    struct Case {
        const char* name;
        std::vector<TrackSpec> tracks;
        Bytes blocks;
        bool hasVideo, hasAudio;
    };
    const Case cases[] = {{"pictures only", {video}, pictures, true, false},
                          {"sound only", {audio}, sound, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::TempDir dir;
        Report report;
        const MkvAnalysisResults r =
            Analyze(EbmlHeader() + Segment(Info(1000000, 1000.0) + Tracks(c.tracks) + Cluster(0, c.blocks)),
                    (dir / "0123456789_010101_000000.mkv").string(), false, true, report);
        EXPECT_EQ(r.bHasAudio, c.hasAudio);
        // Just the flag of the lacking stream is checked; the verdict on the stream that is
        // present is left open.
        if (!c.hasVideo) {
            EXPECT_FALSE(r.bVideoValid);
        }
        if (!c.hasAudio) {
            EXPECT_FALSE(r.bAudioValid);
        }
        EXPECT_FALSE(r.bAllValid);
    }
}

// The report is rebuilt after every pushed buffer; its counts describe the
// frames seen so far, not the number of buffers.
TEST(MkvReport, PushedBuffersDoNotMultiplyCounts) {
    TrackSpec video;
    video.codecPrivate = kSc + kSps + kSc + kPps;
    video.defaultDuration = 33333333;
    Bytes blocks;
    for (int k = 0; k < 10; ++k)
        blocks += SimpleBlock(1, static_cast<std::int16_t>(k * 33 + (k == 3 ? 400 : 0)), k == 0,
                              k == 0 ? kSc + kIdr : kSc + kSliceP);
    Bytes cluster = Cluster(0, blocks);
    Bytes file = EbmlHeader() + Segment(Info(1000000, 330.0) + Tracks({video}) + cluster);
    CMkvParser startup(PARSING_FOR_STARTUP);
    RunModes(startup, file, PARSING_FOR_STARTUP);
    CMkvParser parser(PARSING_FOR_PLAYBACK);
    // The playback parser is fed from the cluster onwards and never sees the track headers, so it
    // takes them from the startup parser.
    parser.SetFileInfo(startup.GetFileInfo());
    Capture capture;
    capture.Bind(parser);
    parser.SetReportCallback([](std::string) {});
    parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
    parser.AddCuePoint(1, 0, 0.0);    // on the key frame
    // 99 ms is the regular time of frame 3, but frame 0 is the only key frame here.
    parser.AddCuePoint(1, 0, 0.099);  // on no key frame
    // The parser's position must match the offset of the first byte pushed below. The cluster is
    // the last element, so its start is the file size less its own size.
    parser.Seek(file.size() - cluster.size());
    Bytes pending;
    std::size_t offset = file.size() - cluster.size();
    bool continuation = false;
    // Pushes 40 bytes at a time. What the parser does not consume stays at the front of the buffer
    // and is offered again with the next bytes, so an element may span several pushes.
    while (offset < file.size() || !pending.empty()) {
        std::size_t take = std::min<std::size_t>(40, file.size() - offset);
        pending += file.substr(offset, take);
        offset += take;
        std::uint32_t consumed = 0;
        parser.ParseData(U8(pending), static_cast<std::uint32_t>(pending.size()), consumed, file.size(),
                         {.parseVideo = true, .startCodes = true, .continuation = continuation, .analyze = true});
        continuation = true;
        pending.erase(0, consumed);
        // With no new bytes to come and none consumed, another call would change nothing; without
        // this, an unconsumed tail would keep the loop running forever.
        if (offset == file.size() && consumed == 0) break;
    }
    MkvAnalysisResults r = parser.GetAnalysisResults();
    EXPECT_EQ(r.nVideoFrames, 10u);
    EXPECT_EQ(r.nVideoSkewsOver, 1u);
    EXPECT_EQ(r.nCuesOnKeyFrames, 1u);
    EXPECT_EQ(r.nStrayCues, 1u);
}

TEST(MkvReport, Mp3CutterHoldsALongStretchWithoutSyncBounded) {
    // Sound zeroed by damage leaves one frame open until the next sync: its
    // size is counted as before, but only its header stays held, and the
    // stretch is searched once.
    CMp3FrameCutter cutter;
    auto add = [&cutter](const Bytes& bytes) {
        cutter.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), false);
    };
    const Bytes frame = Mp3Frame(true);
    const Bytes zeros(418, '\0');
    constexpr std::size_t kZeroBlocks = 1000;
    add(frame);
    std::size_t mostHeld = 0;
    for (std::size_t k = 0; k < kZeroBlocks; ++k) {
        add(zeros);
        // The peak is sampled after every block, since the amount held at the end would not show a
        // temporary build-up.
        mostHeld = std::max(mostHeld, cutter.HeldBytes());
    }
    for (int k = 0; k < 3; ++k) add(frame);
    // No sync follows the last frame to close it, so it has to be flushed before the frames are
    // read.
    cutter.Flush();
    // The zeros add up to 418,000 bytes, so holding the whole stretch would exceed this bound of
    // 131,072.
    EXPECT_LT(mostHeld, 128u * 1024);
    std::vector<DWORD> sizes;
    for (const auto& cut : cutter.Frames()) sizes.push_back(cut->ActualSize);
    // The first frame takes in all the zeros: 418 * 1001 = 418,418 bytes. The three after it keep
    // their own size.
    EXPECT_EQ(sizes, (std::vector<DWORD>{static_cast<DWORD>(418 * (kZeroBlocks + 1)), 418, 418, 418}));
    EXPECT_TRUE(cutter.Frames()[0]->MatchesReference);
}

// Tags the SeekHead names but that are not there (damaged or overwritten)
// lost their trace points: the report must not judge the points sound.
TEST(MkvReport, TagsNamedButNotFoundAreNotValid) {
    TrackSpec video;
    video.codecPrivate = kSc + kSps + kSc + kPps;
    video.defaultDuration = 33333333;
    Bytes blocks;
    for (int k = 0; k < 30; ++k)
        blocks += SimpleBlock(1, static_cast<std::int16_t>(k * 1000 / 30), k % 15 == 0,
                              k % 15 == 0 ? kSc + kSps + kSc + kPps + kSc + kIdr : kSc + kSliceP);
    const Bytes info = Info(1000000, 1000.0);
    const Bytes tracks = Tracks({video});
    const Bytes cluster = Cluster(0, blocks);
    const Bytes cues = El(0x1C53BB6B, CueEntry(0, 1, 0) + CueEntry(500, 1, 0));
    const Bytes tagPayload = El(0x7373, El(0x63C0, UInt(0x68CA, 50)) + TraceTag("TRACEPOINT", "0.5"));
    // Both positions are written with a fixed width of 4 bytes, so the SeekHead has the same size
    // whatever they are. That lets a first call with zeros measure it before the real offsets are
    // known.
    auto seekHead = [](std::uint64_t cuesAt, std::uint64_t tagsAt) {
        return El(0x114D9B74, El(0x4DBB, El(0x53AB, Id(0x1C53BB6B)) + UInt(0x53AC, cuesAt, 4)) +
                                  El(0x4DBB, El(0x53AB, Id(0x1254C367)) + UInt(0x53AC, tagsAt, 4)));
    };
    // Positions count from the start of the Segment's content, not of the file, so the EBML header
    // and the Segment's own header are left out.
    const std::uint64_t cuesAt = seekHead(0, 0).size() + info.size() + tracks.size() + cluster.size();
    const Bytes head = seekHead(cuesAt, cuesAt + cues.size()) + info + tracks + cluster + cues;
    struct Case {
        const char* name;
        Bytes tags;
        bool valid;
        std::uint32_t points;
    };
    // Both cases put the same payload at the position the SeekHead gives for the Tags; just the
    // element ID differs. The second is a Void element, so its trace point is not read.
    const Case cases[] = {{"Tags in place", El(0x1254C367, tagPayload), true, 1},
                          {"Tags overwritten", El(0xEC, tagPayload), false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bptest::TempDir dir;
        Report report;
        const std::string path = (dir / "0123456789_010101_000000.mkv").string();
        const MkvAnalysisResults r = Analyze(EbmlHeader() + Segment(head + c.tags), path, false, false, report, true);
        // No trace points is not a failure by itself: the camera profile test has none and stays
        // valid. Here the flags turn false because the SeekHead promises Tags that are not found.
        EXPECT_EQ(r.nTracePoints, c.points);
        EXPECT_EQ(r.bTracePointsValid, c.valid);
        EXPECT_EQ(r.bSeekTagsValid, c.valid);
    }
}
