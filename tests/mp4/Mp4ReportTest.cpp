// The validation report of a playback parse: its status texts, report lines,
// counters and the trace-point and side-file verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Mp4Fixtures.h"
#include "TestSupport.h"
#include "mp4/CMp4Parser.h"

using namespace mp4test;
namespace fs = std::filesystem;

namespace {

// What one call of RunReport gathers. The status texts and report lines of repeated runs follow
// one another, while the success flag is that of the last run.
struct Report {
    bool ok = false;
    Mp4AnalysisResults results;
    std::vector<std::string> status;
    std::vector<std::string> lines;
};

// An indexing parse, then the playback parse with the report, as a
// diagnostic caller runs them.
Report RunReport(const fs::path& file, bool reportFrames, int runs = 1) {
    // One parser serves the indexing parse and all playback runs, so the tests can see which
    // counters add up and which start afresh.
    CMp4Parser parser(PARSING_FOR_INDEXING);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a report.
    EXPECT_TRUE(parser.Open(file.c_str(), {.ppsOnKeyFrames = true}, 0));
    Report report;
    // The frames are thrown away; only the report is of interest here.
    auto ignore = [](const std::uint8_t*, std::uint32_t, std::uint64_t, std::int64_t, MP4_FRAME_TYPE, std::uint32_t) {};
    parser.SetAudioFrameCallback(ignore);
    parser.SetVideoFrameCallback(ignore);
    // The callbacks write into the local report through a reference, so the parses that fill it
    // have to run before the return.
    parser.SetReportCallback([&](std::string line) { report.lines.push_back(line); });
    parser.SetStatusCallback([&](std::string text, std::uint64_t, std::int64_t) { report.status.push_back(text); });
    // The mode must change before the file is opened again, since Open does the parsing.
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    for (int i = 0; i < runs; ++i)
        report.ok = parser.Open(file.c_str(),
                                {.parseAudio = true,
                                 .parseVideo = true,
                                 .lengthPrefixes = true,
                                 .ppsOnKeyFrames = true,
                                 .analyze = true,
                                 .reportAudioFrames = reportFrames,
                                 .reportVideoFrames = reportFrames},
                                0);
    // Fetched once, after the last run, so a counter that is carried over shows up as a multiple.
    parser.GetAnalysisResults(&report.results);
    return report;
}

// Puts a shared fixture into a test's own directory under a chosen name, where side files can be
// placed beside it. The target is made absolute because a relative one would be resolved from the
// link's directory.
fs::path Link(const bptest::TempDir& dir, const fs::path& target, const std::string& name) {
    fs::path link = dir / name;
    fs::create_symlink(fs::absolute(target), link);
    return link;
}

}  // namespace

