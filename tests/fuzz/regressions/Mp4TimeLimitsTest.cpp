// MP4 recordings whose times are absurd: a movie duration near 2^64 ticks,
// sample times beyond the int64 range once in 100-ns units, and frame rates
// of almost nothing or almost everything. Each is parsed as the fuzz target
// does (start-up probe, indexing, playback with the report) and must finish
// without undefined behaviour, with the duration refused or the times held
// within a year, and a log line saying so.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "../../mp4/BoxBuilder.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "mp4/CMp4Parser.h"
#include "util/SaturatingTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace mp4test;

namespace {

struct TimeCase {
    const char* name;
    std::uint64_t movieDuration;
    std::uint32_t movieScale;
    std::uint32_t trackScale;
    std::uint32_t delta;  // ticks between samples
    std::uint32_t samples;
    std::uint32_t vuiTimeScale, vuiUnitsInTick;  // the SPS timing; 0: no VUI
    const char* logged;                          // part of the expected log line
    std::uint32_t kept;  // samples left in the frame table: those timed past the movie's end go
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

// Bits of an SPS, most significant first, with emulation prevention.
class SpsBits {
public:
    void U(std::uint32_t bits, std::uint64_t value) {
        for (std::uint32_t i = bits; i-- > 0;) Bit((value >> i) & 1);
    }
    void Ue(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        std::uint32_t bits = 0;
        while ((coded >> bits) > 1) ++bits;
        U(bits, 0);
        U(bits + 1, coded);
    }
    Bytes Finish() {
        Bit(1);  // the stop bit
        while (m_count % 8) Bit(0);
        Bytes out = {0x67};
        std::uint32_t zeros = 0;
        for (std::uint8_t b : m_bytes) {
            if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void Bit(std::uint64_t bit) {
        if (m_count % 8 == 0) m_bytes.push_back(0);
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (bit << (7 - m_count % 8)));
        ++m_count;
    }
    Bytes m_bytes;
    std::uint32_t m_count = 0;
};

// A 64 x 48 baseline SPS, with VUI timing when a time scale is given.
Bytes Sps(std::uint32_t timeScale, std::uint32_t unitsInTick) {
    SpsBits b;
    b.U(8, 66), b.U(8, 0xC0), b.U(8, 30);  // profile, constraints, level
    b.Ue(0), b.Ue(0), b.Ue(0), b.Ue(0);    // id, frame number and POC sizes
    b.Ue(1), b.U(1, 0);                    // one reference frame, no gaps
    b.Ue(3), b.Ue(2);                      // 4 x 3 macroblocks
    b.U(1, 1), b.U(1, 1), b.U(1, 0);       // frames only, direct 8x8, no cropping
    b.U(1, timeScale != 0);
    if (timeScale) {
        b.U(1, 0), b.U(1, 0), b.U(1, 0), b.U(1, 0);  // no aspect, overscan, signal type, chroma
        b.U(1, 1), b.U(32, unitsInTick), b.U(32, timeScale), b.U(1, 1);
        b.U(1, 0), b.U(1, 0), b.U(1, 0), b.U(1, 0);  // no HRD, picture structure or restrictions
    }
    return b.Finish();
}

Bytes Avc1(const Bytes& sps) {
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    Bytes avcC = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    Put16(avcC, sps.size()), PutBytes(avcC, sps);
    Put8(avcC, 1), Put16(avcC, pps.size()), PutBytes(avcC, pps);
    Bytes b(6, 0);
    Put16(b, 1);
    b.resize(b.size() + 16, 0);
    Put16(b, 64), Put16(b, 48);
    Put32(b, 0x00480000), Put32(b, 0x00480000), Put32(b, 0), Put16(b, 1);
    b.resize(b.size() + 32, 0);
    Put16(b, 0x18), Put16(b, 0xFFFF);
    PutBytes(b, Box("avcC", avcC));
    return Box("avc1", b);
}

// One H.264 track of `samples` 8-byte samples in one chunk, moov first,
// with version-1 (64-bit) headers; every 15th sample is a sync sample.
Bytes MakeMovie(const TimeCase& c) {
    constexpr std::uint32_t kSampleSize = 8;
    Bytes mvhd, mdhd, tkhd, hdlr, stsd, stts, stss, stsc, stsz, stco;
    Put64(mvhd, 0), Put64(mvhd, 0), Put32(mvhd, c.movieScale), Put64(mvhd, c.movieDuration);
    mvhd.resize(mvhd.size() + 80, 0);
    Put64(tkhd, 0), Put64(tkhd, 0), Put32(tkhd, 1), Put32(tkhd, 0), Put64(tkhd, 0);
    tkhd.resize(tkhd.size() + 60, 0);
    Put64(mdhd, 0), Put64(mdhd, 0), Put32(mdhd, c.trackScale), Put64(mdhd, std::uint64_t{c.delta} * c.samples);
    Put16(mdhd, 0x55C4), Put16(mdhd, 0);
    Put32(hdlr, 0), PutText(hdlr, "vide"), hdlr.resize(hdlr.size() + 12, 0), PutText(hdlr, "video"), Put8(hdlr, 0);
    Put32(stsd, 1), PutBytes(stsd, Avc1(Sps(c.vuiTimeScale, c.vuiUnitsInTick)));
    Put32(stts, 1), Put32(stts, c.samples), Put32(stts, c.delta);
    std::vector<std::uint32_t> sync;
    for (std::uint32_t n = 1; n <= c.samples; n += 15) sync.push_back(n);
    Put32(stss, sync.size());
    for (std::uint32_t n : sync) Put32(stss, n);
    Put32(stsc, 1), Put32(stsc, 1), Put32(stsc, c.samples), Put32(stsc, 1);
    Put32(stsz, kSampleSize), Put32(stsz, c.samples);
    Put32(stco, 1), Put32(stco, 0);  // set once the moov size is known

    auto moovWith = [&](const Bytes& offsets) {
        Bytes stbl = Box("stbl", Concat({FullBox("stsd", 0, stsd), FullBox("stts", 0, stts), FullBox("stss", 0, stss),
                                         FullBox("stsc", 0, stsc), FullBox("stsz", 0, stsz),
                                         FullBox("stco", 0, offsets)}));
        Bytes minf = Box("minf", Concat({Box("vmhd", Bytes(12, 0)), stbl}));
        Bytes mdia = Box("mdia", Concat({FullBox("mdhd", 1, mdhd), FullBox("hdlr", 0, hdlr), minf}));
        Bytes trak = Box("trak", Concat({FullBox("tkhd", 1, tkhd), mdia}));
        return Box("moov", Concat({FullBox("mvhd", 1, mvhd), trak}));
    };
    const Bytes ftyp = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
    const std::size_t dataStart = ftyp.size() + moovWith(stco).size() + 8;
    stco.resize(4), Put32(stco, dataStart);
    // Sample bytes: a 4-byte length and an IDR slice header, so the key
    // frames are read as length-prefixed units.
    Bytes data;
    for (std::uint32_t n = 0; n < c.samples; ++n) PutBytes(data, Bytes{0, 0, 0, 4, 0x65, 0x88, 0x84, 0x00});
    return Concat({ftyp, moovWith(stco), Box("mdat", data)});
}

const TimeCase kCases[] = {
    {"MovieDurationNear2To64", 0xFFFFFFFFFFFFFFF0ull, 1, 90000, 3003, 30, 60000, 1001, "movie duration", 30},
    {"SampleTimesPastInt64", 1000, 1000, 1, 0xFFFFFFFFu, 300, 60000, 1001, "sample times of track 1", 1},
    {"FrameRateOfAlmostNothing", 86400, 1, 1, 1, 30, 1, 0xFFFFFFFFu, nullptr, 30},
    {"FrameRateOfAlmostEverything", 86400, 1, 1, 1, 30, 0xFFFFFFFFu, 1, nullptr, 30},
};

class Mp4TimeLimits : public ::testing::TestWithParam<TimeCase> {};

TEST_P(Mp4TimeLimits, ParsesWithinRangeAndSaysSo) {
    const TimeCase& c = GetParam();
    const Bytes movie = MakeMovie(c);
    bptest::TempDir dir;
    const auto file = dir / "movie.mp4";
    bptest::WriteFile(file, std::string(movie.begin(), movie.end()));

    bptest::LogCapture log;
    CMp4Parser parser(PARSING_FOR_INDEXING);
    ASSERT_TRUE(parser.Open(file.c_str(), {.ppsOnKeyFrames = true, .analyze = true}, 0));
    auto ignore = [](const std::uint8_t*, std::uint32_t, std::uint64_t, std::int64_t, MP4_FRAME_TYPE, std::uint32_t) {};
    std::size_t reportLines = 0;
    parser.SetAudioFrameCallback(ignore);
    parser.SetVideoFrameCallback(ignore);
    parser.SetReportCallback([&](std::string) { ++reportLines; });
    parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    ASSERT_TRUE(parser.Open(file.c_str(),
                            {.parseVideo = true,
                             .lengthPrefixes = true,
                             .ppsOnKeyFrames = true,
                             .analyze = true,
                             .reportAudioFrames = true,
                             .reportVideoFrames = true},
                            0));

    Mp4FileInfo info;
    parser.GetFileInfo(&info);
    std::vector<MP4_FRAME> frames;
    parser.GetFrames(&frames);
    Mp4AnalysisResults results;
    parser.GetAnalysisResults(&results);
    ASSERT_EQ(frames.size(), c.kept);
    EXPECT_GT(reportLines, c.kept);  // the per-frame report ran to the end

    EXPECT_GE(info.m_llDuration, 0);
    EXPECT_LE(info.m_llDuration, sattime::kLongestRecordingHns);
    std::int64_t previous = 0;
    for (const MP4_FRAME& f : frames) {
        EXPECT_GE(f.time, previous) << "sample " << f.sampleId;
        EXPECT_LE(f.time, sattime::kLongestRecordingHns) << "sample " << f.sampleId;
        previous = f.time;
    }
    if (c.logged) {
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Absurd, Mp4TimeLimits, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4TimeLimits, RefusedDurationIsUnknownAndCountsSaturate) {
    // A day at 2^32 - 1 frames a second is far more frames than 32 bits hold.
    const Bytes movie = MakeMovie(kCases[3]);
    bptest::TempDir dir;
    const auto file = dir / "movie.mp4";
    bptest::WriteFile(file, std::string(movie.begin(), movie.end()));
    CMp4Parser parser(PARSING_FOR_INDEXING);
    ASSERT_TRUE(parser.Open(file.c_str(), {.ppsOnKeyFrames = true, .analyze = true}, 0));
    parser.SetVideoFrameCallback([](const std::uint8_t*, std::uint32_t, std::uint64_t, std::int64_t, MP4_FRAME_TYPE,
                                    std::uint32_t) {});
    parser.SetReportCallback([](std::string) {});
    parser.SetStatusCallback([](std::string, std::uint64_t, std::int64_t) {});
    parser.SetParsingMode(PARSING_FOR_PLAYBACK);
    ASSERT_TRUE(parser.Open(file.c_str(),
                            {.parseVideo = true, .lengthPrefixes = true, .ppsOnKeyFrames = true, .analyze = true}, 0));
    Mp4AnalysisResults results;
    parser.GetAnalysisResults(&results);
    EXPECT_EQ(results.nExpectedVideoFrames, std::numeric_limits<std::uint32_t>::max());

    const Bytes refused = MakeMovie(kCases[0]);
    bptest::WriteFile(file, std::string(refused.begin(), refused.end()));
    CMp4Parser other(PARSING_FOR_INDEXING);
    ASSERT_TRUE(other.Open(file.c_str(), {.ppsOnKeyFrames = true, .analyze = true}, 0));
    Mp4FileInfo info;
    other.GetFileInfo(&info);
    EXPECT_EQ(info.m_llDuration, 0);
    EXPECT_EQ(info.m_dDurationSeconds, 0.0);
    EXPECT_EQ(info.m_strDurationText, "00:00:00.000");
}

// The same inputs through the fuzz target itself, as the fuzzer replays them.
TEST(Mp4TimeLimits, FuzzTargetReplaysEveryCase) {
    for (const TimeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes movie = MakeMovie(c);
        EXPECT_EQ(LLVMFuzzerTestOneInput(movie.data(), movie.size()), 0);
    }
}

}  // namespace
