// Matroska recordings whose times are absurd: a segment duration beyond the
// float range or beyond a year, and a frame time of a nanosecond over a
// year-long segment. The validation report must finish without undefined
// behaviour, the duration refused with a log line and counts saturated.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "../../matroska/MkvBuilder.h"
#include "../../matroska/ParserHarness.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "util/SaturatingTime.h"

using namespace mkvtest;

namespace {

const Bytes kSc("\0\0\0\1", 4);
const Bytes kIdr("\x65\x88\x84\x21\xA0\xFF", 6);
const Bytes kSliceP("\x41\x98\x84\x21\xA0\x11", 6);

// 30 frames, one video track whose frames last `defaultDuration` ns.
Bytes Recording(double durationMs, std::uint32_t defaultDuration) {
    TrackSpec video;
    video.defaultDuration = defaultDuration;
    video.width = 64;
    video.height = 48;
    Bytes blocks;
    for (int k = 0; k < 30; ++k) blocks += SimpleBlock(1, static_cast<std::int16_t>(k * 33), k % 15 == 0, kSc + (k % 15 ? kSliceP : kIdr));
    const Bytes info = El(0x1549A966, UInt(0x2AD7B1, 1000000) + Float8(0x4489, durationMs));
    return EbmlHeader(4, 2) + Segment(info + Tracks({video}) + Cluster(0, blocks));
}

struct Outcome {
    MkvFileInfo info;
    MkvAnalysisResults results;
    std::string log;
};

// Start-up and playback with the report, its log lines kept.
Outcome Analyze(const Bytes& file) {
    bptest::LogCapture log;
    bptest::TempDir dir;
    const std::string path = (dir / "rec.mkv").string();
    bptest::WriteFile(path, file);
    Outcome out;
    {
        CMkvFile reader(std::fopen(path.c_str(), "rb"));
        CMkvParser parser(PARSING_FOR_STARTUP);
        parser.ProcessFile(&reader, {});
        parser.SetParsingMode(PARSING_FOR_PLAYBACK);
        parser.SetFilePath(path);
        Capture capture;
        capture.Bind(parser);
        parser.SetReportCallback([](std::string) {});
        parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
        reader.Seek(0);
        parser.ProcessFile(&reader, {.parseAudio = true,
                                     .parseVideo = true,
                                     .startCodes = true,
                                     .analyze = true,
                                     .reportAudioFrames = true,
                                     .reportVideoFrames = true});
        out.info = parser.GetFileInfo();
        out.results = parser.GetAnalysisResults();
    }
    out.log = log.Text();
    return out;
}

TEST(MkvTimeLimits, DurationsNoRecordingHasAreRefused) {
    // Beyond the float range (an eight-byte float), beyond a year, and negative.
    for (double durationMs : {1e300, 1e30, 400.0 * 24 * 3600 * 1000, -5000.0}) {
        SCOPED_TRACE(durationMs);
        const Outcome out = Analyze(Recording(durationMs, 33333333));
        EXPECT_EQ(out.info.m_dDuration, 0.0);
        EXPECT_NE(out.log.find("segment duration"), std::string::npos) << out.log;
    }
    // A year less a day is a (long) recording.
    const double longest = 365.0 * 24 * 3600;
    const Outcome kept = Analyze(Recording(longest * 1000, 33333333));
    EXPECT_NEAR(kept.info.m_dDuration, longest, 2.0);  // read as a four-byte float
    EXPECT_EQ(kept.log.find("segment duration"), std::string::npos) << kept.log;
}

TEST(MkvTimeLimits, ExpectedFrameCountSaturates) {
    // A year at a frame a nanosecond: far more frames than 32 bits count.
    const Outcome out = Analyze(Recording(365.0 * 24 * 3600 * 1000, 1));
    EXPECT_EQ(out.results.nExpectedVideoFrames, std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(out.results.bVideoFrameCount);
}

}  // namespace