TEST(Mp4Report, AacRecording) {
    Report report = RunReport(AacFixture(), true, 2);
    ASSERT_TRUE(report.ok);
    const Mp4AnalysisResults& r = report.results;
    const std::vector<std::string> status = {"Validating Results...", "Analyzing Video Frames...",
                                             "Analyzing Audio Frames...", "Analyzing Tracepoints...",
                                             "Analyzing XML..."};
    // Compares the first run's texts only; those of the second run come after them.
    EXPECT_EQ(std::vector<std::string>(report.status.begin(), report.status.begin() + 5), status);
    // Per run: a section header of three lines and one line per frame, for each track.
    EXPECT_EQ(report.lines.size(), 2u * (3 + 60 + 3 + 95));
    EXPECT_EQ(report.lines[1], "VIDEO FRAME DURATIONS AND TIMESTAMP SKEW");
    EXPECT_EQ(report.lines[3].rfind("Video Frame No: 00001, Duration: 333333 ns", 0), 0u);
    // Counters of the parse, and measurements that a second run must not carry over.
    EXPECT_EQ(r.nVideoFrames, 120u);  // not cleared by a playback parse
    // 4 key frames and 56 others make the 60 frames of a single run, where the frame counter above
    // holds 2 x 60.
    EXPECT_EQ(r.nKeyFrames, 4u);
    EXPECT_EQ(r.nNonKeyFrames, 56u);
    // This one adds up as well: 2 x 56.
    EXPECT_EQ(r.nPFrames, 112u);
    // 60 frames with 4 key frames make four groups of 15, so the shortest, longest and last are
    // equal.
    EXPECT_EQ(r.nMinGop, 15u);
    EXPECT_EQ(r.nMaxGop, 15u);
    EXPECT_EQ(r.nLastGop, 15u);
    EXPECT_EQ(r.nIndexPoints, 4);
    EXPECT_EQ(r.nFirstFrameTrack, MP4_AUDIO_TRACK);
    EXPECT_EQ(r.nFirstFrameAudioCount, 2u);
    EXPECT_TRUE(r.bLengthPrefixedSamples);
    EXPECT_TRUE(r.bAacSettings);
    // AAC LC, 48 kHz, stereo (ffmpeg adds an SBR sync extension after it).
    ASSERT_GE(r.vecAacConfig.size(), 2u);
    // The bits are 00010 for AAC LC, 0011 for 48 kHz and 0010 for two channels, then three zeros:
    // 0x11 0x90.
    EXPECT_EQ(r.vecAacConfig[0], 0x11);
    EXPECT_EQ(r.vecAacConfig[1], 0x90);
    EXPECT_TRUE(r.bAudioSampleRate && r.bAudioStereo);
    EXPECT_EQ(r.nAudioFrames, 2u * 95);  // accumulates over the parser's parses
    EXPECT_EQ(r.llDuration, 20000000);
    // Neither a side file nor a ".vtt" file.
    EXPECT_EQ(r.nTracePointCode, 2);
    EXPECT_FALSE(r.bXmlRead);
    // The parse itself succeeded, as asserted at the top; this verdict is separate from that.
    EXPECT_FALSE(r.bAllValid);
}

TEST(Mp4Report, Mp3FramesAreCut) {
    Report report = RunReport(MakeFixture({"mp4_mp3.mp4",
                                           "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i "
                                           "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -preset ultrafast "
                                           "-bf 0 -g 15 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k -ac 2"}),
                              false);
    const Mp4AnalysisResults& r = report.results;
    EXPECT_NE(std::find(report.status.begin(), report.status.end(), "Analyzing MP3 Frames..."), report.status.end());
    // The section is written although the lines for single frames are turned off in this run.
    EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), "MP3 FRAMES"), report.lines.end());
    // Must hold for the next check to mean anything: with no sound read at all, 0 would equal 0.
    EXPECT_GT(r.nAudioFrames, 0u);
    EXPECT_EQ(r.nMp3Frames, r.nAudioFrames);
    EXPECT_TRUE(r.bMp3Sync);
    EXPECT_EQ(r.nMp3SizeMismatches, 0u);
    EXPECT_TRUE(r.bMp3FrameCount);
}

TEST(Mp4Report, TracePointAndSideFileVerdicts) {
    // The date and time in the name are those of the side file's start, 20190422093014, without
    // the century.
    const std::string name = "0123456789_190422_093014";
    // Only the trace count varies between the side files, so differing codes come from that count
    // and the cues.
    auto xml = [](const char* trace) {
        return std::string("<header-metadata><header><start>20190422093014</start><stop>20190422093016</stop>") +
               "<trace>" + trace + "</trace><sequence>1</sequence><continuation>false</continuation>" +
               "</header></header-metadata>";
    };
    const std::string twoPoints = "WEBVTT\n\n00:00:00.500 --> 00:00:00.500\nA\n\n00:00:01.600 --> 00:00:01.600\nB\n";
    struct Case {
        const char* name;
        std::string vtt;  // empty: no ".vtt" file
        std::string xml;  // empty: no side file
        // Across the rows, 1 stands for zero-length cues that no side file contradicts, 3 for a
        // cue with a length or a count that differs, and 0 for a side file that tells of none when
        // there is no .vtt file. The recording test above gets 2 with neither file present.
        int code;
        // Judges the side file on its own: it stays true where the trace count disagrees with the
        // cues.
        bool xmlValid;
        bool capitals = false;  // every name in capitals, as a camera's card holds them
    };
    const Case cases[] = {
        {"zero-length cues, no side file", twoPoints, "", 1, false},
        {"a cue with a length", "WEBVTT\n\n00:00:00.500 --> 00:00:00.700\nA\n", "", 3, false},
        {"side file counts the cues", twoPoints, xml("2"), 1, true},
        {"side file counts otherwise", twoPoints, xml("3"), 3, true},
        {"no traces on either side", "", xml("0"), 0, true},
        {"side file has traces, no .vtt", "", xml("2"), 3, true},
        {"names in capitals", twoPoints, xml("2"), 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so the side files of one cannot be found by the next.
        bptest::TempDir dir;
        fs::path file = Link(dir, AacFixture(), name + (c.capitals ? ".MP4" : ".mp4"));
        if (!c.vtt.empty()) bptest::WriteFile(dir / (name + (c.capitals ? ".VTT" : ".vtt")), c.vtt);
        if (!c.xml.empty()) bptest::WriteFile(dir / (name + (c.capitals ? ".XML" : ".xml")), c.xml);
        const Mp4AnalysisResults r = RunReport(file, false).results;
        EXPECT_EQ(r.nTracePointCode, c.code);
        EXPECT_EQ(r.bXmlValid, c.xmlValid);
        EXPECT_EQ(r.bVttExists, !c.vtt.empty());
        // Of the texts in the table only twoPoints has two cues; the other one has a single cue.
        EXPECT_EQ(r.nVttCues, c.vtt.empty() ? 0u : c.vtt == twoPoints ? 2u : 1u);
        if (!c.xml.empty()) {
            EXPECT_EQ(r.strExpectedFileName, name + ".mp4");  // the name the header gives
            // The expected name ends in a lower-case .mp4, so a name in capitals does not match
            // it, although its side files are still found and read.
            EXPECT_EQ(r.bFileNameValid, !c.capitals);
        }
    }
}

// A copy cut short keeps the sample table of the whole recording: the samples
// past the cut are told as missing, and the recording is not valid.
TEST(Mp4Report, SamplesPastACutAreToldMissing) {
    // Faststart moves the moov box to the front, so a cut at the end takes sample bytes and leaves
    // the tables whole.
    const fs::path whole = MakeFixture({"mp4_aac_faststart.mp4",
                                        "-f lavfi -i testsrc2=size=64x64:rate=30 -f lavfi -i "
                                        "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast "
                                        "-bf 0 -g 15 -pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -movflags +faststart"});
    // Keeps the first six tenths. The shell divides in whole numbers, so it multiplies first: 6 /
    // 10 on its own would be 0.
    const fs::path cut = bptest::Fixture("mp4_aac_faststart_cut.mp4",
                                         "head -c $(( $(stat -c %s " + bptest::ShellQuote(whole.string()) +
                                             ") * 6 / 10 )) " + bptest::ShellQuote(whole.string()) + " > \"$OUT\"");
    // The whole file gives the baseline: nothing missing, no damage section, and the frame totals
    // the cut copy is measured against.
    const Report intact = RunReport(whole, false);
    EXPECT_EQ(intact.results.nMissingSamples, 0u);
    EXPECT_EQ(std::count(intact.lines.begin(), intact.lines.end(), "DAMAGED DATA"), 0);

    const Report report = RunReport(cut, false);
    const Mp4AnalysisResults& r = report.results;
    EXPECT_GT(r.nMissingSamples, 20u);
    // No sample may vanish without being told: those read and those missing make up the whole.
    // Both files go through the same sequence of parses, so counters that add up over parses
    // remain comparable.
    EXPECT_EQ(r.nVideoFrames + r.nAudioFrames + r.nMissingSamples,
              intact.results.nVideoFrames + intact.results.nAudioFrames);
    EXPECT_NE(std::find(report.lines.begin(), report.lines.end(),
                        std::to_string(r.nMissingSamples) +
                            " samples lie outside the file's data: the file was cut short or its sample table is damaged"),
              report.lines.end());
    EXPECT_FALSE(r.bAllValid);
}
